#pragma once

#include <QUrl>

// Shows a web page.
class WebView {
public:
    virtual ~WebView() = default;
    // False when it cannot be shown.
    virtual bool showPage(const QUrl& page) = 0;
};
