#include "PickedFile.h"

#include <QFileInfo>

PickedFile PickedFile::fromPath(const QString& path) {
    return PickedFile{QFileInfo(path).fileName(),
                      path.isEmpty() ? std::nullopt : std::optional<QString>(path)};
}
