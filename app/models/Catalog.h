#pragma once

#include "ColumnTypes.h"
#include "DateTime.h"
#include "Json.h"
#include "OrderedStringMap.h"
#include "SavedViews.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Files attached to one catalog row. A file reference is an object-store key, a
// stored file's address or an external link.
class RowFiles {
public:
    std::optional<QString> image;
    QStringList images;
    std::optional<QString> document;
    QStringList documents;
    std::optional<QString> multimedia;
    QStringList multimediaFiles;
    OrderedStringMap fileTitles; // reference -> display title

    // Throws AppError when a file list is present but is not an array.
    static RowFiles fromJson(const json::Object& map);
    json::Object toJson() const;
    bool hasAnyFiles() const;
    static const RowFiles& empty();

    bool operator==(const RowFiles&) const = default;
};

class CatalogRow {
public:
    QString id;
    std::optional<QString> originalId;
    OrderedStringMap data; // column name -> text
    RowFiles files;
    DateTime createdAt;
    DateTime updatedAt;
    // The server's revision of the row as this computer last received it: the
    // base of the next change sent for it. None for a row not stored yet.
    std::optional<qint64> revision;

    static CatalogRow fromJson(const json::Object& map);
    json::Object toJson() const;

    // One cell read straight from a row's JSON text (as written by toJson),
    // without reading the rest: `found` with its text in `value`, `absent`
    // when the row has no such column, `unknown` when the text is not in the
    // plain form this reads (escapes, another layout) and must be read whole.
    // Values after the cells are skipped, not checked.
    enum class CellLookup { found, absent, unknown };
    static CellLookup cellOfJson(QByteArrayView json, QByteArrayView columnUtf8, QString& value);

    bool operator==(const CatalogRow&) const = default;
};

class Catalog {
public:
    QString id;
    QString name;
    QString description;
    QString userId;
    QStringList columns;
    // Types, list options and whether a value is required, for the columns
    // that are not required text ("columnTypes", written only when some are).
    columns::ColumnSettings columnSettings;
    // The views saved for the catalog ("views", written only when there is one).
    QList<views::SavedView> views;
    QList<CatalogRow> rows;
    std::optional<json::Object> legacyRows;
    std::optional<QString> miniatura;
    DateTime createdAt;
    DateTime updatedAt;
    // The server's revision of the catalog (its last change) as last received.
    std::optional<qint64> revision;

    // Tolerant reader: capitalised and camel-case keys, extended-JSON ids and
    // dates; bad rows are skipped and duplicate row ids merged. Throws AppError
    // (after logging what it saw) when the catalog itself cannot be read.
    // With `deferred`, rows that the parse left as text are read one at a time,
    // each row's JSON dropped once its record is built.
    static Catalog fromJson(const json::Object& map, const json::DeferredArrays* deferred = nullptr);
    json::Object toJson() const;

    std::optional<QString> getDisplayImageUrl() const;
    std::optional<QString> getFirstImageFromRows() const;

    // Renames a column and its settings.
    void renameColumn(const QString& from, const QString& to);

    bool operator==(const Catalog& o) const;
    bool operator!=(const Catalog& o) const { return !(*this == o); }
};

// Date of a catalog or row field: an in-memory date, {"$date": "<iso>"} or an
// ISO-8601 text; anything else gives no date.
std::optional<DateTime> catalogDateOf(const json::Value& v);
