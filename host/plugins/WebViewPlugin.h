#pragma once

#include "WebView.h"

// Embedded web pages on QtWebEngine: a QWebEngineView whose page asks the
// caller's navigation filter before every navigation. The program creates its
// application object with shared OpenGL contexts for it (main.cpp).
class WebViewPlugin : public WebView {
public:
    std::unique_ptr<EmbeddedWebPage> createPage(QWidget* parent) override;
};
