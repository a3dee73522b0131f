#include "PdfViewerPlugin.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace {

QString describeFailure(QPdfDocument::Error error) {
    switch (error) {
    case QPdfDocument::Error::IncorrectPassword:
        return QString::fromUtf8("El documento PDF está protegido con contraseña");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QString::fromUtf8("El documento PDF usa un cifrado no compatible");
    case QPdfDocument::Error::DataNotYetAvailable:
        return QString::fromUtf8("El documento PDF está incompleto");
    case QPdfDocument::Error::InvalidFileFormat:
    case QPdfDocument::Error::FileNotFound:
    case QPdfDocument::Error::Unknown:
    case QPdfDocument::Error::None:
        break;
    }
    return QString::fromUtf8("El documento PDF no es válido");
}

class QtPdfDocumentView : public PdfDocumentView {
public:
    explicit QtPdfDocumentView(QWidget* parent)
        : _view(new QPdfView(parent)) {
        _view->setDocument(&_document);
        _view->setPageMode(QPdfView::PageMode::MultiPage);
        _view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        _view->setFocusPolicy(Qt::StrongFocus);
        _view->setAccessibleName(QString::fromUtf8("Documento PDF"));

        // The document belongs to this object, so it is a safe context for
        // handlers that use `this`; the view may already be gone with its parent.
        QObject::connect(&_document, &QPdfDocument::statusChanged, &_document,
                         [this](QPdfDocument::Status status) { statusChanged(status); });
        QObject::connect(_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, &_document,
                         [this](int page) {
                             if (_pending || _document.status() != QPdfDocument::Status::Ready) return;
                             if (onCurrentPageChanged) onCurrentPageChanged(page);
                         });
    }

    ~QtPdfDocumentView() override {
        // The view reads the document and the document reads the buffer: the
        // view goes first, the buffer last. Closing answers no load.
        _pending = false;
        delete _view.data();
        _document.close();
    }

    QWidget* widget() const override { return _view.data(); }

    void loadBytes(const QByteArray& document) override {
        _pending = false;
        _document.close();
        _buffer.reset();
        if (_view) _view->pageNavigator()->clear();

        if (document.isEmpty()) {
            fail(QString::fromUtf8("El documento PDF está vacío"));
            return;
        }
        _bytes = document;
        _buffer = std::make_unique<QBuffer>(&_bytes);
        _buffer->open(QIODevice::ReadOnly);
        _pending = true;
        _document.load(_buffer.get());
        // A buffer holds the whole document, so QtPdf usually settles before
        // returning; otherwise the status signal finishes the load.
        if (_pending) statusChanged(_document.status());
    }

    int pageCount() const override {
        return _document.status() == QPdfDocument::Status::Ready ? _document.pageCount() : 0;
    }

    int currentPage() const override { return _view ? _view->pageNavigator()->currentPage() : 0; }

    void goToPage(int page) override {
        const int count = pageCount();
        if (!_view || count == 0) return;
        page = std::clamp(page, 0, count - 1);
        _view->pageNavigator()->jump(page, QPointF(), _view->zoomFactor());
    }

    double zoom() const override {
        if (!_view) return 1.0;
        if (_view->zoomMode() != QPdfView::ZoomMode::FitToWidth || pageCount() == 0)
            return _view->zoomFactor();
        // Fitted to the width: the factor the view works out for itself, the
        // same way it does (page width in points at the screen's resolution).
        const QMargins margins = _view->documentMargins();
        const double available = _view->viewport()->width() - margins.left() - margins.right();
        const double pageWidth = _document.pagePointSize(currentPage()).width() * _view->logicalDpiX() / 72.0;
        return pageWidth > 0 && available > 0 ? available / pageWidth : _view->zoomFactor();
    }

    void setZoom(double factor) override {
        if (!_view || !std::isfinite(factor) || factor <= 0) return;
        keepingPlace([&] {
            _view->setZoomMode(QPdfView::ZoomMode::Custom);
            _view->setZoomFactor(factor);
        });
    }

    void fitWidth() override {
        if (!_view) return;
        keepingPlace([&] { _view->setZoomMode(QPdfView::ZoomMode::FitToWidth); });
    }

private:
    void statusChanged(QPdfDocument::Status status) {
        if (!_pending) return;
        if (status == QPdfDocument::Status::Ready) {
            _pending = false;
            if (_view) {
                _view->verticalScrollBar()->setValue(0);
                _view->pageNavigator()->jump(0, QPointF(), _view->zoomFactor());
            }
            if (onLoaded) onLoaded();
        } else if (status == QPdfDocument::Status::Error) {
            const QString error = describeFailure(_document.error());
            _pending = false;
            _document.close();
            fail(error);
        }
    }

    void fail(const QString& error) {
        if (onFailed) onFailed(error);
    }

    // Changing the zoom rescales the document; the reader stays at the same
    // place in it instead of wherever the old scroll offset now points.
    template <typename Change> void keepingPlace(Change change) {
        QScrollBar* bar = _view->verticalScrollBar();
        const double place = bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0.0;
        change();
        if (bar->maximum() > 0) bar->setValue(int(std::lround(place * bar->maximum())));
    }

    QPdfDocument _document;
    QPointer<QPdfView> _view;
    QByteArray _bytes;
    std::unique_ptr<QBuffer> _buffer;
    // A load was started and has not yet been answered with onLoaded or onFailed.
    bool _pending = false;
};

} // namespace

std::unique_ptr<PdfDocumentView> PdfViewerPlugin::createView(QWidget* parent) {
    return std::make_unique<QtPdfDocumentView>(parent);
}
