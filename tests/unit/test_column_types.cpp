/*
 * Checks how column values are read, stored, shown, guessed and searched, mostly by running tables
 * of cases through the functions of ColumnTypes.h. A typed text goes through toCanonical into one
 * stored spelling, and displayText turns that back into what users see; the tests also run both
 * results back in to prove that nothing shifts on a second pass. Form tells the reader whether a
 * text was typed by a user or comes from storage, which matters because "1.234" means 1234 in the
 * first case and 1.234 in the second. The last tests cover the per-column settings, their JSON
 * form and the stricter check that refuses badly shaped JSON.
 */
#include "ColumnTypes.h"

#include <gtest/gtest.h>

using namespace columns;

namespace {

struct NumberCase {
    const char* text;
    // std::nullopt means the text must be refused, which is not the same as reading as zero: "0"
    // expects 0, while "" and "-" expect no value.
    std::optional<double> expected;
};

// Spanish and canonical forms both read; anything ambiguous in another way is not a number.
const NumberCase kNumbers[] = {
    {"12,50", 12.5},
    {"1.234,5", 1234.5},
    {"1234.5", 1234.5},
    {"1234,5", 1234.5},
    {"-3", -3},
    {"+7", 7},
    {"−2,5", -2.5}, // the minus sign U+2212
    {"  42  ", 42},
    {"1.234.567", 1234567},
    {"1.234.567,89", 1234567.89},
    {"1 234,5", 1234.5},
    {"1\u00a0234\u00a0567", 1234567},
    {",5", 0.5},
    {"5,", 5},
    {"1.234", 1.234}, // one point is the canonical decimal mark (see the entered form below)
    {"1e3", 1000},
    {"2.5E-2", 0.025},
    {"0", 0},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"abc", std::nullopt},
    {"12a", std::nullopt},
    {"1,2,3", std::nullopt},
    {"1.23.4", std::nullopt},    // groups of three only
    {"12.34,5", std::nullopt},   // the same
    {"1,234.5", std::nullopt},   // English grouping
    {"1.234,5e3", std::nullopt}, // no exponent after a comma
    {"1 23", std::nullopt},
    {".", std::nullopt},
    {"-", std::nullopt},
    {"e5", std::nullopt},
    {"1e", std::nullopt},
    {"inf", std::nullopt},
    {"nan", std::nullopt},
    {"0x10", std::nullopt},
    {"1e999", std::nullopt},
    {"9,50 €", std::nullopt},
};

// The two forms part ways only where one point stands before exactly three digits with a plausible
// group in front. "100.000" is 100 stored and 100000 entered, but "0.500" stays 0.5 because a
// group cannot start with a lone zero, "1234.567" has four digits in front, and "1.234e2" carries
// an exponent, so these read alike in both forms.
TEST(ColumnTypes, ASinglePointBeforeThreeDigitsGroupsThousandsOnlyInWhatUsersType) {
    const struct {
        const char* text;
        double stored;
        double entered;
    } cases[] = {
        {"1.234", 1.234, 1234},           {"100.000", 100, 100000},
        {"-12.500", -12.5, -12500},       {"0.500", 0.5, 0.5},
        {"1234.5", 1234.5, 1234.5},       {"1.5", 1.5, 1.5},
        {"1234.567", 1234.567, 1234.567}, {"1.234e2", 123.4, 123.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The optional is dereferenced without a test, so this table may only hold texts that read
        // as numbers in both forms. Texts to be refused belong in kNumbers.
        EXPECT_DOUBLE_EQ(*readNumber(QString::fromUtf8(c.text), Form::stored), c.stored);
        EXPECT_DOUBLE_EQ(*readNumber(QString::fromUtf8(c.text), Form::entered), c.entered);
    }
}

TEST(ColumnTypes, ReadsNumbersTheSpanishAndTheCanonicalWay) {
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(c.text);
        // No form is given here, and the table expects 1.234 for "1.234", so the default has to
        // agree with Form::stored. Changing that default would turn stored decimals into
        // thousands.
        const auto v = readNumber(QString::fromUtf8(c.text));
        // Compared before either optional is dereferenced. Being an ASSERT, a mismatch ends the
        // whole test, so the rows after the failing one are not tried in that run.
        ASSERT_EQ(v.has_value(), c.expected.has_value());
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.expected);
        }
    }
}

// One row follows a value through its whole life: what is typed, what is stored and what is shown.
// A row that does not convert has nullptr in both canonical and shown, and an empty canonical text
// means a blank, which does convert.
struct ConversionCase {
    ColumnType type;
    const char* input;
    const char* canonical; // nullptr: does not convert
    const char* shown;     // the canonical value as users see it
};

// For numbers the stored text keeps the written precision: "1.234,50" is stored as "1234.50" and
// shown as "1.234,50" again. That holds only while a double can carry the digits; beyond that the
// shortest form of the value is stored, as with "0,100000000000000000001", which becomes "0.1".
const ConversionCase kConversions[] = {
    // Número: the fraction digits written are kept, zeros ending it included
    {ColumnType::number, "1.234,5", "1234.5", "1.234,5"},
    {ColumnType::number, "1234.5", "1234.5", "1.234,5"},
    {ColumnType::number, "12,50", "12.50", "12,50"},
    {ColumnType::number, "12.50", "12.50", "12,50"},
    {ColumnType::number, "1.234,50", "1234.50", "1.234,50"},
    {ColumnType::number, "1234.500", "1234.500", "1.234,500"},
    {ColumnType::number, "0,10", "0.10", "0,10"},
    {ColumnType::number, ",50", "0.50", "0,50"},
    {ColumnType::number, "007,50", "7.50", "7,50"},
    {ColumnType::number, "-3,00", "-3.00", "-3,00"},
    {ColumnType::number, "-0,00", "0.00", "0,00"},
    {ColumnType::number, "5,", "5", "5"},
    {ColumnType::number, "1.500", "1500", "1.500"}, // thousands, no fraction
    {ColumnType::number, "-1234567", "-1234567", "-1.234.567"},
    {ColumnType::number, "999", "999", "999"},
    {ColumnType::number, "0,1", "0.1", "0,1"},
    {ColumnType::number, "100000", "100000", "100.000"},
    {ColumnType::number, "1e21", "1e+21", "1e+21"},
    {ColumnType::number, "1e3", "1000", "1.000"},
    {ColumnType::number, "2.50e1", "25", "25"}, // exponent forms are the value's shortest form
    {ColumnType::number, "0,100000000000000000001", "0.1", "0,1"}, // more than a number holds
    {ColumnType::number, "1000000000000000000000,00", "1e+21", "1e+21"},
    {ColumnType::number, "  ", "", ""},
    {ColumnType::number, "doce", nullptr, nullptr},
    {ColumnType::number, "12,50 €", nullptr, nullptr},
    {ColumnType::number, "12,5,0", nullptr, nullptr},
    // Fecha
    {ColumnType::date, "31/12/2026", "2026-12-31", "31/12/2026"},
    {ColumnType::date, "1/2/2026", "2026-02-01", "01/02/2026"},
    {ColumnType::date, "1-2-26", "2026-02-01", "01/02/2026"},
    {ColumnType::date, "5.6.85", "1985-06-05", "05/06/1985"},
    {ColumnType::date, "2026-12-31", "2026-12-31", "31/12/2026"},
    {ColumnType::date, "2026-12-31T10:00:00Z", "2026-12-31", "31/12/2026"},
    {ColumnType::date, "", "", ""},
    {ColumnType::date, "31/02/2026", nullptr, nullptr},
    {ColumnType::date, "2026-13-01", nullptr, nullptr},
    {ColumnType::date, "31/12/226", nullptr, nullptr},
    {ColumnType::date, "mañana", nullptr, nullptr},
    // Sí/No
    {ColumnType::boolean, "Sí", "true", "Sí"},
    {ColumnType::boolean, "si", "true", "Sí"},
    {ColumnType::boolean, "X", "true", "Sí"},
    {ColumnType::boolean, "true", "true", "Sí"},
    {ColumnType::boolean, "1", "true", "Sí"},
    {ColumnType::boolean, "NO", "false", "No"},
    {ColumnType::boolean, "falso", "false", "No"},
    {ColumnType::boolean, "0", "false", "No"},
    {ColumnType::boolean, " ", "", ""},
    {ColumnType::boolean, "quizá", nullptr, nullptr},
    // Enlace
    {ColumnType::link, "https://ejemplo.es/a?b=1", "https://ejemplo.es/a?b=1", "https://ejemplo.es/a?b=1"},
    {ColumnType::link, "www.ejemplo.es", "https://www.ejemplo.es", "https://www.ejemplo.es"},
    {ColumnType::link, "mailto:ana@ejemplo.es", "mailto:ana@ejemplo.es", "mailto:ana@ejemplo.es"},
    {ColumnType::link, "", "", ""},
    {ColumnType::link, "javascript:alert(1)", nullptr, nullptr},
    {ColumnType::link, "file:///etc/passwd", nullptr, nullptr},
    {ColumnType::link, "https://", nullptr, nullptr},
    {ColumnType::link, "no es un enlace", nullptr, nullptr},
    // Valoración
    {ColumnType::rating, "3", "3", "★★★☆☆"},
    {ColumnType::rating, "4/5", "4", "★★★★☆"},
    {ColumnType::rating, "★★☆☆☆", "2", "★★☆☆☆"},
    {ColumnType::rating, "0", "0", "☆☆☆☆☆"},
    {ColumnType::rating, "5,0", "5", "★★★★★"},
    {ColumnType::rating, "", "", ""},
    {ColumnType::rating, "6", nullptr, nullptr},
    {ColumnType::rating, "2,5", nullptr, nullptr},
    {ColumnType::rating, "-1", nullptr, nullptr},
    // Texto: kept as written
    {ColumnType::text, " dune ", " dune ", " dune "},
};

// Besides comparing with the table, each converted value is fed back in twice, once as stored text
// and once as shown text. Opening and saving a cell without touching it must therefore leave its
// stored text as it was.
TEST(ColumnTypes, ConvertsEachTypeToItsCanonicalFormAndShowsItTheSpanishWay) {
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(
            QStringLiteral("%1: «%2»").arg(typeKey(c.type), QString::fromUtf8(c.input)).toStdString());
        ColumnSetting setting;
        setting.type = c.type;
        // The inputs are read as typed text, which is why "1.500" becomes "1500" here. With
        // Form::stored the same text would stand for one and a half.
        const auto canonical = toCanonical(setting, QString::fromUtf8(c.input), Form::entered);
        ASSERT_EQ(canonical.has_value(), c.canonical != nullptr);
        // Rows that are refused stop here, since their canonical and shown pointers are null and
        // must not reach QString::fromUtf8 as expected texts.
        if (!canonical) continue;
        EXPECT_EQ(*canonical, QString::fromUtf8(c.canonical));
        EXPECT_EQ(displayText(c.type, *canonical), QString::fromUtf8(c.shown));
        // The canonical form converts to itself, and so does what users see.
        EXPECT_EQ(toCanonical(setting, *canonical, Form::stored), canonical);
        // The shown text has to go back in as entered: 100000 is shown as "100.000", which gives
        // 100000 again in this form but 100 in the stored one.
        EXPECT_EQ(toCanonical(setting, displayText(c.type, *canonical), Form::entered), canonical);
        // A number stored reads back as the number written.
        if (c.type == ColumnType::number) {
            // Compares values, not spellings, so "-0,00" passes with "0.00" because negative zero
            // equals zero. For a blank input both sides are empty optionals and compare equal too.
            EXPECT_EQ(readNumber(*canonical), readNumber(QString::fromUtf8(c.input), Form::entered));
        }
    }
}

// A typed value is matched without regard to case or accents, but the option's own spelling is
// what gets stored, so "reparacion" and "Reparación" cannot end up as two different values in one
// column.
TEST(ColumnTypes, ListValuesAreOneOfTheOptionsWrittenAsTheOptionIs) {
    ColumnSetting setting;
    setting.type = ColumnType::list;
    setting.options = {QStringLiteral("Nuevo"), QStringLiteral("Usado"), QStringLiteral("Reparación")};
    EXPECT_EQ(toCanonical(setting, u"usado", Form::entered), QStringLiteral("Usado"));
    EXPECT_EQ(toCanonical(setting, u"reparacion", Form::entered), QStringLiteral("Reparación"));
    // The expected result is an optional that holds an empty text, not std::nullopt: a blank
    // converts, whereas "Roto" in the next check is refused.
    EXPECT_EQ(toCanonical(setting, u"", Form::entered), QString());
    EXPECT_EQ(toCanonical(setting, u"Roto", Form::entered), std::nullopt);
    // With no options there is nothing to match against, so the same word that was refused above
    // is now accepted, with the blanks around it trimmed.
    setting.options.clear();
    EXPECT_EQ(toCanonical(setting, u" Roto ", Form::entered),
              QStringLiteral("Roto")); // no options yet: any text
}

// displayText hands back text it cannot interpret instead of failing or blanking it, so an odd
// value already in storage remains visible. A rating of 7 lies beyond the five stars and is
// treated the same way.
TEST(ColumnTypes, StoredValuesNotInTheCanonicalFormAreShownAsTheyAre) {
    EXPECT_EQ(displayText(ColumnType::number, QStringLiteral("12,50 €")), QStringLiteral("12,50 €"));
    EXPECT_EQ(displayText(ColumnType::date, QStringLiteral("ayer")), QStringLiteral("ayer"));
    EXPECT_EQ(displayText(ColumnType::boolean, QStringLiteral("quizá")), QStringLiteral("quizá"));
    EXPECT_EQ(displayText(ColumnType::rating, QStringLiteral("7")), QStringLiteral("7"));
    // The accessible form says the rating in words, "3 de 5", where displayText would give a row
    // of stars.
    EXPECT_EQ(accessibleText(ColumnType::rating, QStringLiteral("3")), QStringLiteral("3 de 5"));
}

TEST(ColumnTypes, RequiredColumnsRefuseBlanksAndTypedOnesBadValues) {
    // Left at its defaults, which are text and required. The first check below relies on both, so
    // a change of default shows up here.
    ColumnSetting required;
    ColumnSetting optionalDate;
    optionalDate.type = ColumnType::date;
    optionalDate.required = false;
    EXPECT_EQ(valueError(QStringLiteral("Título"), required, QStringLiteral("  ")),
              QStringLiteral("Título es requerido"));
    // An optional column accepts a blank before its type is looked at; otherwise an empty date
    // would be reported as a bad one.
    EXPECT_EQ(valueError(QStringLiteral("Fecha compra"), optionalDate, QString()), std::nullopt);
    EXPECT_EQ(valueError(QStringLiteral("Fecha compra"), optionalDate, QStringLiteral("31/12/2026")),
              std::nullopt);
    EXPECT_EQ(valueError(QStringLiteral("Fecha compra"), optionalDate, QStringLiteral("31/13/2026")),
              QStringLiteral("Fecha compra debe ser una fecha como 31/12/2026"));
}

TEST(ColumnTypes, ChangingATypeListsTheValuesThatDoNotConvert) {
    ColumnSetting number;
    number.type = ColumnType::number;
    // One value out for each value in, so positions still match the rows. "gratis" leaves an empty
    // text at index 2 and is reported in failed with that zero-based row and its original text;
    // the blank at index 1 is no failure.
    const Conversion c = convertValues(
        number, {QStringLiteral("9,50"), QString(), QStringLiteral("gratis"), QStringLiteral("1.200")});
    // "1.200" becomes "1200", which shows that values are converted as users type them, with the
    // point grouping thousands.
    EXPECT_EQ(c.values, (QStringList{"9.50", "", "", "1200"}));
    ASSERT_EQ(c.failed.size(), 1);
    EXPECT_EQ(c.failed[0].row, 2);
    EXPECT_EQ(c.failed[0].value, QStringLiteral("gratis"));
}

// Blanks do not count for or against a type, but a column of nothing but blanks is text. One value
// that does not fit, such as "doce" beside "12", is enough to fall back to text.
TEST(ColumnTypes, GuessesTheTypeOfImportedColumns) {
    struct Case {
        QStringList values;
        ColumnType expected;
    };
    // Some texts fit more than one type, so the order of preference matters: "1" and "0" convert
    // to yes and no, yet a column of them is a number. Digit strings that would lose something as
    // numbers, like "08001" with its leading zero, stay text.
    const Case cases[] = {
        {{"12,50", "7.25", "", "1.234,5"}, ColumnType::number},
        {{"31/12/2026", "2026-01-05"}, ColumnType::date},
        {{"Sí", "no", ""}, ColumnType::boolean},
        {{"1", "0", "1"}, ColumnType::number},
        {{"x", "y"}, ColumnType::text}, // letters are not yes and no
        {{"VERDADERO", "FALSO"}, ColumnType::boolean},
        {{"08001", "28080"}, ColumnType::text},    // postal codes keep their zeros
        {{"34600111222333444"}, ColumnType::text}, // long digit runs are codes
        {{"12", "doce"}, ColumnType::text},
        {{"", "  "}, ColumnType::text},
        {{"2026", "1999"}, ColumnType::number},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.join(QStringLiteral(" | ")).toStdString());
        EXPECT_EQ(guessType(c.values), c.expected);
    }
}

TEST(ColumnTypes, SearchIgnoresCaseAndAccents) {
    struct Case {
        const char* text;
        const char* query;
        bool matches;
    };
    const Case cases[] = {
        {"Ernesto Sábato", "sabato", true},
        {"Ernesto Sábato", "SÁBATO", true},
        {"Núñez", "nunez", true},
        {"Ñandú", "ñandu", true},
        {"Camión", "camion", true},
        {"Sabato", "sábato", true},
        {"Ça va", "ca va", true},
        {"El túnel", "tunel", true},
        {"Dune", "duna", false},
        {"", "a", false},
        {"cualquiera", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.query);
        // The query is folded once by searchKey and handed over in that form; matchesSearch deals
        // with the text itself. An accent on either side is ignored, so "sábato" also finds
        // "Sabato", and an empty key matches any of these texts.
        EXPECT_EQ(matchesSearch(QString::fromUtf8(c.text), searchKey(QString::fromUtf8(c.query))), c.matches);
    }
}

TEST(ColumnTypes, SettingsAreWrittenOnlyForColumnsThatAreNotRequiredText) {
    ColumnSettings settings;
    EXPECT_TRUE(settings.toJson({"A"}).isEmpty());
    // Setting a column to the default leaves no entry behind, so isEmpty still holds and default
    // columns add nothing to the JSON.
    settings.set(QStringLiteral("A"), ColumnSetting{});
    EXPECT_TRUE(settings.isEmpty());
    ColumnSetting price;
    price.type = ColumnType::number;
    ColumnSetting bought;
    bought.type = ColumnType::date;
    bought.required = false;
    ColumnSetting state;
    state.type = ColumnType::list;
    state.options = {QStringLiteral("Nuevo"), QStringLiteral("Usado")};
    settings.set(QStringLiteral("Precio"), price);
    settings.set(QStringLiteral("Fecha compra"), bought);
    settings.set(QStringLiteral("Estado"), state);
    // The names given here decide the order of the JSON members: Estado comes out first although
    // Precio was set first. "Título" has no setting of its own and is left out.
    const QStringList order = {"Título", "Estado", "Precio", "Fecha compra"};
    EXPECT_EQ(
        json::serialize(json::Value(settings.toJson(order))),
        QByteArray(R"({"Estado":{"type":"list","options":["Nuevo","Usado"]},"Precio":{"type":"number"},)"
                   R"("Fecha compra":{"type":"date","required":false}})"));
    EXPECT_EQ(ColumnSettings::fromJson(settings.toJson(order)), settings);
    // The setting moves to the new name, and the old name then answers with the default type, as a
    // column without a setting does.
    settings.rename(QStringLiteral("Precio"), QStringLiteral("PVP"));
    EXPECT_EQ(settings.typeOf(QStringLiteral("PVP")), ColumnType::number);
    EXPECT_EQ(settings.typeOf(QStringLiteral("Precio")), ColumnType::text);
}

// Reading and validating follow opposite rules on purpose: fromJson drops what it cannot use and
// carries on with defaults, while validate returns an error for a wrong shape.
TEST(ColumnTypes, TheReaderToleratesWhatItDoesNotKnowAndTheServerCheckRefusesBadShapes) {
    const json::Object read =
        json::parse(
            R"({"A":{"type":"hologram"},"B":3,"C":{"type":"rating","required":"no","options":[1,"x"]}})")
            .toObject();
    const ColumnSettings settings = ColumnSettings::fromJson(read);
    EXPECT_EQ(settings.of(QStringLiteral("A")), ColumnSetting{});
    EXPECT_EQ(settings.of(QStringLiteral("C")).type, ColumnType::rating);
    // "no" is a string and not a JSON boolean, so it is ignored and the default of required
    // stands.
    EXPECT_TRUE(settings.of(QStringLiteral("C")).required);
    EXPECT_EQ(settings.of(QStringLiteral("C")).options, QStringList{"x"});

    EXPECT_EQ(ColumnSettings::validate(json::parse(R"({"A":{"type":"number","required":false}})")),
              std::nullopt);
    // A default-built value, with no settings in it, passes the check, so settings may be absent
    // altogether.
    EXPECT_EQ(ColumnSettings::validate(json::Value()), std::nullopt);
    // Each text breaks one level of the shape: the whole not an object, a column not an object,
    // then a wrong kind for type, required and options, and last an option that is not a string.
    for (const char* bad : {R"([1])", R"({"A":3})", R"({"A":{"type":5}})", R"({"A":{"required":"no"}})",
                            R"({"A":{"options":"x"}})", R"({"A":{"options":[1]}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(ColumnSettings::validate(json::parse(bad)).has_value());
    }
}

} // namespace
