#pragma once

#include "ViewerPane.h"

#include <QPointer>
#include <memory>

class EmbeddedWebPage;

// A video on a streaming platform: the YouTube player in an embedded web
// page when the link names a video and the web plug-in runs, with a footer
// that opens it outside; otherwise a message with the ways out.
class WebVideoPane : public ViewerPane {
    Q_OBJECT
public:
    // A page that has not loaded within `loadLimitMs` gives way to the message.
    WebVideoPane(ViewerHost& host, ViewerFile file, int loadLimitMs);
    ~WebVideoPane() override;

    void start() override;
    QWidget* webWidget() const override;

    QWidget* webArea() const { return _webArea; }

protected:
    void releaseViewer() override;

private:
    void _setUpWebView(const QString& videoId);
    void _showWebFallback();
    void _giveUp();

    const int _loadLimitMs;
    std::unique_ptr<EmbeddedWebPage> _web;
    QPointer<QWidget> _page;
    QPointer<QWidget> _webArea;
    bool _mainFrameLoaded = false;
    bool _failed = false;
    bool _loaded = false;
};
