/*
 * Fetches the bytes of an image file, decodes them on a worker thread and hands the host a
 * zoomable view, or shows an error when either step fails. The zoom methods pass through to that
 * view and do nothing until it exists.
 */
#include "ImagePane.h"

#include "services/FileTransfer.h"
#include "services/ImageDecoder.h"
#include "utils/AppError.h"
#include "utils/Async.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

// The picture decoded in a worker thread.
QImage decodeImage(const QByteArray& bytes) {
    return ImageDecoder::decode(bytes);
}

} // namespace

void ImagePane::start() {
    _host.showLoading(QString());
    startDetached(_fetch(QPointer<ImagePane>(this)), QStringLiteral("cargar imagen"));
}

QCoro::Task<void> ImagePane::_fetch(QPointer<ImagePane> self) {
    Outcome<QByteArray> fetched = co_await FileTransfer::fetchRowFile(self->_file.address);
    std::exception_ptr failure = fetched.failure();
    QImage image;
    if (fetched.ok()) {
        QFuture<QImage> decoding = QtConcurrent::run(decodeImage, fetched.take());
        image = co_await decoding;
        if (image.isNull())
            failure = std::make_exception_ptr(AppError(QStringLiteral("El archivo no es una imagen válida")));
    }
    // The pane may be deleted or released during either wait, so this comes before the result is
    // shown.
    if (!self || self->isReleased()) co_return;
    if (failure) {
        self->showError(QStringLiteral("Error al cargar la imagen"), errorText(failure),
                        QStringLiteral("imageError"));
        co_return;
    }
    auto* view = new ZoomableImageView(image);
    view->setAccessibleName(QStringLiteral("Imagen: %1").arg(self->_file.name));
    self->_view = view;
    self->_host.showContent(view, QStringLiteral("image"));
}

void ImagePane::zoomIn() {
    if (_view) _view->zoomBy(1.25);
}

void ImagePane::zoomOut() {
    // The inverse of one step in: 1.25 times 0.8 brings the factor back to 1.
    if (_view) _view->zoomBy(1 / 1.25);
}

void ImagePane::resetZoom() {
    if (_view) _view->resetZoom();
}

double ImagePane::zoom() const {
    return _view ? _view->zoom() : 1.0;
}
