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
QByteArray catalog(const storage::CatalogRecord& c);

} // namespace forms
