#pragma once

#include <QtPlugin>
#include <memory>

class PdfViewer;
class VideoPlayer;
class WebView;

// What a viewer module gives: one of the in-window viewers, built as a plug-in
// library of its own (the bundle's PlugIns/viewers folder) so that QtPdf,
// QtMultimedia and QtWebEngine are loaded only when a file first needs them,
// not at every start. The host's registry holds stand-ins that load the module
// on first use (LazyViewers.h).
class ViewerModule {
public:
    virtual ~ViewerModule() = default;
    virtual std::shared_ptr<PdfViewer> pdfViewer() { return nullptr; }
    virtual std::shared_ptr<VideoPlayer> videoPlayer() { return nullptr; }
    virtual std::shared_ptr<WebView> webView() { return nullptr; }
};

#define OrquelViewerModule_iid "com.orquel.Catalogo.ViewerModule/1"
Q_DECLARE_INTERFACE(ViewerModule, OrquelViewerModule_iid)
