#pragma once

#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

// A file the user picked on disk, before it is uploaded.
struct PickedFile {
    QString name;                // file name as shown to the user
    std::optional<QString> path; // may be absent when the picker gives none

    // From a picker's result: the chosen file's path.
    static PickedFile fromPath(const QString& path);

    // A preview of the picture at `path`, read at scale 1 in a worker thread
    // and made smaller (never larger) to fit within `maxSize`, or whole when
    // `maxSize` is empty. A null picture without a path, or when the file is
    // missing or no picture Qt can read.
    QCoro::Task<QImage> loadImage(QSize maxSize = {}) const;
    // The same, on the calling thread.
    static QImage readImage(const QString& path, QSize maxSize);

    bool operator==(const PickedFile&) const = default;
};

template <typename T> class Outcome;

// Asks the file picker plug-in for one file under `title`: the file, nothing
// when the user cancels, or the failure (no picker registered, the picker failed).
QCoro::Task<Outcome<std::optional<PickedFile>>> pickOneFile(QString title);
