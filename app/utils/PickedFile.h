#pragma once

#include <QString>
#include <optional>

// A file the user picked on disk, before it is uploaded.
struct PickedFile {
    QString name;                // file name as shown to the user
    std::optional<QString> path; // may be absent when the picker gives none

    // From a picker's result: the chosen file's path.
    static PickedFile fromPath(const QString& path);

    bool operator==(const PickedFile&) const = default;
};
