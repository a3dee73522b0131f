#pragma once

#include "ShareSheet.h"
#include "UrlOpener.h"

// Plug-ins that hand addresses and files to the desktop's own applications
// (QDesktopServices): the URL opener and the share sheet.
class UrlOpenerPlugin : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};

// No share sheet on this desktop: the files are shown in the file manager.
class SharePlugin : public ShareSheet {
public:
    bool shareFiles(const QStringList& paths) override;
};
