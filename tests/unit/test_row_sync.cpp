// How a row's server answer is folded into a row changed here meanwhile, and
// how a queued row op is moved onto the answer to the op before it: one table
// each, rows as {"_id", "Data"} with the values that matter.
#include "services/RowSync.h"

#include <gtest/gtest.h>

namespace {

json::Object row(std::initializer_list<std::pair<const char*, const char*>> data) {
    json::Object values;
    for (const auto& [k, v] : data)
        values.append(QString::fromUtf8(k), QString::fromUtf8(v));
    json::Object o;
    o.append(QStringLiteral("_id"), QStringLiteral("7"));
    o.append(QStringLiteral("Data"), json::Value(values));
    return o;
}

QString dataOf(const json::Object& o) {
    QStringList parts;
    for (const auto& [k, v] : o.value(u"Data").toObject())
        parts << k + "=" + v.textForm();
    return parts.join("|");
}

QString dataOf(const CatalogRow& r) {
    QStringList parts;
    for (const auto& [k, v] : r.data)
        parts << k + "=" + v;
    return parts.join("|");
}

CatalogRow stored(const json::Object& o, qint64 revision) {
    CatalogRow r = CatalogRow::fromJson(o);
    r.revision = revision;
    return r;
}

TEST(RowSync, TheAnswerIsFoldedIntoTheRowAsItIsHereNow) {
    struct Case {
        const char* name;
        json::Object sent, local, answer;
        const char* expected;
    } cases[] = {
        // Nothing changed here since it was sent: the server's row, as it is.
        {"unchanged since sent", row({{"A", "1"}, {"B", "1"}}), row({{"A", "1"}, {"B", "1"}}),
         row({{"A", "1"}, {"B", "2"}}), "A=1|B=2"},
        // Changed here since: that change stays (it is still to be sent), the
        // server's own change to another field comes in.
        {"other field changed here", row({{"A", "1"}, {"B", "1"}}), row({{"A", "9"}, {"B", "1"}}),
         row({{"A", "1"}, {"B", "2"}}), "A=9|B=2"},
        // Both changed the same field: the newer value here stays until its
        // own op meets the server.
        {"same field changed here", row({{"A", "1"}}), row({{"A", "9"}}), row({{"A", "5"}}), "A=9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CatalogRow local = CatalogRow::fromJson(c.local);
        const CatalogRow settled = rowsync::settle(local, c.sent, stored(c.answer, 42));
        EXPECT_EQ(dataOf(settled), QString::fromUtf8(c.expected));
        EXPECT_EQ(settled.revision, 42) << "the answer's revision is the base of the next change";
    }
}

TEST(RowSync, AQueuedOpMovesOntoTheAnswerToTheOpBefore) {
    struct Case {
        const char* name;
        json::Object sent, answer, queued;
        const char* expected;
        QStringList conflicts;
    } cases[] = {
        {"stored as sent: the queued row goes as it is",
         row({{"A", "1"}}),
         row({{"A", "1"}}),
         row({{"A", "2"}}),
         "A=2",
         {}},
        {"another device's field merged in is kept",
         row({{"A", "1"}, {"B", "1"}}),
         row({{"A", "1"}, {"B", "7"}}),
         row({{"A", "2"}, {"B", "1"}}),
         "A=2|B=7",
         {}},
        // The server kept its value for a field this computer changed again:
        // never overwritten silently — its value stays and the field is reported.
        {"the same field changed again here and there",
         row({{"A", "1"}}),
         row({{"A", "5"}}),
         row({{"A", "2"}}),
         "A=5",
         {"Data.A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rowmerge::Result r = rowsync::rebase(c.queued, c.sent, c.answer);
        EXPECT_EQ(dataOf(r.row), QString::fromUtf8(c.expected));
        QStringList fields;
        for (const rowmerge::Conflict& k : r.conflicts)
            fields << k.field;
        EXPECT_EQ(fields, c.conflicts);
    }
}

TEST(RowSync, OpsCarryTheirBaseAndPlace) {
    CatalogRow r = CatalogRow::fromJson(row({{"A", "1"}}));
    r.revision = 12;
    const json::Object edit = rowsync::upsertOp(r, std::nullopt);
    EXPECT_EQ(edit.value(u"op").textForm(), "upsert");
    EXPECT_EQ(edit.value(u"baseRevision").toInt(), 12);
    EXPECT_FALSE(edit.value(u"row").toObject().contains(u"revision")) << "the revision is the server's";
    EXPECT_FALSE(edit.contains(u"after"));
    EXPECT_EQ(rowsync::upsertOp(r, QString()).value(u"at").textForm(), "start");
    EXPECT_EQ(rowsync::upsertOp(r, QStringLiteral("6")).value(u"after").textForm(), "6");
    EXPECT_NE(edit.value(u"opId").textForm(), rowsync::upsertOp(r, std::nullopt).value(u"opId").textForm());
    EXPECT_FALSE(rowsync::deleteOp("7", std::nullopt).contains(u"baseRevision"));
    EXPECT_EQ(rowsync::deleteOp("7", 3).value(u"baseRevision").toInt(), 3);
}

} // namespace
