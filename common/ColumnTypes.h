#pragma once

#include "Json.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// Typed columns. A catalog's values stay texts; a column's type says how its
// texts are read, shown and entered. Values are stored in one canonical form
// (numbers with "." as decimal mark and no grouping, keeping the fraction
// digits they were written with, "12.50"; dates as ISO-8601 "2026-12-31",
// "true"/"false", ratings "0" to "5") and shown the Spanish way ("1.234,5",
// "12,50", "31/12/2026", "Sí"/"No"). The same rules serve the application
// and the backend, which checks the column settings it is sent.
namespace columns {

enum class ColumnType { text, number, date, boolean, link, list, rating };

// The key stored in the catalog ("number"), and back; unknown keys give none.
QString typeKey(ColumnType type);
std::optional<ColumnType> typeFromKey(QStringView key);
// The name users see ("Número").
QString typeLabel(ColumnType type);
// Every type, in the order offered to users.
const QList<ColumnType>& allTypes();

constexpr int kRatingMax = 5;
constexpr int kMaxListOptions = 500;

// What a column is besides its name. Columns made with the catalog are
// required (every row gives them a value); columns added later are not.
struct ColumnSetting {
    ColumnType type = ColumnType::text;
    bool required = true;
    QStringList options; // the choices of a list column, in order

    bool isDefault() const { return type == ColumnType::text && required && options.isEmpty(); }
    bool operator==(const ColumnSetting&) const = default;
};

// The settings of a catalog's columns, by column name. Columns not listed
// are required text; only the others are kept, so a catalog of such columns
// has none and its document does not change.
class ColumnSettings {
public:
    ColumnSetting of(const QString& column) const { return _settings.value(column); }
    ColumnType typeOf(const QString& column) const { return of(column).type; }
    void set(const QString& column, const ColumnSetting& setting);
    void rename(const QString& from, const QString& to);
    void remove(const QString& column) { _settings.remove(column); }
    // Only the settings of these columns kept.
    void keepOnly(const QStringList& columns);
    bool isEmpty() const { return _settings.isEmpty(); }
    // Whether some column is of another type than text.
    bool hasTypes() const;

    // {"Precio": {"type": "number"}, "Fecha compra": {"type": "date", "required": false},
    //  "Estado": {"type": "list", "options": ["Nuevo", "Usado"]}}, in `order`
    // (the catalog's columns); columns not in it are left out.
    json::Object toJson(const QStringList& order) const;
    // Tolerant: entries that are not objects, unknown types and bad members
    // are read as the defaults.
    static ColumnSettings fromJson(const json::Object& map);
    // The backend's check of what a client sends: the Spanish reason it is
    // refused, or none.
    static std::optional<QString> validate(const json::Value& value);

    bool operator==(const ColumnSettings& o) const { return _settings == o._settings; }

private:
    QHash<QString, ColumnSetting> _settings;
};

// ---------------------------------------------------------------- values

// Where a text comes from, for the one form both ways of writing share: a
// single point before three digits ("1.234", "100.000") groups thousands in
// what users type and see, and is the decimal mark in what is stored.
enum class Form { stored, entered };

// A number written the Spanish way ("1.234,5", "12,50", "-3") or the
// canonical way ("1234.5", "1e3"), white space around it allowed. One comma
// is the decimal mark; one point is the decimal mark unless a comma follows
// it (but see Form); points (or spaces) between groups of three digits group
// thousands. Reads without allocating: sorting reads every cell of a column.
std::optional<double> readNumber(QStringView text, Form form = Form::stored);
// The canonical text of a number computed, not written: the shortest that
// reads back the same ("1234.5", "12.5", "-3", "1e+21"). Written numbers
// keep their fraction digits (see toCanonical).
QString canonicalNumber(double value);
// A canonical number shown the Spanish way: "1.234,5", "12,50" (grouped
// thousands, decimal comma, the fraction digits as stored); other texts
// unchanged.
QString spanishNumber(QStringView canonical);

// The value turned into its canonical form for the column: the empty text
// for a blank, none when it does not convert (a bad number or date, a
// choice that is not among the options). Spanish and canonical forms are
// both read; `form` settles "1.234". A number keeps the zeros that end
// the fraction it was written with ("12,50" → "12.50", "-3,00" → "-3.00"),
// and is otherwise the shortest form of its value (canonicalNumber), as is
// one written with an exponent ("1e3" → "1000").
std::optional<QString> toCanonical(const ColumnSetting& setting, QStringView value, Form form);
// A stored value as users see it; a value that is not in the canonical form
// is shown as it is.
QString displayText(ColumnType type, const QString& value);
// What a screen reader says of a value ("3 de 5" for a rating).
QString accessibleText(ColumnType type, const QString& value);

// The reason a value entered in the row editor is refused, or none: the
// column is required and blank, or the value does not convert (read as
// entered).
std::optional<QString> valueError(const QString& column, const ColumnSetting& setting, const QString& value);

// One value that did not convert when a column's type changes.
struct Unconverted {
    qsizetype row = 0; // index among the values given
    QString value;
};
// The values converted to the new type (blank where they do not convert),
// and the list of those that did not. Text values are read as users wrote
// them (Form::entered).
struct Conversion {
    QStringList values;
    QList<Unconverted> failed;
};
Conversion convertValues(const ColumnSetting& to, const QStringList& values);

// The type that fits every non-blank value of a column (number, date, yes/no),
// text when none does or all are blank: what an import proposes.
ColumnType guessType(const QStringList& values);

// ---------------------------------------------------------------- search

// The text folded for searching: lower case, accents and other marks
// removed ("Sábato" → "sabato", "Núñez" → "nunez").
QString searchKey(QStringView text);
// The same; a text that needs no folding is given back shared, not copied
// (sorting folds every cell of a column).
QString searchKey(const QString& text);
// Whether `text` holds `foldedQuery` (a searchKey) once folded.
bool matchesSearch(QStringView text, const QString& foldedQuery);

} // namespace columns
