#pragma once

#include "PdfViewer.h"
#include "ShareSheet.h"
#include "UrlOpener.h"
#include "VideoPlayer.h"
#include "WebView.h"

// Plug-ins that hand addresses and files to the desktop's own applications
// (QDesktopServices): the URL opener and the share sheet.
class UrlOpenerPlugin : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};

// Until the in-window viewers exist these create nothing, and the page opens
// the file outside instead.
class PdfViewerPlugin : public PdfViewer {
public:
    std::unique_ptr<PdfDocumentView> createView(QWidget*) override { return nullptr; }
};

class VideoPlayerPlugin : public VideoPlayer {
public:
    std::unique_ptr<MediaPlayback> createPlayback(QWidget*, bool) override { return nullptr; }
};

class WebViewPlugin : public WebView {
public:
    std::unique_ptr<EmbeddedWebPage> createPage(QWidget*) override { return nullptr; }
};

// No share sheet on this desktop: the files are shown in the file manager.
class SharePlugin : public ShareSheet {
public:
    bool shareFiles(const QStringList& paths) override;
};
