#pragma once

#include "PdfViewer.h"
#include "VideoPlayer.h"
#include "WebView.h"

#include <QPluginLoader>
#include <QString>
#include <memory>

class ViewerModule;

// Loads one viewer module (ViewerModule.h) the first time it is needed and
// keeps it loaded. A module that is missing or does not load is logged once;
// its viewer then gives nothing and the page offers to open the file outside.
class ViewerModuleLoader {
public:
    explicit ViewerModuleLoader(QString path);
    ViewerModule* module();
    // Whether loading was attempted already (it is tried once).
    bool tried() const { return _tried; }
    bool isLoaded() const { return _module != nullptr; }
    QString path() const { return _path; }

    // The viewer modules' folder of the bundle whose Frameworks folder is given.
    static QString modulesDir(const QString& frameworksDir);

private:
    QString _path;
    bool _tried = false;
    ViewerModule* _module = nullptr;
    std::unique_ptr<QPluginLoader> _loader;
};

// The registry's viewers: stand-ins that load their module on first use.
class LazyPdfViewer : public PdfViewer {
public:
    explicit LazyPdfViewer(const QString& modulesDir);
    std::unique_ptr<PdfDocumentView> createView(QWidget* parent) override;
    const ViewerModuleLoader& loader() const { return _loader; }

private:
    ViewerModuleLoader _loader;
    std::shared_ptr<PdfViewer> _viewer;
};

class LazyVideoPlayer : public VideoPlayer {
public:
    explicit LazyVideoPlayer(const QString& modulesDir);
    std::unique_ptr<MediaPlayback> createPlayback(QWidget* parent, bool withVideo) override;
    const ViewerModuleLoader& loader() const { return _loader; }

private:
    ViewerModuleLoader _loader;
    std::shared_ptr<VideoPlayer> _player;
};

class LazyWebView : public WebView {
public:
    explicit LazyWebView(const QString& modulesDir);
    std::unique_ptr<EmbeddedWebPage> createPage(QWidget* parent) override;
    const ViewerModuleLoader& loader() const { return _loader; }

private:
    ViewerModuleLoader _loader;
    std::shared_ptr<WebView> _web;
};
