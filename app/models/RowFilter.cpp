/*
 * Turns the filters a user set up into a form that is quick to test against many rows, and reads
 * and writes filters and sort levels as JSON. A ColumnFilter holds text as typed; compile() parses
 * its bounds or folds its search text once, and FilterSet keeps the active results and collects
 * the error texts. A row passes when every active filter accepts it. Column types are captured
 * while compiling, so a change of column settings needs a new FilterSet.
 */
#include "RowFilter.h"

namespace rowfilter {

using columns::ColumnType;

namespace {

struct OpName {
    Op op;
    const char* key;
    const char* label;
};

// The keys are what toJson writes, so renaming one makes filters saved under the old key
// unreadable. An operator missing from this table would get an empty key and label.
const OpName kOps[] = {
    {Op::contains, "contains", "contiene"}, {Op::equals, "equals", "es igual a"},
    {Op::range, "range", "entre"},          {Op::isTrue, "true", "Sí"},
    {Op::isFalse, "false", "No"},           {Op::anyOf, "anyOf", "es uno de"},
    {Op::atLeast, "atLeast", "al menos"},
};

} // namespace

QList<Op> opsFor(ColumnType type) {
    switch (type) {
    case ColumnType::text:
    case ColumnType::link:
        return {Op::contains, Op::equals};
    case ColumnType::number:
    case ColumnType::date:
        return {Op::range};
    case ColumnType::boolean:
        return {Op::isTrue, Op::isFalse};
    case ColumnType::list:
        return {Op::anyOf};
    case ColumnType::rating:
        return {Op::atLeast};
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {Op::contains};
}

QString opKey(Op op) {
    for (const OpName& o : kOps)
        if (o.op == op) return QString::fromLatin1(o.key);
    return {};
}

std::optional<Op> opFromKey(QStringView key) {
    for (const OpName& o : kOps)
        if (key == QLatin1String(o.key)) return o.op;
    return std::nullopt;
}

// Read as UTF-8 because labels hold accents ("Sí"); the keys are plain ASCII.
QString opLabel(Op op) {
    for (const OpName& o : kOps)
        if (o.op == op) return QString::fromUtf8(o.label);
    return {};
}

// Empty parts are left out, and fromJson reads an absent part back as empty.
json::Object ColumnFilter::toJson() const {
    json::Object o;
    o.append("column", column);
    o.append("op", opKey(op));
    if (!text.isEmpty()) o.append("text", text);
    if (!min.isEmpty()) o.append("min", min);
    if (!max.isEmpty()) o.append("max", max);
    if (!values.isEmpty()) {
        json::Array a;
        for (const QString& v : values)
            a.emplace_back(v);
        o.append("values", json::Value(std::move(a)));
    }
    return o;
}

// A filter without a column or with an unknown operator is refused whole; in `values`, entries
// that are not strings are just skipped.
std::optional<ColumnFilter> ColumnFilter::fromJson(const json::Object& map) {
    ColumnFilter f;
    f.column = map.value(u"column").toString();
    const std::optional<Op> op = opFromKey(map.value(u"op").stringRef());
    if (f.column.isEmpty() || !op) return std::nullopt;
    f.op = *op;
    f.text = map.value(u"text").toString();
    f.min = map.value(u"min").toString();
    f.max = map.value(u"max").toString();
    for (const json::Value& v : map.value(u"values").toArray())
        if (v.isString()) f.values << v.stringRef();
    return f;
}

// The result is in one of three states: active, inactive because nothing was entered, or inactive
// with an error. An inactive filter accepts every row, so a half-typed bound does not empty the
// list.
CompiledFilter CompiledFilter::compile(const ColumnFilter& filter, const columns::ColumnSettings& settings) {
    CompiledFilter c;
    c._column = filter.column;
    c._op = filter.op;
    const columns::ColumnSetting setting = settings.of(filter.column);
    c._type = setting.type;
    // Switches the filter off explicitly because a good minimum may already have made it active:
    // with "5" and "abc" the whole range is dropped, not just its upper end. The message quotes
    // the bound, as in "Precio: «abc» no es un número".
    auto bad = [&](const QString& bound, const char* what) {
        c._error =
            QStringLiteral("%1: «%2» no es %3").arg(filter.column, bound.trimmed(), QString::fromUtf8(what));
        c._active = false;
    };
    switch (filter.op) {
    case Op::contains:
    case Op::equals:
        // The key is folded once here; _matchesValue compares against it for each row.
        c._key = columns::searchKey(filter.text.trimmed());
        c._active = !c._key.isEmpty();
        break;
    case Op::range: {
        // A date column reads its bounds as dates; any other as numbers.
        if (setting.type == ColumnType::date) {
            columns::ColumnSetting dateSetting;
            dateSetting.type = ColumnType::date;
            for (auto [bound, out] :
                 {std::pair{&filter.min, &c._minDate}, std::pair{&filter.max, &c._maxDate}}) {
                // A blank bound leaves that side open; with both blank the filter stays inactive.
                if (bound->trimmed().isEmpty()) continue;
                const std::optional<QString> iso =
                    columns::toCanonical(dateSetting, *bound, columns::Form::entered);
                if (!iso) {
                    bad(*bound, "una fecha");
                    return c;
                }
                *out = *iso;
                c._active = true;
            }
        } else {
            for (auto [bound, out] : {std::pair{&filter.min, &c._min}, std::pair{&filter.max, &c._max}}) {
                if (bound->trimmed().isEmpty()) continue;
                const std::optional<double> v = columns::readNumber(*bound, columns::Form::entered);
                if (!v) {
                    bad(*bound, "un número");
                    return c;
                }
                *out = v;
                c._active = true;
            }
        }
        break;
    }
    case Op::isTrue:
    case Op::isFalse:
        c._active = true;
        break;
    case Op::anyOf:
        for (const QString& v : filter.values)
            c._values.insert(v);
        c._active = !c._values.isEmpty();
        break;
    case Op::atLeast: {
        if (filter.min.trimmed().isEmpty()) break;
        const std::optional<double> v = columns::readNumber(filter.min, columns::Form::entered);
        if (!v) {
            bad(filter.min, "un número");
            return c;
        }
        c._min = v;
        c._active = true;
        break;
    }
    }
    return c;
}

// A row without the column is judged as a blank cell, so it fails a date range as well as isTrue
// and isFalse.
bool CompiledFilter::matches(const OrderedStringMap& data) const {
    if (!_active) return true;
    const QString* cell = data.find(_column);
    return _matchesValue(cell ? *cell : QString());
}

bool CompiledFilter::_matchesValue(const QString& value) const {
    switch (_op) {
    case Op::contains:
        // The raw value is tried first and the displayed form only for typed columns, so a search
        // finds either way of writing a value.
        if (columns::matchesSearch(value, _key)) return true;
        return _type != ColumnType::text && columns::matchesSearch(columns::displayText(_type, value), _key);
    case Op::equals:
        if (columns::searchKey(value.trimmed()) == _key) return true;
        return _type != ColumnType::text &&
               columns::searchKey(columns::displayText(_type, value).trimmed()) == _key;
    case Op::range: {
        if (_type == ColumnType::date) {
            // ISO-8601 dates compare as texts; a blank or unreadable value is outside any range.
            const QString v = value.trimmed();
            // Ten characters is the length of YYYY-MM-DD. Its zero-padded parts make text order
            // equal date order: month "09" sorts before "10". Both bounds are inclusive.
            if (v.size() != 10) return false;
            if (!_minDate.isEmpty() && v < _minDate) return false;
            if (!_maxDate.isEmpty() && v > _maxDate) return false;
            return true;
        }
        const std::optional<double> v = columns::readNumber(value);
        if (!v) return false;
        if (_min && *v < *_min) return false;
        if (_max && *v > *_max) return false;
        return true;
    }
    case Op::isTrue:
        return value.trimmed() == QLatin1String("true");
    case Op::isFalse:
        return value.trimmed() == QLatin1String("false");
    case Op::anyOf:
        // Compared exactly, without trimming or folding case, unlike the text operators.
        return _values.contains(value);
    case Op::atLeast: {
        const std::optional<double> v = columns::readNumber(value);
        // `_min` is set here: compile() makes an atLeast filter active only after storing it, and
        // matches() returns early for inactive ones.
        return v && *v >= *_min;
    }
    }
    return true;
}

FilterSet::FilterSet(const QList<ColumnFilter>& filters, const columns::ColumnSettings& settings) {
    for (const ColumnFilter& f : filters) {
        CompiledFilter c = CompiledFilter::compile(f, settings);
        if (c.error()) _errors << *c.error();
        if (c.isActive()) _active << std::move(c);
    }
}

// Stops at the first filter that refuses the row; with no active filters every row passes.
bool FilterSet::matches(const OrderedStringMap& data) const {
    for (const CompiledFilter& f : _active)
        if (!f.matches(data)) return false;
    return true;
}

// Ascending is the unwritten case, so "descending" appears only when true.
json::Object SortLevel::toJson() const {
    json::Object o;
    o.append("column", column);
    if (descending) o.append("descending", true);
    return o;
}

std::optional<SortLevel> SortLevel::fromJson(const json::Object& map) {
    SortLevel s;
    s.column = map.value(u"column").toString();
    if (s.column.isEmpty()) return std::nullopt;
    s.descending = map.value(u"descending").toBool();
    return s;
}

// For 12 of 1234 rows this gives "12 de 1.234 filas"; when all are shown, only the total is
// written.
QString matchCountText(int shown, int total) {
    const QString all = columns::spanishNumber(QString::number(total));
    if (shown == total) return QStringLiteral("%1 filas").arg(all);
    return QStringLiteral("%1 de %2 filas").arg(columns::spanishNumber(QString::number(shown)), all);
}

} // namespace rowfilter
