#pragma once

#include "models/Catalog.h"
#include "theme/AppIcon.h"

#include <QString>

// What a row's file is called and shown as wherever it appears (chips, the
// files dialog, the viewer's title): its own title, else the name in its
// address, else its kind and extension ("Audio MP3") for the names the
// storage made up.
namespace FileLabels {

enum Category { image = 0, document = 1, multimedia = 2 };

QString nameOf(const RowFiles& files, const QString& reference, int category);
// The icon of the file's own type: a sound file in the multimedia list gets
// the audio icon, not the video camera.
AppIconKind iconOf(const QString& reference, int category);
// A row as a list names it: "Fila 3: Puerta, Toledo" (the first values, shortened).
QString rowLabel(const CatalogRow& row, const QStringList& columns, int position);

} // namespace FileLabels
