#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

// Rows are stored as the JSON text of each row object, exactly as the client
// wrote it (key order, spacing, number forms), so that the catalog document
// of the old routes is assembled from them byte for byte. These helpers work
// on such texts without building a tree.
namespace rowtext {

// The exact texts of the elements of a JSON array text, in order. The text
// must already be known to be valid JSON (parse it first).
std::vector<QByteArrayView> elements(QByteArrayView array);

// The row's text with the member "revision": N added as its last member
// (texts that are not objects are returned unchanged).
void appendWithRevision(QByteArray& out, QByteArrayView row, qint64 revision);
QByteArray withRevision(QByteArrayView row, qint64 revision);

// The object's text without its top-level member `key` (with one of the
// commas around it); unchanged when there is no such member or it is not an
// object. The server's own members ("revision") are not stored from clients.
QByteArray withoutMember(QByteArrayView object, const QString& key);

// The text of the object's top-level member `key`, or nullopt.
std::optional<QByteArrayView> member(QByteArrayView object, const QString& key);

// Longest row id kept as the row's key.
constexpr int kRowIdMaxLength = 200;
// The row's key: its "_id" when that is a text of 1 to 200 characters
// without control characters; empty otherwise (such rows, and a second row
// with an id already seen, get a key of the server's own, see syntheticKey).
QString idOf(QByteArrayView row);
// A key for a row without a usable id of its own: "~" and 16 hex digits.
QString syntheticKey();

// Keys for the rows of a catalog document, in order: each row's id, or a
// synthetic key for rows without one and for repeated ids.
std::vector<QString> keysOf(const std::vector<QByteArrayView>& rows);

// The row's first image as the application finds it: "Files" (else
// "files") "Image" (else "image") when not blank, else the first non-blank
// entry of "Images" (else "images"); each trimmed.
std::optional<QString> firstImageOf(QByteArrayView row);

// The rows of a catalog as one JSON array text, each with its revision.
struct StoredRow {
    QByteArray json;
    qint64 revision = 0;
};
QByteArray assemble(const std::vector<StoredRow>& rows);

} // namespace rowtext
