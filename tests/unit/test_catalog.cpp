/*
 * Checks how catalog documents in JSON become Catalog objects and how these are written back,
 * covering older key spellings, damaged rows, duplicates and column settings. Reading starts in
 * Catalog::fromJson, which goes on to rows and their files, and toJson with json::serialize leads
 * back to bytes that are compared exactly. Two shortcuts, rows read one at a time and a single
 * cell taken from a row's text, are held to the result of the whole read. Log messages count as
 * part of the behaviour, so a Log::Capture is created before the call whose lines are checked.
 */
#include "Fixtures.h"
#include "models/Catalog.h"
#include "utils/AppError.h"
#include "utils/Log.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(CatalogTest, ReadsLegacyDocument) {
    Log::Capture log;
    // Taken before the read, so a date filled in with the current time can be told from one that
    // came out of the document.
    const DateTime before = DateTime::now();
    const Catalog c = Catalog::fromJson(fixtureObject("records/legacy_catalog.json"));
    EXPECT_EQ(c.id, "65f0c0ffee0000000000abcd");
    EXPECT_EQ(c.name, "Herramientas");
    // The wrapped form is kept as text; the id inside is not extracted.
    EXPECT_EQ(c.userId, "ObjectId(\"65f0aaaa\")");
    EXPECT_EQ(c.columns, (QStringList{"Código", "Nombre", "Precio"}));
    // The rows are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(c.rows.size(), 2); // a text element and a row with a bad file list are skipped
    EXPECT_TRUE(log.contains("⚠️ Fila no es un Map, es: String"));
    EXPECT_TRUE(log.contains("⚠️ Error parseando fila: "));
    EXPECT_TRUE(log.contains("📋 Catalog.fromJson - Total de filas únicas procesadas: 2"));

    const CatalogRow& r1 = c.rows[0];
    EXPECT_EQ(r1.id, "r1");
    // Cells are held as text whatever their JSON type: this one reads "12.5", and in the second
    // row a null becomes "null" and a list becomes "[1, 2]".
    EXPECT_EQ(r1.data.value(u"Precio"), "12.5");
    EXPECT_EQ(r1.files.image, QString("img/martillo.jpg"));
    EXPECT_EQ(r1.files.images, (QStringList{"img/a.jpg", "img/b.jpg"}));
    // Titles keep their order and are turned into text, as "7" shows. A title may belong to a path
    // that is not among the row's images, such as img/c.jpg.
    EXPECT_EQ(r1.files.fileTitles, (OrderedStringMap{{"img/a.jpg", "Vista A"}, {"img/c.jpg", "7"}}));
    EXPECT_EQ(r1.createdAt.toIso8601(), "2023-03-05T09:07:01.123Z");

    const CatalogRow& r2 = c.rows[1];
    EXPECT_EQ(r2.data.value(u"Nombre"), "null");
    EXPECT_EQ(r2.data.value(u"Precio"), "[1, 2]");
    EXPECT_EQ(r2.files.documents, QStringList{"doc/manual.pdf"});
    EXPECT_FALSE(r2.originalId.has_value());

    ASSERT_TRUE(c.legacyRows.has_value());
    // The older form of the rows is kept beside the parsed ones, under the keys "0" and "1".
    EXPECT_EQ(c.legacyRows->keys(), (QStringList{"0", "1"}));
    EXPECT_EQ(c.miniatura, QString("img/portada.jpg"));
    EXPECT_EQ(c.createdAt.toIso8601(), "2023-03-01T08:00:00.000Z");
    // A numeric "$date" gives no date here: the time of reading is used.
    EXPECT_FALSE(c.updatedAt.isBefore(before));
    // The substituted time is local, unlike the dates read from the document above, which print
    // with a Z.
    EXPECT_FALSE(c.updatedAt.isUtc());
}

TEST(CatalogTest, ReadsRestDocument) {
    const Catalog c = Catalog::fromJson(fixtureObject("records/rest_catalog.json"));
    EXPECT_EQ(c.id, "c-42");
    EXPECT_EQ(c.userId, "u-7");
    EXPECT_EQ(c.columns, (QStringList{"Artista", "Álbum"}));
    ASSERT_EQ(c.rows.size(), 1);
    EXPECT_EQ(c.rows[0].originalId, QString("1700000000001"));
    EXPECT_EQ(c.rows[0].files.fileTitles.value(u"users/u-7/catalogs/c-42/image/x.jpg"), "Portada");
    // All six digits of the fraction survive, where the legacy document's date has three.
    EXPECT_EQ(c.rows[0].updatedAt.toIso8601(), "2024-05-06T07:08:09.123456Z");
    EXPECT_EQ(c.miniatura, QString("users/u-7/catalogs/c-42/image/cover.jpg"));
    // A catalog with its own miniatura shows that one and does not look through the rows.
    EXPECT_EQ(c.getDisplayImageUrl(), c.miniatura);
}

TEST(CatalogTest, KeyPrecedenceEdgeCases) {
    // The presence of a key decides, not its content. If the reader fell through to "rows" on an
    // empty list, there would be one row here.
    const Catalog a = Catalog::fromJson(obj(R"({"Rows": [], "rows": [{"_id": "x"}]})"));
    EXPECT_TRUE(a.rows.isEmpty()); // "Rows" wins even when empty
    EXPECT_EQ(a.name, "Sin nombre");

    // "Headers" comes first although it holds a string. The string is not split at the comma and
    // "columns" is not tried, so no columns are read.
    const Catalog b = Catalog::fromJson(obj(R"({"Headers": "A,B", "columns": ["A", "B"], "rows": []})"));
    EXPECT_TRUE(b.columns.isEmpty());

    // An empty "Miniatura" still hides "imagenUrl", and the empty text is then read as no value.
    const Catalog c = Catalog::fromJson(obj(R"({"Miniatura": "", "imagenUrl": "img/x.jpg", "rows": []})"));
    EXPECT_FALSE(c.miniatura.has_value());

    Log::Capture log;
    // Missing rows are tolerated with a warning and an empty list. Rows of the wrong type, in the
    // next test, make the read throw.
    const Catalog d = Catalog::fromJson(obj(R"({"name": "sin filas"})"));
    EXPECT_TRUE(d.rows.isEmpty());
    EXPECT_TRUE(log.contains("⚠️ Catalog.fromJson - No se encontraron filas (Rows/rows no presentes)"));
}

TEST(CatalogTest, RowsThatAreNotAListFailTheRead) {
    Log::Capture log;
    // An object in place of the list is refused with an AppError rather than read as an empty
    // catalog.
    EXPECT_THROW(Catalog::fromJson(obj(R"({"name": "x", "rows": {"a": 1}})")), AppError);
    EXPECT_TRUE(log.contains("❌ Error en Catalog.fromJson: "));
    EXPECT_TRUE(log.contains("   JSON keys disponibles: [name, rows]"));
    // The document is logged without quotes around keys and texts. The closing dots appear even
    // though this one has 23 characters, far fewer than 500.
    EXPECT_TRUE(log.contains("   Documento completo (primeros 500 chars): {name: x, rows: {a: 1}}..."));
}

// One case of two rows sharing the id "a" with a row "b" between them, so the test sees both which
// "a" is kept and where it ends up.
struct DuplicateCase {
    const char* name;
    // Just the JSON list; the tests that use the table put the surrounding object around it.
    const char* rows;
    const char* keptMarker; // Data.v of the row kept
    // An empty text means that no line is checked, not that nothing is logged.
    const char* logLine;    // expected log fragment, or ""
};

// Files are weighed before dates: a row with files beats one without. When both or neither have
// files, the later UpdatedAt wins, and equal times keep the row that came first.
const DuplicateCase kDuplicates[] = {
    {"existing has files, new has none: keep existing",
     R"([{"_id":"a","Data":{"v":"first"},"Files":{"Images":["i.jpg"]}},{"_id":"b","Data":{"v":"other"}},
         {"_id":"a","Data":{"v":"second"},"Files":{}}])",
     "first", "⏭️  Manteniendo fila existente (ID: a): la existente tiene archivos"},
    {"existing without files, new with files: replace",
     R"([{"_id":"a","Data":{"v":"first"},"Files":{}},{"_id":"b","Data":{"v":"other"}},
         {"_id":"a","Data":{"v":"second"},"Files":{"Documents":["d.pdf"]}}])",
     "second", "🔄 Reemplazando fila duplicada (ID: a): la nueva tiene archivos"},
    {"neither has files, newer wins",
     R"([{"_id":"a","Data":{"v":"first"},"UpdatedAt":"2024-01-01T00:00:00Z"},{"_id":"b","Data":{"v":"other"}},
         {"_id":"a","Data":{"v":"second"},"UpdatedAt":"2024-01-02T00:00:00Z"}])",
     "second", "🔄 Reemplazando fila duplicada (ID: a): la nueva es más reciente"},
    {"neither has files, equal times keep the first",
     R"([{"_id":"a","Data":{"v":"first"},"UpdatedAt":"2024-01-01T00:00:00Z"},{"_id":"b","Data":{"v":"other"}},
         {"_id":"a","Data":{"v":"second"},"UpdatedAt":"2024-01-01T00:00:00Z"}])",
     "first", ""},
    {"both have files, older loses",
     R"([{"_id":"a","Data":{"v":"first"},"Files":{"Images":["x"]},"UpdatedAt":"2024-01-05T00:00:00Z"},
         {"_id":"b","Data":{"v":"other"}},
         {"_id":"a","Data":{"v":"second"},"Files":{"Images":["y"]},"UpdatedAt":"2024-01-02T00:00:00Z"}])",
     "first", ""},
};

TEST(CatalogTest, DuplicateRowRule) {
    for (const DuplicateCase& c : kDuplicates) {
        SCOPED_TRACE(c.name);
        Log::Capture log;
        // The joined bytes are a temporary that lives until the end of this full expression, so
        // the pointer from constData() stays valid while obj reads it.
        const Catalog cat = Catalog::fromJson(obj((QByteArray(R"({"rows":)") + c.rows + "}").constData()));
        ASSERT_EQ(cat.rows.size(), 2);
        EXPECT_EQ(cat.rows[0].id, "a"); // the kept row stays at the first place
        // In the replacing cases this is "second" at index 0: the newer row takes over the older
        // one's place instead of moving behind "b".
        EXPECT_EQ(cat.rows[0].data.value(u"v"), QString::fromUtf8(c.keptMarker));
        EXPECT_EQ(cat.rows[1].id, "b");
        // True when the text has a first character, so the cases with "" skip the check.
        if (*c.logLine) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine)));
        }
    }
}

// Builds the catalog that the writing tests start from. It holds a blank title, dates of different
// precision and one without a zone, each of which has its own form in the output.
Catalog sampleCatalog() {
    Catalog c;
    c.id = "c1";
    c.name = "Nombre";
    c.description = "Desc";
    c.userId = "u1";
    c.columns = {"A", "B"};
    CatalogRow r;
    r.id = "r1";
    r.originalId = "r1";
    r.data.insert("A", "1");
    r.data.insert("B", "dos");
    r.files.image = "img/x.jpg";
    r.files.images = {"img/y.jpg"};
    r.files.multimediaFiles = {"https://video/1"};
    r.files.fileTitles.insert("img/y.jpg", "Y");
    // A title of two spaces is dropped on writing, so this catalog does not come back equal unless
    // the title is removed first.
    r.files.fileTitles.insert("img/z.jpg", "  ");
    r.createdAt = *DateTime::parse(u"2024-05-06T07:08:09.123456Z");
    // Three digits and no zone, so it must be written without a Z, in contrast to the line above.
    r.updatedAt = *DateTime::parse(u"2024-05-06T07:08:09.123");
    c.rows = {r};
    c.miniatura = "img/m.jpg";
    c.createdAt = *DateTime::parse(u"2024-05-01T00:00:00Z");
    c.updatedAt = *DateTime::parse(u"2024-05-02T00:00:00Z");
    return c;
}

TEST(CatalogTest, WriterOutputIsFixed) {
    Log::Capture log;
    // Compares bytes, so the order and spelling of the keys count. Empty lists are written, as
    // "Documents":[] shows, while the unset single document and multimedia entries are left out.
    // Dates in whole seconds gain ".000", and a six-digit fraction keeps its digits.
    EXPECT_EQ(
        json::serialize(json::Value(sampleCatalog().toJson())),
        QByteArray(R"({"_id":"c1","name":"Nombre","description":"Desc","userId":"u1","columns":["A","B"],)"
                   R"("rows":[{"_id":"r1","originalId":"r1","Data":{"A":"1","B":"dos"},)"
                   R"("Files":{"Image":"img/x.jpg","Images":["img/y.jpg"],"Documents":[],)"
                   R"("MultimediaFiles":["https://video/1"],"FileTitles":{"img/y.jpg":"Y"}},)"
                   R"("CreatedAt":"2024-05-06T07:08:09.123456Z","UpdatedAt":"2024-05-06T07:08:09.123"}],)"
                   R"("Miniatura":"img/m.jpg","createdAt":"2024-05-01T00:00:00.000Z",)"
                   R"("updatedAt":"2024-05-02T00:00:00.000Z"})"));
    EXPECT_TRUE(log.contains("   ✅ Guardando título: \"img/y.jpg\" = \"Y\""));
    EXPECT_TRUE(log.contains("   ⚠️ Omitiendo título vacío o inválido: \"img/z.jpg\" = \"  \""));
    // Two titles go in and one is counted, because the blank one is left out.
    EXPECT_TRUE(log.contains("📝 RowFiles.toJson - Total de títulos a guardar: 1"));
}

TEST(CatalogTest, WriteThenReadIsEqual) {
    Catalog c = sampleCatalog();
    c.rows[0].files.fileTitles = OrderedStringMap{{"img/y.jpg", "Y"}}; // no blank titles
    // Set so that the round trip covers the older form of the rows too.
    c.legacyRows = obj(R"({"0": {"A": "x"}})");
    // Goes through real text rather than passing the JSON object straight back, so escaping and
    // parsing are part of the test.
    const Catalog back = Catalog::fromJson(json::parse(json::serialize(json::Value(c.toJson()))).toObject());
    EXPECT_EQ(back, c);
    Catalog changed = back;
    // A single changed cell must make the catalogs unequal; otherwise the equality above would
    // prove little.
    changed.rows[0].data.insert("A", "2");
    EXPECT_NE(changed, c);
}

TEST(CatalogTest, ColumnSettingsFollowTheColumnsAndAreWrittenOnlyWhenSomeAreNotRequiredText) {
    Log::Capture log;
    Catalog c = sampleCatalog();
    // The output before any setting is made, as the reference for the default settings.
    const QByteArray plain = json::serialize(json::Value(c.toJson()));
    // Settings that are the defaults change nothing in the document.
    c.columnSettings.set(QStringLiteral("A"), columns::ColumnSetting{});
    EXPECT_EQ(json::serialize(json::Value(c.toJson())), plain);

    columns::ColumnSetting number;
    number.type = columns::ColumnType::number;
    number.required = false;
    c.columnSettings.set(QStringLiteral("B"), number);
    c.columnSettings.set(QStringLiteral("Gone"), number); // a column no longer in the catalog is not written
    const QByteArray typed = json::serialize(json::Value(c.toJson()));
    // Only "B" is listed: "A" has default settings and "Gone" is not a column. The fragment also
    // fixes the place of "columnTypes" between "columns" and "rows".
    EXPECT_TRUE(typed.contains(
        R"("columns":["A","B"],"columnTypes":{"B":{"type":"number","required":false}},"rows":)"))
        << typed.constData();
    const Catalog back = Catalog::fromJson(json::parse(typed).toObject());
    EXPECT_EQ(back.columnSettings.of(QStringLiteral("B")), number);
    // "A" was not written, and asking for a column without settings gives the defaults.
    EXPECT_EQ(back.columnSettings.of(QStringLiteral("A")), columns::ColumnSetting{});

    // A rename carries the column's settings.
    Catalog renamed = back;
    // Both the column list and the key of its settings have to change, or the number type would be
    // lost under the new name.
    renamed.renameColumn(QStringLiteral("B"), QStringLiteral("Precio"));
    EXPECT_EQ(renamed.columns, (QStringList{"A", "Precio"}));
    EXPECT_EQ(renamed.columnSettings.typeOf(QStringLiteral("Precio")), columns::ColumnType::number);
    EXPECT_NE(renamed, back);
}

TEST(CatalogTest, DisplayImage) {
    Catalog c = Catalog::fromJson(obj(R"({"rows": [
        {"_id": "1", "Files": {"Documents": ["d.pdf"], "MultimediaFiles": ["v.mp4"]}},
        {"_id": "2", "Files": {"Image": "", "Images": ["second.jpg", "third.jpg"]}},
        {"_id": "3", "Files": {"Image": "fourth.jpg"}}]})"));
    // Rows are searched in order. The first has a document and a video but no image, and the
    // second has an empty "Image", so the first entry of its "Images" is taken and the third row
    // is not needed.
    EXPECT_EQ(c.getFirstImageFromRows(), QString("second.jpg"));
    EXPECT_EQ(c.getDisplayImageUrl(), QString("second.jpg"));
    c.miniatura = "thumb.jpg";
    EXPECT_EQ(c.getDisplayImageUrl(), QString("thumb.jpg"));
    // Without a thumbnail or rows the result is no value, not an empty text.
    EXPECT_FALSE(Catalog::fromJson(obj(R"({"rows": []})")).getDisplayImageUrl().has_value());
}

TEST(CatalogTest, RowFilesReading) {
    Log::Capture log;
    // Each pair of spellings is settled by the first key alone: once it holds a value, even a
    // useless one, the second spelling is not used.
    const RowFiles f = RowFiles::fromJson(obj(R"({"FileTitles": ["x"], "fileTitles": {"a": "b"},
        "Document": "  ", "document": "ignored", "Multimedia": " v.mp4 "})"));
    EXPECT_TRUE(f.fileTitles.isEmpty()); // "FileTitles" of the wrong type wins and reads nothing
    EXPECT_TRUE(log.contains("⚠️ RowFiles.fromJson - FileTitles no es un Map, es: List"));
    EXPECT_FALSE(f.document.has_value()); // first non-null value, trimmed empty
    EXPECT_EQ(f.multimedia, QString("v.mp4"));
    // One multimedia entry is enough to count as having files.
    EXPECT_TRUE(f.hasAnyFiles());
    EXPECT_FALSE(RowFiles::empty().hasAnyFiles());
    RowFiles titlesOnly;
    titlesOnly.fileTitles.insert("a", "b");
    // Titles only describe files, so on their own they do not count.
    EXPECT_FALSE(titlesOnly.hasAnyFiles());
}

// Dates that a row or catalog lacks are "now": set aside to compare two readings.
Catalog withoutDates(Catalog c) {
    // Works on a copy, so the caller's catalog keeps its dates. Dates that were in the document
    // are cleared along with the substituted ones.
    c.createdAt = c.updatedAt = DateTime();
    for (CatalogRow& r : c.rows)
        r.createdAt = r.updatedAt = DateTime();
    return c;
}

TEST(CatalogTest, RowsReadOneAtATimeGiveTheSameCatalog) {
    auto fixture = [](const char* name) {
        QFile f(QStringLiteral(ORQUEL_FIXTURES_DIR "/records/") + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The lists cover one catalog, two in a row, whose rows must not get mixed up, and one where
    // "rows" stands before "Rows" in the text though "Rows" has precedence. The last also has a
    // catalog without rows.
    QList<QByteArray> lists = {"[" + fixture("legacy_catalog.json") + "]",
                               "[" + fixture("rest_catalog.json") + "," + fixture("legacy_catalog.json") +
                                   "]",
                               R"([{"rows":[],"Rows":[{"_id":"r","Data":{"A":"1"}}]},{"name":"none"}])"};
    for (const DuplicateCase& c : kDuplicates)
        lists << QByteArray(R"([{"rows":)") + c.rows + "}]";
    for (const QByteArray& text : lists) {
        SCOPED_TRACE(text.left(80).constData());
        QList<Catalog> plain, oneByOne;
        QStringList plainLog, oneByOneLog;
        {
            // Each reading has a block of its own, so this capture is gone before the next one
            // starts and the two logs stay apart.
            Log::Capture log;
            const json::Value parsed = json::parse(text); // the loop must not run over a temporary
            for (const json::Value& v : parsed.toArray())
                plain << Catalog::fromJson(v.toObject());
            plainLog = log.lines();
        }
        {
            Log::Capture log;
            // Names the arrays to be held back during parsing. The same object goes to the parser
            // and then to fromJson, which takes the rows from it, so it has to outlive both.
            json::DeferredArrays rows(2, {QStringLiteral("Rows"), QStringLiteral("rows")});
            const json::Value parsed = json::parse(text, rows);
            for (const json::Value& v : parsed.toArray())
                oneByOne << Catalog::fromJson(v.toObject(), &rows);
            oneByOneLog = log.lines();
        }
        // The loop uses one index for both lists, so their sizes must match first.
        ASSERT_EQ(plain.size(), oneByOne.size());
        for (qsizetype i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(withoutDates(plain[i]), withoutDates(oneByOne[i]));
            // The written form is compared as well, which also covers the order in which things
            // are written.
            EXPECT_EQ(json::serialize(json::Value(withoutDates(plain[i]).toJson())),
                      json::serialize(json::Value(withoutDates(oneByOne[i]).toJson())));
        }
        // The messages must be the same and in the same order, so warnings about skipped or
        // duplicate rows may not depend on the way of reading.
        EXPECT_EQ(plainLog, oneByOneLog);
    }
}

TEST(CatalogTest, ReferencesSharedWithTitlesAndIds) {
    const Catalog c = Catalog::fromJson(obj(R"({"rows":[{"_id":"r1","originalId":"r1","Data":{},
        "Files":{"Image":"a.jpg","Images":["b.jpg","a.jpg"],"Documents":["d.pdf"],
                 "FileTitles":{"a.jpg":"A","d.pdf":"D"}}}]})"));
    ASSERT_EQ(c.rows.size(), 1);
    const CatalogRow& r = c.rows[0];
    // Same texts as written, each kept once in memory.
    EXPECT_EQ(r.originalId, QString("r1"));
    // Equal pointers mean that both strings share one buffer; two separate copies of "r1" would
    // pass the line above but fail here. constData() does not detach, so looking does not end the
    // sharing.
    EXPECT_EQ(r.originalId->constData(), r.id.constData());
    EXPECT_EQ(r.files.images, (QStringList{"b.jpg", "a.jpg"}));
    // Titles keep the order of the document, so key 0 is "a.jpg" and key 1 is "d.pdf". The image
    // and the second entry of the list both share the buffer of key 0.
    EXPECT_EQ(r.files.image->constData(), r.files.fileTitles.keys()[0].constData());
    EXPECT_EQ(r.files.images[1].constData(), r.files.fileTitles.keys()[0].constData());
    EXPECT_EQ(r.files.documents[0].constData(), r.files.fileTitles.keys()[1].constData());
    // Sharing must not show in the output: "a.jpg" is still written at each of its three places.
    EXPECT_EQ(json::serialize(json::Value(r.files.toJson())),
              R"({"Image":"a.jpg","Images":["b.jpg","a.jpg"],"Documents":["d.pdf"],"MultimediaFiles":[],)"
              R"("FileTitles":{"a.jpg":"A","d.pdf":"D"}})");
}

} // namespace

// cellOfJson may answer found, absent or unknown. Unknown is the way out for text it does not
// settle itself, and the whole read then has to decide. The other two answers must agree with that
// read.
TEST(CatalogRowCell, OneCellIsReadFromTheRowsTextAsTheWholeReadWouldGiveIt) {
    using Lookup = CatalogRow::CellLookup;
    // A second "Data" replaces the first instead of adding to it. With "A" in the first and only
    // "B" in the second, "A" is absent, so a lookup cannot stop at the first match.
    struct {
        const char* json;
        const char* column;
        Lookup expected;
        // Compared only when the cell is found, so it is left empty in the other cases.
        const char* value;
    } cases[] = {
        {R"({"_id":"1","Data":{"Precio":"9,50","Año":"1999"},"Files":{}})", "Año", Lookup::found, "1999"},
        {R"({"_id":"1","Data":{"Precio":"9,50"}})", "Precio", Lookup::found, "9,50"},
        {R"({"_id":"1","Data":{"Precio":""}})", "Precio", Lookup::found, ""},
        {R"( { "_id" : "1" , "Data" : { "A" : "x" , "B" : "y" } } )", "B", Lookup::found, "y"},
        // Members before the cells hold nested values and escapes.
        {R"({"_id":"1","x":{"a":[1,{"b":"}\""}]},"Data":{"A":"z"}})", "A", Lookup::found, "z"},
        {R"({"_id":"1","Data":{"A":{"n":"]"},"B":"y"}})", "B", Lookup::found, "y"},
        // A name given twice takes its last value, as the whole read takes it.
        {R"({"Data":{"A":"1","A":"2"}})", "A", Lookup::found, "2"},
        {R"({"Data":{"A":"1"},"x":1,"Data":{"B":"2"}})", "A", Lookup::absent, ""},
        {R"({"Data":{"A":"1"},"x":1,"Data":{"A":"3"}})", "A", Lookup::found, "3"},
        {R"({"_id":"1","Data":{"A":"x"}})", "B", Lookup::absent, ""},
        {R"({"_id":"1","Data":{}})", "A", Lookup::absent, ""},
        // Read whole: escapes, values not texts, another spelling, no cells, not an object.
        {R"({"Data":{"A":"a\"b"}})", "A", Lookup::unknown, ""},
        {R"({"Data":{"A\u0041":"x","A":"y"}})", "A", Lookup::unknown, ""},
        {R"({"Data":{"A":12}})", "A", Lookup::unknown, ""},
        {R"({"data":{"A":"x"}})", "A", Lookup::unknown, ""},
        {R"({"Data":"x"})", "A", Lookup::unknown, ""},
        {R"({"_id":"1"})", "A", Lookup::unknown, ""},
        {R"([{"Data":{"A":"x"}}])", "A", Lookup::unknown, ""},
        {R"({"Data":{"A":"x)", "A", Lookup::unknown, ""},
        {"", "A", Lookup::unknown, ""},
        // Texts the whole read refuses are never answered from.
        {R"({"Data":{"A":"x"}} tail)", "A", Lookup::unknown, ""},
        {R"({"x":tru,"Data":{"A":"x"}})", "A", Lookup::unknown, ""},
        {R"({"x":12abc,"Data":{"A":"x"}})", "A", Lookup::unknown, ""},
        {R"({"x":[1,},"Data":{"A":"x"}})", "A", Lookup::unknown, ""},
        {R"({"x":"\x","Data":{"A":"x"}})", "A", Lookup::unknown, ""},
        {R"({"x":01,"Data":{"A":"x"}})", "A", Lookup::unknown, ""},
        {R"({"Data":{"A":"x"},"y":{"z" 1}})", "A", Lookup::unknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        QString value;
        const Lookup got = CatalogRow::cellOfJson(QByteArrayView(c.json), QByteArrayView(c.column), value);
        EXPECT_EQ(got, c.expected);
        if (got == Lookup::found) {
            EXPECT_EQ(value, QString::fromUtf8(c.value));
        }
        // Some of these texts are not valid JSON, so there is no whole read to compare with.
        if (got == Lookup::unknown) continue;
        // What the whole read says of the same text.
        const CatalogRow row = CatalogRow::fromJson(json::parse(QByteArrayView(c.json)).toObject());
        const QString* whole = row.data.find(QString::fromUtf8(c.column));
        // find gives null for a missing cell, which has to match absent. An empty cell is
        // different: it is found, with an empty text.
        EXPECT_EQ(whole != nullptr, got == Lookup::found);
        if (whole) {
            EXPECT_EQ(*whole, value);
        }
    }
}
