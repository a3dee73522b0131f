#pragma once

#include "WebView.h"

// Embedded web pages on QtWebEngine: a QWebEngineView whose page asks the
// caller's navigation filter before every navigation. The program creates its
// application object with shared OpenGL contexts for it (main.cpp).
// Gives no page where the engine cannot run (see canRun).
class WebViewPlugin : public WebView {
public:
    // False as root without the sandbox turned off, and after a page's web
    // process failed in this run.
    static bool canRun();
    std::unique_ptr<EmbeddedWebPage> createPage(QWidget* parent) override;
};
