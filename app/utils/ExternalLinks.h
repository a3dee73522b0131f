#pragma once

#include <QUrl>

// The one way an address leaves the application (a link in a row, a reply by
// mail): only http, https (with a host) and mailto are handed to the desktop;
// anything else is refused with a logged warning. References come from other
// users' rows, so a file:, smb: or javascript: address must never be opened.
bool isAllowedExternalUrl(const QUrl& url);
// False when the address was refused or the desktop could not open it.
bool openExternalUrl(const QUrl& url);
