#pragma once

#include "Json.h"
#include "storage/Records.h"

#include <QByteArray>

// The REST form of stored records (camel-case keys, ISO-8601 UTC dates).
namespace forms {

QString isoDate(qint64 micros);
void appendIsoDate(QByteArray& out, qint64 micros);
json::Object user(const storage::UserRecord& u);
json::Object contactMessage(const storage::ContactMessageRecord& m);
// A catalog's JSON text. Headers and rows are copied from storage as stored,
// without parsing them again.
void appendCatalog(QByteArray& out, const storage::CatalogRecord& c);
// The same text in two parts around the rows' array, for answers that write
// the rows as they are read: up to `"rows":` and from after the array.
void appendCatalogHead(QByteArray& out, const storage::CatalogRecord& c);
void appendCatalogTail(QByteArray& out, const storage::CatalogRecord& c);
QByteArray catalog(const storage::CatalogRecord& c);
// A catalog without rows (changes feed): the members of catalog() but "rows".
// With `summary`, also "rowCount" and "displayImage" (the thumbnail, else the
// first row image, else null).
void appendCatalogMeta(QByteArray& out, const storage::CatalogRecord& c, bool summary);

} // namespace forms
