#pragma once

#include "ColumnTypes.h"
#include "Json.h"
#include "OrderedStringMap.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Filters on the columns of a catalog's rows. Each filter looks at one
// column; a row is shown when it passes every filter (AND). What a filter
// can ask depends on the column's type: a text holds or equals some text
// (case and accents ignored), a number or a date lies in a range (either
// end open), a yes/no is one or the other, a list value is one of a set, a
// rating is at least so many stars.
namespace rowfilter {

enum class Op {
    contains, // text: the value holds `text`
    equals,   // text: the value is `text`
    range,    // number or date: `min` <= value <= `max`, either may be blank
    isTrue,   // yes/no: "true"
    isFalse,  // yes/no: "false"
    anyOf,    // list: the value is one of `values`
    atLeast,  // rating: the value is `min` or more
};

// A filter as the user set it: bounds are kept as typed ("12,50",
// "31/12/2026") so a panel shows them back as they were written.
struct ColumnFilter {
    QString column;
    Op op = Op::contains;
    QString text;
    QString min;
    QString max;
    QStringList values;

    bool operator==(const ColumnFilter&) const = default;
    // {"column": "Precio", "op": "range", "min": "10", "max": ""}; members
    // left out when blank.
    json::Object toJson() const;
    // Tolerant: an unknown op or missing column gives none.
    static std::optional<ColumnFilter> fromJson(const json::Object& map);
};

// The ops offered for a column of this type, the first the default.
QList<Op> opsFor(columns::ColumnType type);
QString opKey(Op op);
std::optional<Op> opFromKey(QStringView key);
// The name users see ("contiene", "entre").
QString opLabel(Op op);

// A filter ready to test rows with: its bounds read once. A filter that
// asks nothing (a blank text, an open range, an empty set) passes every row.
class CompiledFilter {
public:
    // The Spanish reason a bound does not read ("Precio: «abc» no es un
    // número"), or none; a filter with a bad bound passes every row.
    static CompiledFilter compile(const ColumnFilter& filter, const columns::ColumnSettings& settings);
    bool matches(const OrderedStringMap& data) const;
    bool isActive() const { return _active; }
    const std::optional<QString>& error() const { return _error; }

private:
    bool _matchesValue(const QString& value) const;

    QString _column;
    Op _op = Op::contains;
    columns::ColumnType _type = columns::ColumnType::text;
    bool _active = false;
    QString _key; // folded text
    std::optional<double> _min, _max;
    QString _minDate, _maxDate; // ISO-8601
    QSet<QString> _values;
    std::optional<QString> _error;
};

// Every filter compiled; a row passes when it passes them all.
class FilterSet {
public:
    FilterSet() = default;
    FilterSet(const QList<ColumnFilter>& filters, const columns::ColumnSettings& settings);
    bool isActive() const { return !_active.isEmpty(); }
    bool matches(const OrderedStringMap& data) const;
    // The reasons of the filters whose bounds do not read.
    QStringList errors() const { return _errors; }

private:
    QList<CompiledFilter> _active;
    QStringList _errors;
};

// One level of a sort over several columns.
struct SortLevel {
    QString column;
    bool descending = false;

    bool operator==(const SortLevel&) const = default;
    json::Object toJson() const;
    static std::optional<SortLevel> fromJson(const json::Object& map);
};

// "12 de 120 filas"; "120 filas" when every row is shown.
QString matchCountText(int shown, int total);

} // namespace rowfilter
