/*
 * Reads table cell text according to the type of its column, reduces it to one canonical text per
 * value, and turns that canonical text back into Spanish-style display text. toCanonical is the
 * centre: it picks the reader for the type and returns nothing when the text does not fit, and
 * valueError and convertValues build their messages and failure lists on that result.
 * ColumnSettings holds the settings per column and moves them to and from JSON; fromJson passes
 * over what it cannot use, while validate is the strict check that gives an error message.
 * searchKey folds case and accents, and boolean words, list options and searches are all compared
 * through it.
 */
#include "ColumnTypes.h"

#include "InputRules.h"

#include <QDate>
#include <QUrl>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace columns {

namespace {

// Ties a type to the key written in JSON and to the label shown to users. Keys are plain ASCII and
// read as Latin-1; labels carry accents and are read as UTF-8.
struct TypeName {
    ColumnType type;
    const char* key;
    const char* label;
};

// The order here is the order allTypes gives. Changing a key breaks settings already written with
// it: typeFromKey would not find the old one and fromJson would fall back to text.
const TypeName kTypes[] = {
    {ColumnType::text, "text", "Texto"},          {ColumnType::number, "number", "Número"},
    {ColumnType::date, "date", "Fecha"},          {ColumnType::boolean, "boolean", "Sí/No"},
    {ColumnType::link, "link", "Enlace"},         {ColumnType::list, "list", "Lista"},
    {ColumnType::rating, "rating", "Valoración"},
};

// ASCII digits only, because digitsAt subtracts u'0' and the number readers narrow the character
// to char; digits of other scripts must not get that far.
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Spaces that group thousands: the plain one, no-break and narrow no-break.
bool isGroupSpace(char16_t c) {
    return c == u' ' || c == 0x00A0 || c == 0x202F;
}

// Digits grouped by one separator: 1 to 3 digits, then groups of exactly 3.
bool validGrouping(QStringView digits, char16_t separator) {
    qsizetype group = 0;
    bool first = true;
    for (QChar ch : digits) {
        const char16_t c = ch.unicode();
        // When the separator is a space, any of the three group spaces counts, so one number may
        // mix plain and no-break ones.
        if (c == separator || (isGroupSpace(separator) && isGroupSpace(c))) {
            if ((first && (group < 1 || group > 3)) || (!first && group != 3)) return false;
            first = false;
            group = 0;
        } else if (isDigit(c)) {
            ++group;
        } else {
            return false;
        }
    }
    // The last group has no separator after it, so it is checked here. Without any separator the
    // digits may be of any length, but there must be at least one.
    return first ? group > 0 : group == 3;
}

// QDate settles month lengths and leap years, so 31/02 gives nothing; it also has no year 0.
std::optional<QDate> dateOfParts(int y, int m, int d) {
    const QDate date(y, m, d);
    if (!date.isValid()) return std::nullopt;
    return date;
}

// Whole digits of the text from `at`, at most `maxDigits`; -1 when none.
int digitsAt(QStringView t, qsizetype& at, int maxDigits) {
    int v = 0;
    int n = 0;
    while (at < t.size() && n < maxDigits && isDigit(t[at].unicode())) {
        v = v * 10 + (t[at].unicode() - u'0');
        ++at;
        ++n;
    }
    return n == 0 ? -1 : v;
}

// "2026-12-31", also with a time after it ("2026-12-31T10:00:00Z").
std::optional<QDate> isoDate(QStringView t) {
    // The length test comes first because the fixed positions below are indexed without further
    // checks.
    if (t.size() < 10 || t[4] != u'-' || t[7] != u'-') return std::nullopt;
    // After the ten date characters only the mark that opens the time is checked; the time itself
    // is not read and has no effect on the date.
    if (t.size() > 10 && t[10] != u'T' && t[10] != u' ') return std::nullopt;
    // Each position is tested before toInt, which would otherwise accept a sign inside a part.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!isDigit(t[i].unicode())) return std::nullopt;
    auto num = [&](int from, int len) { return t.mid(from, len).toInt(); };
    return dateOfParts(num(0, 4), num(5, 2), num(8, 2));
}

// "31/12/2026", "31-12-2026", "31.12.2026", two-digit years as 19xx/20xx.
std::optional<QDate> spanishDate(QStringView t) {
    qsizetype at = 0;
    const int d = digitsAt(t, at, 2);
    if (d < 0 || at >= t.size()) return std::nullopt;
    const char16_t sep = t[at].unicode();
    if (sep != u'/' && sep != u'-' && sep != u'.') return std::nullopt;
    ++at;
    const int m = digitsAt(t, at, 2);
    // Both separators must be the same, so "31/12-2026" is refused.
    if (m < 0 || at >= t.size() || t[at].unicode() != sep) return std::nullopt;
    ++at;
    const qsizetype yearStart = at;
    int y = digitsAt(t, at, 4);
    // Text left over after four digits fails here, so a five-digit year or a time after the date
    // is not accepted.
    if (y < 0 || at != t.size()) return std::nullopt;
    // The count of digits decides, not the value: "26" becomes 2026, while "0026" stays the year
    // 26. One or three digits are refused.
    const qsizetype yearDigits = at - yearStart;
    // The pivot is 70: "69" gives 2069 and "70" gives 1970.
    if (yearDigits == 2)
        y += y < 70 ? 2000 : 1900;
    else if (yearDigits != 4)
        return std::nullopt;
    return dateOfParts(y, m, d);
}

// The two forms cannot be confused: the ISO one needs a dash at index 4, and the Spanish one takes
// at most two digits before its first separator.
std::optional<QDate> readDate(QStringView t) {
    if (auto d = isoDate(t)) return d;
    return spanishDate(t);
}

// Compares through searchKey, so "Sí", "SI" and "si" are the same word; the entries in both lists
// must therefore be written already folded. Anything in neither list gives nothing rather than
// false.
std::optional<bool> readBoolean(QStringView t) {
    const QString k = searchKey(t);
    static const QStringList yes = {QStringLiteral("si"), QStringLiteral("s"),         QStringLiteral("yes"),
                                    QStringLiteral("y"),  QStringLiteral("true"),      QStringLiteral("1"),
                                    QStringLiteral("x"),  QStringLiteral("verdadero"), QStringLiteral("✓"),
                                    QStringLiteral("✔")};
    static const QStringList no = {QStringLiteral("no"), QStringLiteral("n"), QStringLiteral("false"),
                                   QStringLiteral("0"), QStringLiteral("falso")};
    if (yes.contains(k)) return true;
    if (no.contains(k)) return false;
    return std::nullopt;
}

std::optional<QString> readLink(QStringView t) {
    QString text = t.toString();
    if (!rules::isStorable(text, rules::Lines::One) || text.contains(u' ')) return std::nullopt;
    // This has to come before the parse: without a scheme the text would fail the scheme tests
    // below.
    if (text.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) text.prepend(QLatin1String("https://"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // Web links need a host and mailto needs a path, so a bare scheme is not a link. Any other
    // scheme is refused.
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return text;
    if (scheme == QLatin1String("mailto") && !url.path().isEmpty()) return text;
    return std::nullopt;
}

// Accepts stars ("★★★☆☆" is 3), a fraction of five ("4/5" is 4) or a bare number. Filled stars are
// counted wherever they stand, and only empty stars give 0.
std::optional<int> readRating(QStringView t) {
    // Empty text must not count as a row of stars, or it would read as a rating of 0.
    bool stars = !t.isEmpty();
    int filled = 0;
    for (QChar c : t) {
        if (c == u'★')
            ++filled;
        else if (c != u'☆')
            stars = false;
    }
    if (stars) return filled <= kRatingMax ? std::optional<int>(filled) : std::nullopt;
    QStringView number = t;
    if (const qsizetype slash = t.indexOf(u'/'); slash >= 0) {
        if (t.mid(slash + 1).trimmed() != QLatin1String("5")) return std::nullopt;
        number = t.left(slash);
    }
    const std::optional<double> v = readNumber(number);
    // Whole values within the range only: "3,0" is accepted as 3, "3,5" is not. The test on the
    // range also makes the cast to int below well defined.
    if (!v || *v < 0 || *v > kRatingMax || *v != std::floor(*v)) return std::nullopt;
    return int(*v);
}

} // namespace

QString typeKey(ColumnType type) {
    for (const TypeName& t : kTypes)
        if (t.type == type) return QString::fromLatin1(t.key);
    return QStringLiteral("text");
}

// The match is exact, case included; an unknown key gives nothing and leaves the fallback to the
// caller.
std::optional<ColumnType> typeFromKey(QStringView key) {
    for (const TypeName& t : kTypes)
        if (key == QLatin1String(t.key)) return t.type;
    return std::nullopt;
}

QString typeLabel(ColumnType type) {
    for (const TypeName& t : kTypes)
        if (t.type == type) return QString::fromUtf8(t.label);
    return QStringLiteral("Texto");
}

// Built once, on first use, so the reference stays valid for the callers.
const QList<ColumnType>& allTypes() {
    static const QList<ColumnType> all = [] {
        QList<ColumnType> out;
        for (const TypeName& t : kTypes)
            out << t.type;
        return out;
    }();
    return all;
}

// ---------------------------------------------------------------- ColumnSettings

void ColumnSettings::set(const QString& column, const ColumnSetting& setting) {
    if (setting.isDefault())
        _settings.remove(column);
    else
        _settings.insert(column, setting);
}

void ColumnSettings::rename(const QString& from, const QString& to) {
    if (from == to) return;
    const auto it = _settings.constFind(from);
    if (it == _settings.constEnd()) {
        // A column without an entry has the default setting, and the new name must take that over;
        // an old entry under `to` would otherwise attach itself to the renamed column.
        _settings.remove(to);
        return;
    }
    // Copied before the removal, which invalidates the iterator.
    const ColumnSetting setting = *it;
    _settings.remove(from);
    _settings.insert(to, setting);
}

// erase gives the iterator to the next entry, so the loop advances itself only when it keeps one.
void ColumnSettings::keepOnly(const QStringList& columns) {
    for (auto it = _settings.begin(); it != _settings.end();) {
        if (columns.contains(it.key()))
            ++it;
        else
            it = _settings.erase(it);
    }
}

// Only the type counts: a text column that is merely optional or has options does not make this
// true.
bool ColumnSettings::hasTypes() const {
    for (const ColumnSetting& s : _settings)
        if (s.type != ColumnType::text) return true;
    return false;
}

// Writes the columns in the sequence of `order`, not of the map. Entries whose column is missing
// from `order` are left out, and a name repeated in it is written once.
json::Object ColumnSettings::toJson(const QStringList& order) const {
    json::Object out;
    for (const QString& column : order) {
        const auto it = _settings.constFind(column);
        if (it == _settings.constEnd() || out.contains(column)) continue;
        json::Object o;
        // Only what differs from a required text column is written: an optional date column gives
        // a type and "required": false, a required one gives the type alone.
        if (it->type != ColumnType::text) o.append(QStringLiteral("type"), typeKey(it->type));
        if (!it->required) o.append(QStringLiteral("required"), false);
        if (!it->options.isEmpty()) {
            json::Array a;
            for (const QString& option : it->options)
                a.emplace_back(option);
            o.append(QStringLiteral("options"), std::move(a));
        }
        out.append(column, std::move(o));
    }
    return out;
}

// Lenient reading: entries that are not objects are skipped, members of the wrong kind leave the
// value of a fresh setting, and an unknown type key becomes text.
ColumnSettings ColumnSettings::fromJson(const json::Object& map) {
    ColumnSettings out;
    for (const auto& [column, value] : map) {
        if (!value.isObject()) continue;
        const json::Object& o = value.toObject();
        ColumnSetting setting;
        if (const json::Value* t = o.find(u"type"); t && t->isString())
            setting.type = typeFromKey(t->stringRef()).value_or(ColumnType::text);
        if (const json::Value* r = o.find(u"required"); r && r->isBool()) setting.required = r->toBool();
        if (const json::Value* opts = o.find(u"options"); opts && opts->isArray()) {
            for (const json::Value& v : opts->toArray()) {
                const QString option = v.textForm().trimmed();
                // Options are trimmed first, so "Alta" and " Alta " count as one; blanks and
                // repeats are dropped and the first occurrence fixes the order.
                if (v.isString() && !option.isEmpty() && !setting.options.contains(option))
                    setting.options << option;
            }
        }
        out.set(column, setting);
    }
    return out;
}

// Gives the error message, or nothing when the value is acceptable. Null is acceptable and means
// no settings. Checks stop at the first problem.
std::optional<QString> ColumnSettings::validate(const json::Value& value) {
    const QString bad = QStringLiteral("Los tipos de columna (columnTypes) deben ser un objeto de columnas");
    if (value.isNull()) return std::nullopt;
    if (!value.isObject()) return bad;
    const json::Object& map = value.toObject();
    if (map.size() > rules::kCatalogMaxColumns)
        return QStringLiteral("Un catálogo no puede tener más de %1 columnas").arg(rules::kCatalogMaxColumns);
    for (const auto& [column, setting] : map) {
        if (column.size() > rules::kCatalogColumnNameMaxLength ||
            !rules::isStorable(column, rules::Lines::Several))
            return QStringLiteral("El nombre de una columna en columnTypes no es válido");
        if (!setting.isObject()) return bad;
        const json::Object& o = setting.toObject();
        // Checks that the type is a short text, not that it is a known key; fromJson reads an
        // unknown one as text.
        if (const json::Value* t = o.find(u"type"); t && (!t->isString() || t->stringRef().size() > 50))
            return QStringLiteral("El tipo de la columna «%1» debe ser un texto").arg(column);
        if (const json::Value* r = o.find(u"required"); r && !r->isBool())
            return QStringLiteral("«required» de la columna «%1» debe ser true o false").arg(column);
        if (const json::Value* opts = o.find(u"options")) {
            if (!opts->isArray() || qsizetype(opts->toArray().size()) > kMaxListOptions)
                return QStringLiteral(
                           "Las opciones de la columna «%1» deben ser una lista de hasta %2 textos")
                    .arg(column)
                    .arg(kMaxListOptions);
            for (const json::Value& v : opts->toArray())
                if (!v.isString() || v.stringRef().size() > rules::kCatalogColumnNameMaxLength ||
                    !rules::isStorable(v.stringRef(), rules::Lines::One))
                    return QStringLiteral("Las opciones de la columna «%1» deben ser textos válidos")
                        .arg(column);
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- numbers

// The canonical form, the usual case in a sort: ASCII digits, a sign, at
// most one point, an exponent, read in one go. Gives false when the text
// needs the full reading (commas, spaces, several points, other signs).
// `written` as for parseNumber.
static bool readPlainNumber(QStringView text, Form form, std::optional<double>& out, QString* written) {
    // One less than the buffer; longer texts go to the full reading.
    if (text.isEmpty() || text.size() > 63) return false;
    char buf[64] = {};
    qsizetype n = 0;
    int points = 0;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'.') {
            ++points;
        } else if (!isDigit(c) && c != u'-' && c != u'+' && c != u'e' && c != u'E') {
            return false;
        }
        buf[n++] = char(c);
    }
    // "1.234" as typed is a thousand and more: the full reading decides.
    if (points > 1 || (points == 1 && form == Form::entered)) return false;
    const char* b = buf;
    const char* e = buf + n;
    bool negative = false;
    // from_chars takes no plus sign, so the sign is handled apart. The test below then keeps it
    // from accepting a second sign, as in "+-1".
    if (*b == '+' || *b == '-') {
        negative = *b == '-';
        ++b;
    }
    out.reset();
    if (b == e || (*b != '.' && !isDigit(char16_t(*b)))) return true; // "e5", "-", "+-1": no number
    double v = 0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    // The pointer must reach the end: "5-3" stops after the 5 and is no number. Values too large
    // for a double, such as "1e999", also leave `out` empty.
    if (r.ec == std::errc() && r.ptr == e && std::isfinite(v)) {
        out = negative ? -v : v;
        if (written && std::find_if(b, e, [](char c) { return c == 'e' || c == 'E'; }) == e)
            *written = QString::fromLatin1(b, e - b);
    }
    return true;
}

// The number of the text, read as readNumber does. When `written` is given
// and the text has no exponent, it receives the digits read, unsigned and
// ungrouped, with "." before the fraction as written ("1234.50" for
// "-1.234,50"); otherwise it is left as it is.
static std::optional<double> parseNumber(QStringView text, Form form, QString* written) {
    // The limit on length also bounds the buffer used further down.
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 80) return std::nullopt;
    if (std::optional<double> plain; readPlainNumber(text, form, plain, written)) return plain;
    qsizetype at = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-' || text[0] == u'\u2212') {
        negative = text[0] != u'+';
        at = 1;
    }
    // The mantissa ends at an exponent mark.
    qsizetype end = text.size();
    for (qsizetype i = at; i < text.size(); ++i)
        if (text[i] == u'e' || text[i] == u'E') {
            end = i;
            break;
        }
    const QStringView mantissa = text.mid(at, end - at);
    // A null exponent means there is no mark; an empty but non-null one means a mark with nothing
    // after it, as in "1.5e", which is refused below.
    const QStringView exponent = end < text.size() ? text.mid(end + 1) : QStringView();
    if (mantissa.isEmpty()) return std::nullopt;

    qsizetype commas = 0, points = 0, spaces = 0;
    qsizetype lastComma = -1, lastPoint = -1;
    for (qsizetype i = 0; i < mantissa.size(); ++i) {
        const char16_t c = mantissa[i].unicode();
        if (c == u',') {
            ++commas;
            lastComma = i;
        } else if (c == u'.') {
            ++points;
            lastPoint = i;
        } else if (isGroupSpace(c)) {
            ++spaces;
        } else if (!isDigit(c)) {
            return std::nullopt;
        }
    }
    // Which mark is the decimal one, and what groups the integer part.
    qsizetype decimalAt = -1;
    char16_t grouping = 0;
    if (commas > 1) return std::nullopt;
    // A comma is the decimal mark whatever follows it, so "1,234" is a little over one. Points may
    // then only group, and must come before it: "1.234,5" is read, "1,234.5" is refused.
    if (commas == 1) {
        decimalAt = lastComma;
        if (points > 0) {
            if (lastPoint > lastComma || spaces > 0) return std::nullopt;
            grouping = u'.';
        }
    } else if (points == 1 && spaces == 0) {
        // "1.234" typed by a user is a thousand and more; stored, it is not.
        const bool grouped = form == Form::entered && exponent.isNull() &&
                             mantissa.size() - lastPoint - 1 == 3 && lastPoint >= 1 && lastPoint <= 3 &&
                             mantissa[0] != u'0';
        if (grouped)
            grouping = u'.';
        else
            decimalAt = lastPoint;
    } else if (points > 1) {
        if (spaces > 0) return std::nullopt;
        grouping = u'.';
    }
    // One point together with spaces, as in "1 234.5", has set no decimal mark; it gets the space
    // as grouping here and then fails validGrouping because of the point.
    if (spaces > 0) {
        if (grouping) return std::nullopt;
        grouping = u' ';
    }
    const QStringView integer = decimalAt >= 0 ? mantissa.left(decimalAt) : mantissa;
    const QStringView fraction = decimalAt >= 0 ? mantissa.mid(decimalAt + 1) : QStringView();
    // Grouping and an exponent do not go together. Only the integer part is checked for groups;
    // the fraction is never grouped.
    if (grouping) {
        if (!exponent.isNull() || !validGrouping(integer, grouping)) return std::nullopt;
    }
    // Only a group space can still turn up here, as in "1 234,5 6"; the tests above have settled
    // the commas and points.
    for (QChar c : fraction)
        if (!isDigit(c.unicode())) return std::nullopt;

    // Each character written stands for one read, and at most 80 are read, so the buffer cannot
    // overflow.
    char buf[96];
    qsizetype n = 0;
    for (QChar c : integer)
        if (isDigit(c.unicode())) buf[n++] = char(c.unicode());
    const qsizetype integerDigits = n;
    if (!fraction.isEmpty()) {
        buf[n++] = '.';
        for (QChar c : fraction)
            buf[n++] = char(c.unicode());
    }
    // Refuses a lone mark such as ",". One side is enough: ",5" and "5," are both numbers.
    if (integerDigits == 0 && fraction.isEmpty()) return std::nullopt;
    const qsizetype mantissaEnd = n;
    if (!exponent.isNull()) {
        // An exponent goes only with a decimal point, not a comma, and has at most six characters,
        // its sign included.
        if (commas > 0 || exponent.isEmpty() || exponent.size() > 6) return std::nullopt;
        buf[n++] = 'e';
        qsizetype i = 0;
        if (exponent[0] == u'+' || exponent[0] == u'-') buf[n++] = char(exponent[i++].unicode());
        if (i == exponent.size()) return std::nullopt;
        for (; i < exponent.size(); ++i) {
            if (!isDigit(exponent[i].unicode())) return std::nullopt;
            buf[n++] = char(exponent[i].unicode());
        }
    }
    double v = 0;
    const auto r = std::from_chars(buf, buf + n, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != buf + n || !std::isfinite(v)) return std::nullopt;
    // Only the mantissa is handed over, without the sign: for "-1.234,50" it is "1234.50" while
    // the result is -1234.5.
    if (written && exponent.isNull()) *written = QString::fromLatin1(buf, mantissaEnd);
    return negative ? -v : v;
}

std::optional<double> readNumber(QStringView text, Form form) {
    return parseNumber(text, form, nullptr);
}

// The canonical text of a number as users wrote it: the shortest form of its
// value, with the zeros that end the fraction they wrote kept ("12,50" →
// "12.50", "-3,00" → "-3.00"), as prices are written. Exponent forms, and
// texts whose digits say more than the value holds, give the shortest form.
static std::optional<QString> canonicalNumberOf(QStringView text, Form form) {
    QString written;
    const std::optional<double> v = parseNumber(text, form, &written);
    if (!v) return std::nullopt;
    QString shortest = canonicalNumber(*v);
    const qsizetype point = written.indexOf(u'.');
    // Only a fraction that ends in zero has something to keep; for the rest the shortest form is
    // the answer.
    if (point < 0 || !written.endsWith(u'0')) return shortest;
    // The written digits without leading zeros in the whole part, and without
    // the zeros ending the fraction: the shortest form when nothing was lost.
    qsizetype first = 0;
    // Stops before the last whole digit: "007.50" becomes "7.50" and "0.50" keeps its zero. When
    // nothing stands before the point, as in ".50", a zero is added below.
    while (first < point - 1 && written[first] == u'0')
        ++first;
    QString kept;
    kept.reserve(written.size() + 2);
    if (*v < 0) kept += u'-';
    if (first == point) kept += u'0';
    kept += QStringView(written).mid(first);
    qsizetype end = kept.size();
    // Ends at the point at the latest, since the text is known to have one. "3.00" is cut to "3."
    // and then to "3" for the comparison.
    while (kept[end - 1] == u'0')
        --end;
    if (kept[end - 1] == u'.') --end;
    // For "12.50" the cut text "12.5" equals the shortest form, so the written one is returned.
    // With more digits than a double can hold the two differ, and the written digits are dropped.
    if (QStringView(kept).left(end) != shortest) return shortest;
    return kept;
}

// Gives empty text for infinities and NaN. to_chars without a precision writes the fewest digits
// that read back as the same double, and does not depend on the locale.
QString canonicalNumber(double value) {
    if (!std::isfinite(value)) return {};
    // Also catches negative zero, which to_chars would write as "-0".
    if (value == 0) return QStringLiteral("0");
    // Fixed notation is longest for tiny values, with more than 300 zeros after the point, which
    // is what the size allows for.
    char buf[400];
    const auto format = std::fabs(value) < 1e21 ? std::chars_format::fixed : std::chars_format::scientific;
    const auto r = std::to_chars(buf, buf + sizeof buf, value, format);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// "-1234567.5" becomes "-1.234.567,5". Text that is not in canonical form is returned unchanged,
// so a value that does not fit its column can still be shown.
QString spanishNumber(QStringView canonical) {
    // Only the canonical form is regrouped: optional minus, digits, one point, an exponent.
    qsizetype at = 0;
    if (canonical.startsWith(u'-')) at = 1;
    qsizetype digitsEnd = at;
    while (digitsEnd < canonical.size() && isDigit(canonical[digitsEnd].unicode()))
        ++digitsEnd;
    if (digitsEnd == at) return canonical.toString();
    qsizetype rest = digitsEnd;
    if (rest < canonical.size() && canonical[rest] == u'.') {
        ++rest;
        while (rest < canonical.size() && isDigit(canonical[rest].unicode()))
            ++rest;
    }
    QStringView exponent = canonical.mid(rest);
    if (!exponent.isEmpty()) {
        if (exponent[0] != u'e' && exponent[0] != u'E') return canonical.toString();
        // The part after the mark has not been looked at yet; reading the whole text as a number
        // checks it.
        if (!readNumber(canonical)) return canonical.toString();
    }
    QString out;
    out.reserve(canonical.size() + canonical.size() / 3 + 1);
    out += canonical.left(at);
    const QStringView digits = canonical.mid(at, digitsEnd - at);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A point goes where the digits still to come are a multiple of three: in "1234567" before
        // index 1, with six left, and before index 4, with three left.
        if (i > 0 && (digits.size() - i) % 3 == 0 && digits.size() >= 4) out += u'.';
        out += digits[i];
    }
    if (digitsEnd < canonical.size() && canonical[digitsEnd] == u'.') {
        out += u',';
        out += canonical.mid(digitsEnd + 1, rest - digitsEnd - 1);
    }
    out += exponent;
    return out;
}

// ---------------------------------------------------------------- values

std::optional<QString> toCanonical(const ColumnSetting& setting, QStringView value, Form form) {
    const QStringView t = value.trimmed();
    // Text columns keep the value as it is, outer spaces included, so this comes before the test
    // for blanks.
    if (setting.type == ColumnType::text) return value.toString();
    if (t.isEmpty()) return QString();
    switch (setting.type) {
    case ColumnType::text:
        break;
    case ColumnType::number:
        return canonicalNumberOf(t, form);
    case ColumnType::date:
        if (const auto d = readDate(t)) return d->toString(Qt::ISODate);
        return std::nullopt;
    case ColumnType::boolean:
        if (const auto b = readBoolean(t)) return *b ? QStringLiteral("true") : QStringLiteral("false");
        return std::nullopt;
    case ColumnType::link:
        return readLink(t);
    case ColumnType::list: {
        // Without options a list column takes any text. With them, the match ignores case and
        // accents and the option's own spelling is returned: "ALTA" gives "Alta". The first match
        // wins.
        if (setting.options.isEmpty()) return t.toString();
        const QString key = searchKey(t);
        for (const QString& option : setting.options)
            if (searchKey(option) == key) return option;
        return std::nullopt;
    }
    case ColumnType::rating:
        if (const auto r = readRating(t)) return QString::number(*r);
        return std::nullopt;
    }
    return value.toString();
}

// Expects canonical text; whatever does not look canonical for its type is returned unchanged.
QString displayText(ColumnType type, const QString& value) {
    switch (type) {
    case ColumnType::number:
        return spanishNumber(value);
    case ColumnType::date:
        // The length test leaves dates with a time as they are, since isoDate alone would accept
        // them and the time would vanish from view.
        if (const auto d = isoDate(value); d && value.size() == 10)
            return d->toString(QStringLiteral("dd/MM/yyyy"));
        return value;
    case ColumnType::boolean:
        if (value == QLatin1String("true")) return QStringLiteral("Sí");
        if (value == QLatin1String("false")) return QStringLiteral("No");
        return value;
    case ColumnType::rating: {
        bool ok = false;
        const int r = value.toInt(&ok);
        // Comparing with the number written back refuses other spellings such as "03" or "+3".
        if (!ok || r < 0 || r > kRatingMax || value != QString::number(r)) return value;
        return QString(r, u'★') + QString(kRatingMax - r, u'☆');
    }
    case ColumnType::text:
    case ColumnType::link:
    case ColumnType::list:
        break;
    }
    return value;
}

// Says a rating in words, "3 de 5", instead of star characters; ratings that are not canonical and
// all other types read as in displayText.
QString accessibleText(ColumnType type, const QString& value) {
    if (type == ColumnType::rating) {
        bool ok = false;
        const int r = value.toInt(&ok);
        if (ok && r >= 0 && r <= kRatingMax && value == QString::number(r))
            return QStringLiteral("%1 de %2").arg(r).arg(kRatingMax);
    }
    return displayText(type, value);
}

// Blank values are settled first, because toCanonical accepts them for every type and could not
// report a required column. Gives nothing when the value is fine.
std::optional<QString> valueError(const QString& column, const ColumnSetting& setting, const QString& value) {
    if (value.trimmed().isEmpty())
        return setting.required ? std::optional<QString>(QStringLiteral("%1 es requerido").arg(column))
                                : std::nullopt;
    if (toCanonical(setting, value, Form::entered)) return std::nullopt;
    switch (setting.type) {
    case ColumnType::number:
        return QStringLiteral("%1 debe ser un número, por ejemplo 1.234,5").arg(column);
    case ColumnType::date:
        return QStringLiteral("%1 debe ser una fecha como 31/12/2026").arg(column);
    case ColumnType::boolean:
        return QStringLiteral("%1 debe ser Sí o No").arg(column);
    case ColumnType::link:
        return QStringLiteral("%1 debe ser una dirección http, https o mailto").arg(column);
    case ColumnType::list:
        // Both texts go into one arg call, so a "%2" inside the column name is not taken for the
        // place of the options.
        return QStringLiteral("%1 debe ser una de estas opciones: %2")
            .arg(column, setting.options.join(QStringLiteral(", ")));
    case ColumnType::rating:
        return QStringLiteral("%1 debe ser una valoración de 0 a 5").arg(column);
    case ColumnType::text:
        break;
    }
    return std::nullopt;
}

// The result has one value per input, in the same order, so rows stay aligned. For a number column
// "12" and "abc" give "12" and an empty text, with index 1 and "abc" in `failed`, so the original
// is not lost.
Conversion convertValues(const ColumnSetting& to, const QStringList& values) {
    Conversion out;
    out.values.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        const std::optional<QString> v = toCanonical(to, values[i], Form::entered);
        if (v) {
            out.values << *v;
        } else {
            out.values << QString();
            out.failed.append({i, values[i]});
        }
    }
    return out;
}

// Starts with three candidates and strikes out each one that a value contradicts; one odd value is
// enough. Blanks say nothing, and a column of blanks is text. Links, lists and ratings are not
// guessed.
ColumnType guessType(const QStringList& values) {
    bool any = false;
    bool numbers = true, dates = true, booleans = true;
    for (const QString& value : values) {
        const QStringView t = QStringView(value).trimmed();
        if (t.isEmpty()) continue;
        any = true;
        if (booleans) {
            // Only whole words: a column of 0 and 1 is a number column, one of
            // "x" and "y" is text.
            static const QStringList words = {QStringLiteral("si"),    QStringLiteral("no"),
                                              QStringLiteral("yes"),   QStringLiteral("true"),
                                              QStringLiteral("false"), QStringLiteral("verdadero"),
                                              QStringLiteral("falso")};
            booleans = words.contains(searchKey(t));
        }
        if (dates) dates = readDate(t).has_value();
        if (numbers) {
            // Codes with leading zeros ("08001"), long digit runs (ids) and
            // digits in groups with spaces (telephone numbers: "944 000 111")
            // would lose what they are as numbers.
            qsizetype digits = 0;
            bool spaced = false;
            for (QChar c : t) {
                digits += isDigit(c.unicode()) ? 1 : 0;
                spaced = spaced || isGroupSpace(c.unicode());
            }
            const QStringView unsigned_ = t.startsWith(u'-') || t.startsWith(u'+') ? t.mid(1) : t;
            // "0" alone and "0,5" pass, because a digit must follow the zero for it to count as
            // leading.
            const bool leadingZero =
                unsigned_.size() > 1 && unsigned_[0] == u'0' && isDigit(unsigned_[1].unicode());
            // A double keeps any 15 decimal digits intact, which is where the limit on digits
            // comes from.
            numbers = !leadingZero && !spaced && digits <= 15 && readNumber(t).has_value();
        }
        // Leaves at the first value that rules out the last candidate, so long text columns are
        // not read to the end.
        if (!numbers && !dates && !booleans) return ColumnType::text;
    }
    if (!any) return ColumnType::text;
    if (booleans) return ColumnType::boolean;
    if (dates) return ColumnType::date;
    if (numbers) return ColumnType::number;
    return ColumnType::text;
}

// ---------------------------------------------------------------- search

QString searchKey(QStringView text) {
    bool plain = true;
    for (QChar c : text)
        if (c.unicode() > 127 || (c >= u'A' && c <= u'Z')) {
            plain = false;
            break;
        }
    if (plain) return text.toString();
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() > 127) {
            ascii = false;
            break;
        }
    if (ascii) return text.toString().toLower();
    // Decomposing splits an accented letter into its base and a combining mark, and dropping the
    // marks leaves the base: "Canción" gives "cancion". The same makes "ñ" equal to "n".
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing ||
            cat == QChar::Mark_SpacingCombining)
            continue;
        out += c;
    }
    return out.toCaseFolded();
}

QString searchKey(const QString& text) {
    // The explicit view selects the other overload; passing the string itself would call this
    // function again without end. Text that is already folded is returned as a shared QString,
    // without copying its characters.
    for (QChar c : text)
        if (c.unicode() > 127 || (c >= u'A' && c <= u'Z')) return searchKey(QStringView(text));
    return text;
}

// The query must already have gone through searchKey, since only the text is folded here; a query
// with capitals or accents would find nothing. An empty query matches everything.
bool matchesSearch(QStringView text, const QString& foldedQuery) {
    if (foldedQuery.isEmpty()) return true;
    bool plain = true;
    for (QChar c : text)
        if (c.unicode() > 127 || (c >= u'A' && c <= u'Z')) {
            plain = false;
            break;
        }
    // Plain text is its own key, so it is searched in place without building a string.
    if (plain) return text.contains(foldedQuery);
    return searchKey(text).contains(foldedQuery);
}

} // namespace columns
