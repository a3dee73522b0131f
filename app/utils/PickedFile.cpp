/*
 * Turns a file picker's answer into a PickedFile and decodes its picture for a preview, shrunk
 * where needed. The decoding runs on a worker thread, while readImage() does the same work on the
 * caller's.
 */
#include "PickedFile.h"

#include "AppError.h"
#include "Attempt.h"
#include "FilePicker.h"
#include "PluginRegistry.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

PickedFile PickedFile::fromPath(const QString& path) {
    return PickedFile{QFileInfo(path).fileName(),
                      path.isEmpty() ? std::nullopt : std::optional<QString>(path)};
}

QImage PickedFile::readImage(const QString& path, QSize maxSize) {
    if (path.isEmpty()) return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize source = reader.size();
    // This flag is part of the 270° turn and the mirrored quarter turns too, so it covers every
    // case where width and height swap.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize shown = turned ? source.transposed() : source;
    const bool shrink = !maxSize.isEmpty() && source.isValid() &&
                        (shown.width() > maxSize.width() || shown.height() > maxSize.height());
    if (shrink && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // Decoders that scale while decoding (JPEG) never build the whole
        // picture; the size they take is the one before the EXIF turn.
        const QSize fitted = shown.scaled(maxSize, Qt::KeepAspectRatio);
        // A 4000x3000 picture with a quarter turn shows as 3000x4000; within 300x300 that fits as
        // 225x300, so the decoder is given 300x225.
        reader.setScaledSize(turned ? fitted.transposed() : fitted);
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Covers formats that cannot scale while decoding and files whose size was unknown beforehand.
    if (!maxSize.isEmpty() && (image.width() > maxSize.width() || image.height() > maxSize.height()))
        image = image.scaled(maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QCoro::Task<QImage> PickedFile::loadImage(QSize maxSize) const {
    const QString file = path.value_or(QString());
    if (file.isEmpty()) co_return QImage();
    // The path and size are passed as copies, so the worker does not touch this PickedFile.
    QImage image = co_await QtConcurrent::run(&PickedFile::readImage, file, maxSize);
    co_return image;
}

QCoro::Task<Outcome<std::optional<PickedFile>>> pickOneFile(QString title) {
    auto picker = PluginRegistry::instance().get<FilePicker>();
    if (!picker) {
        const AppError missing(QString::fromUtf8("no hay selector de archivos"));
        co_return Outcome<std::optional<PickedFile>>::failed(std::make_exception_ptr(missing));
    }
    FilePickRequest request;
    request.title = title;
    Outcome<QStringList> paths = co_await attempt(picker->pickFiles(request));
    if (!paths.ok()) co_return Outcome<std::optional<PickedFile>>::failed(paths.failure());
    std::optional<PickedFile> picked;
    // An empty list means the user cancelled; that is a success without a file, not a failure.
    if (!paths.value().isEmpty()) picked = PickedFile::fromPath(paths.value().first());
    co_return Outcome<std::optional<PickedFile>>::success(std::move(picked));
}
