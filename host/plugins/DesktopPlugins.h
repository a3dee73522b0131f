#pragma once

#include "PdfViewer.h"
#include "ShareSheet.h"
#include "UrlOpener.h"
#include "VideoPlayer.h"
#include "WebView.h"

// Plug-ins that hand addresses and files to the desktop's own applications
// (QDesktopServices): the URL opener, and until the in-window viewers exist,
// PDF documents, videos and web pages.
class UrlOpenerPlugin : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};

class PdfViewerPlugin : public PdfViewer {
public:
    bool showDocument(const QUrl& document) override;
};

class VideoPlayerPlugin : public VideoPlayer {
public:
    bool play(const QUrl& media) override;
};

class WebViewPlugin : public WebView {
public:
    bool showPage(const QUrl& page) override;
};

// No share sheet on this desktop: the files are shown in the file manager.
class SharePlugin : public ShareSheet {
public:
    bool shareFiles(const QStringList& paths) override;
};
