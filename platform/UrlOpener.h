#pragma once

#include <QUrl>

// Opens addresses (web pages, mail, files) with the desktop's application for them.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool openUrl(const QUrl& url) = 0;
};
