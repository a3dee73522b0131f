#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

// One PDF document shown inside a page. The widget is created as a child of the
// parent given to PdfViewer::createView and deleted with this object; the page
// keeps the object for as long as it shows the document.
class PdfDocumentView {
public:
    virtual ~PdfDocumentView() = default;

    virtual QWidget* widget() const = 0;

    // Loads a whole document from its bytes (the viewer does not fetch
    // addresses). Ends with exactly one of the callbacks below, possibly before
    // it returns.
    virtual void loadBytes(const QByteArray& document) = 0;

    virtual int pageCount() const = 0;
    // Zero-based.
    virtual int currentPage() const = 0;
    virtual void goToPage(int page) = 0;
    // 1.0 is the document's own size; the page keeps the factor within its bounds.
    virtual double zoom() const = 0;
    virtual void setZoom(double factor) = 0;
    // Fits the page width into the widget again.
    virtual void fitWidth() = 0;

    // Set by the page before loading.
    std::function<void()> onLoaded;
    std::function<void(const QString& error)> onFailed;
    std::function<void(int page)> onCurrentPageChanged;
};

// Creates PDF views.
class PdfViewer {
public:
    virtual ~PdfViewer() = default;
    virtual std::unique_ptr<PdfDocumentView> createView(QWidget* parent) = 0;
};
