/*
 * Keeps key and value pairs in one list and scans it from the front for every lookup, so position
 * is the order of first insertion. insert() and remove() look for the key before they act, while
 * append() adds blindly and leaves uniqueness to the caller.
 */
#pragma once

#include <QList>
#include <QString>
#include <utility>

// A small string-to-string map that keeps insertion order (row data keyed by
// column name, file titles). Lookups are linear: these maps hold a few entries.
class OrderedStringMap {
public:
    using Entry = std::pair<QString, QString>;

    OrderedStringMap() = default;
    // Goes through insert(), so a key repeated in the list keeps its first place and takes its
    // last value.
    OrderedStringMap(std::initializer_list<Entry> entries) {
        for (const auto& e : entries)
            insert(e.first, e.second);
    }

    qsizetype size() const { return _entries.size(); }
    bool isEmpty() const { return _entries.isEmpty(); }
    bool contains(QStringView key) const { return find(key) != nullptr; }
    QString value(QStringView key, const QString& def = QString()) const {
        const QString* v = find(key);
        return v ? *v : def;
    }
    // The pointer leads into the list and is good only until the map is next changed or destroyed;
    // nullptr tells a missing key from an empty value, which value() cannot.
    const QString* find(QStringView key) const {
        for (const auto& e : _entries)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    // An existing key is overwritten where it stands, so updating a cell does not move its column.
    void insert(const QString& key, const QString& value) {
        for (auto& e : _entries) {
            if (e.first == key) {
                e.second = value;
                return;
            }
        }
        _entries.append({key, value});
    }
    void remove(QStringView key) {
        for (qsizetype i = 0; i < _entries.size(); ++i) {
            if (_entries[i].first == key) {
                _entries.removeAt(i);
                return;
            }
        }
    }
    // Skips the scan, which makes filling a map linear. The key must be new: of two equal keys,
    // find() sees only the first.
    void append(QString key, QString value) { _entries.append({std::move(key), std::move(value)}); }
    void reserve(qsizetype n) { _entries.reserve(n); }
    QStringList keys() const {
        QStringList k;
        for (const auto& e : _entries)
            k << e.first;
        return k;
    }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }

    // Map equality: same keys with the same values, whatever the order.
    bool operator==(const OrderedStringMap& o) const {
        // With unique keys, equal sizes and every entry found on the other side leave no room for
        // extra keys there.
        if (size() != o.size()) return false;
        for (const auto& e : _entries) {
            const QString* v = o.find(e.first);
            if (!v || *v != e.second) return false;
        }
        return true;
    }
    bool operator!=(const OrderedStringMap& o) const { return !(*this == o); }

private:
    QList<Entry> _entries;
};
