#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// Finding the exact bytes of a member in a JSON text, so that a value can be
// stored exactly as the client wrote it (spacing, key order, number forms).
namespace rawjson {

// The text of the top-level member `key` of `doc`, or nullopt. `doc` must
// already be known to be valid JSON with an object at the top (parse it
// first). A repeated name gives its last value, as the parser does.
std::optional<QByteArrayView> member(QByteArrayView doc, const QString& key);

// Scanning valid JSON text: each gives the index after what starts at `i`
// (white space; a string, `i` at its opening quote; any value).
qsizetype skipWs(QByteArrayView d, qsizetype i);
qsizetype skipString(QByteArrayView d, qsizetype i);
qsizetype skipValue(QByteArrayView d, qsizetype i);

} // namespace rawjson
