#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QWidget;

// One embedded web page inside a page. The widget is a child of the parent given
// to WebView::createPage and is deleted with this object.
class EmbeddedWebPage {
public:
    virtual ~EmbeddedWebPage() = default;

    virtual QWidget* widget() const = 0;

    // Loads a document given as text, resolving relative addresses and its
    // origin against `baseUrl`; the callbacks know it by `baseUrl`. Above about
    // 2 MB the engine cannot take it: onResourceError and onLoadFinished(false).
    virtual void setHtml(const QString& html, const QUrl& baseUrl) = 0;
    virtual void load(const QUrl& page) = 0;

    // Asked before every navigation; false blocks it. Unset: everything is allowed.
    std::function<bool(const QUrl& target, bool mainFrame)> allowNavigation;
    std::function<void(const QUrl& page)> onLoadStarted;
    std::function<void(bool ok)> onLoadFinished;
    // A resource that could not be loaded: description, error code (0: none),
    // error domain ("" when unknown) and address.
    std::function<void(const QString& description, int code, const QString& domain, const QUrl& url)>
        onResourceError;
};

// Creates embedded web pages; gives none where the web engine cannot run
// (the caller then shows its own message instead of a page).
class WebView {
public:
    virtual ~WebView() = default;
    virtual std::unique_ptr<EmbeddedWebPage> createPage(QWidget* parent) = 0;
};
