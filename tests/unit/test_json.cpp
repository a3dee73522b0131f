/*
 * Pins down the JSON reader and writer: member order, number forms, escapes, refusals and the
 * limits on nesting and memory. The later tests cover deferred arrays, where the parser leaves
 * chosen arrays as text and elements() reads them on demand from the original bytes. Those tests
 * hold the deferred path against a plain parse of the same text, for results as well as for error
 * message and offset. The source text must stay alive and unchanged for as long as a
 * DeferredArrays may still read from it.
 */
#include "Json.h"

#include <gtest/gtest.h>

namespace {

// The names are deliberately out of alphabetical order, so a container that sorts its keys would
// fail. Input without spaces has to come back byte for byte.
TEST(JsonTest, KeepsMemberOrderAndWritesCompactly) {
    const QByteArray text = R"({"z":1,"a":[true,false,null],"m":{"y":"x","b":-2.5}})";
    const json::Value v = json::parse(text);
    EXPECT_EQ(v.toObject().keys(), (QStringList{"z", "a", "m"}));
    EXPECT_EQ(json::serialize(v), text);
}

TEST(JsonTest, RepeatedNamesKeepFirstPlaceAndLastValue) {
    QByteArray text = R"({"a":1,"b":2,"a":3})";
    EXPECT_EQ(json::serialize(json::parse(text)), QByteArray(R"({"a":3,"b":2})"));
    // Same rule for large objects, which are indexed while parsing.
    QByteArray big = "{";
    // Writes k0 to k39 and then k3 once more with 99. The size must stay 40 and k3 must keep index
    // 3, which fails if the repeat is appended or if the index misses it.
    for (int i = 0; i < 40; ++i)
        big += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    big += "\"k3\":99}";
    const json::Value v = json::parse(big);
    EXPECT_EQ(v.toObject().size(), 40);
    EXPECT_EQ(v.toObject().value(u"k3").toInt(), 99);
    EXPECT_EQ(v.toObject().keys().indexOf("k3"), 3);
}

TEST(JsonTest, StringsAndEscapes) {
    const json::Value v = json::parse(R"(["a\"b\\c\/\n\t\u00e9\ud83d\ude00", "ñandú"])");
    EXPECT_EQ(v.toArray()[0].toString(), QString::fromUtf8("a\"b\\c/\n\té😀"));
    EXPECT_EQ(v.toArray()[1].toString(), QString::fromUtf8("ñandú"));
    // In the expected bytes \x61 stands for the letter a: written plainly after \xB1 it would be
    // taken as another hex digit of that escape.
    EXPECT_EQ(json::serialize(v),
              QByteArray("[\"a\\\"b\\\\c/\\n\\t\xC3\xA9\xF0\x9F\x98\x80\",\"\xC3\xB1\x61ndú\"]"));
    EXPECT_EQ(json::serialize(json::Value(QString(QChar(1)))), QByteArray("\"\\u0001\""));
}

TEST(JsonTest, NumbersKeepIntegerOrDoubleForm) {
    // The last number is larger than 9223372036854775807, the top of a signed 64-bit integer, so
    // it is kept as a double. 5 and 5.0 are told apart by how they are written, not by value.
    const json::Value v = json::parse("[5, 5.0, 1e3, -0.25, 12345678901234567890]");
    const json::Array& a = v.toArray();
    EXPECT_TRUE(a[0].isInt());
    EXPECT_TRUE(a[1].isDouble());
    EXPECT_EQ(a[0].textForm(), "5");
    EXPECT_EQ(a[1].textForm(), "5.0");
    EXPECT_EQ(a[2].textForm(), "1000.0");
    EXPECT_EQ(a[3].textForm(), "-0.25");
    EXPECT_TRUE(a[4].isDouble());
    EXPECT_EQ(json::doubleText(1e21), "1e+21");
    EXPECT_EQ(json::doubleText(0.1), "0.1");
}

// textForm is for reading, not for parsing back: strings and names lose their quotes, so "1" and 1
// look the same in it.
TEST(JsonTest, TextFormOfContainers) {
    const json::Value v = json::parse(R"({"l":["a",1,null],"o":{"k":"v","n":true}})");
    EXPECT_EQ(v.toObject().value(u"l").textForm(), "[a, 1, null]");
    EXPECT_EQ(v.toObject().value(u"o").textForm(), "{k: v, n: true}");
}

TEST(JsonTest, RejectsMalformedInput) {
    const char* bad[] = {"",    "{",     "[1,]",     "{\"a\" 1}", "{'a':1}",    "01",      "1.",       "-",
                         "tru", "\"abc", "\"a\nb\"", "[1] x",     "{\"a\":1,}", "\"\\x\"", "\"\\u12\""};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(json::parse(QByteArray(text)), json::ParseError);
    }
    // The brackets balance, so depth is the one reason to refuse this text.
    QByteArray deep(1000, '[');
    deep += QByteArray(1000, ']');
    EXPECT_THROW(json::parse(deep), json::ParseError);
}

// The reader's bounds: nesting, and the memory a text may cost against its
// size. Shapes of real documents pass at a few megabytes; texts made of
// nothing but empty lists or objects are refused with the reason.
TEST(JsonTest, BoundsOfTheReader) {
    // Repeats the piece until the text reaches the wanted size, then chops one character to drop
    // the last comma. Each piece must therefore end in a comma, as "0," does, or the text would
    // not be valid JSON.
    auto repeated = [](const char* piece, qsizetype bytes) {
        QByteArray t = "[";
        while (t.size() < bytes)
            t += piece;
        t.chop(1);
        return t + "]";
    };
    const qsizetype size = 2 << 20; // past the fixed allowance for small texts
    struct Case {
        const char* name;
        QByteArray text;
        const char* refusal; // nullptr: accepted
    } cases[] = {
        {"512 levels", QByteArray(512, '[') + QByteArray(512, ']'), nullptr},
        {"513 levels", QByteArray(513, '[') + QByteArray(513, ']'), "512 niveles"},
        {"catalog rows", repeated(R"({"_id":"1","Data":{"A":"x","B":""},"Files":{}},)", size), nullptr},
        {"rows without data", repeated(R"({"_id":"1","Data":{}},)", size), nullptr},
        {"small numbers", repeated("0,", size), nullptr},
        {"one-member objects", repeated(R"({"a":1},)", size), nullptr},
        {"empty lists", repeated("[],", size), "demasiado denso"},
        {"empty objects", repeated("{},", size), "demasiado denso"},
        {"lists of one empty list", repeated("[[]],", size), "demasiado denso"},
        {"objects of an empty object", repeated(R"({"a":{}},)", size), "demasiado denso"},
        {"a syntax error", "[1,]", "JSON no válido: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            json::parse(c.text);
            // Reached only when parsing succeeded, so a case that names a refusal fails here.
            EXPECT_EQ(c.refusal, nullptr) << "accepted";
        } catch (const json::ParseError& e) {
            // Guards the next line: a null refusal would turn into an empty string, which any
            // message contains.
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.refusal))) << e.what();
        }
    }
}

TEST(JsonTest, CopiesAreIndependent) {
    json::Value a = json::parse(R"({"k":[1]})");
    // The copy is changed through objectRef, so any storage the two share has to be split before
    // the write; a must still hold its list of one element.
    json::Value b = a;
    b.objectRef().insert("k", json::Value(2));
    EXPECT_EQ(a.toObject().value(u"k").toArray().size(), 1u);
    EXPECT_EQ(b.toObject().value(u"k").toInt(), 2);
}

// The document with every deferred array read in through elements().
json::Value expanded(const json::Value& v, const json::DeferredArrays& d) {
    if (v.isArray()) {
        json::Array out;
        // Elements can hold further arrays, so each one is expanded in turn. elements() is called
        // for ordinary arrays as well, and has to deliver their contents just the same.
        d.elements(v.toArray(), [&](json::Value&& e) { out.push_back(expanded(e, d)); });
        return json::Value(std::move(out));
    }
    if (v.isObject()) {
        json::Object out;
        for (const auto& [k, e] : v.toObject())
            out.append(k, expanded(e, d));
        return json::Value(std::move(out));
    }
    return v;
}

// An array under either name is deferred when its object sits directly in the top-level list.
// {"rows":[1,2]} lies one level too high and [[{"rows":[1]}]] one too deep, so both are parsed in
// full.
json::DeferredArrays rowsOfListedObjects() {
    return json::DeferredArrays(2, {QStringLiteral("Rows"), QStringLiteral("rows")});
}

TEST(JsonTest, DeferredArraysReadBackAsParsed) {
    const struct {
        const char* text;
        int deferred; // arrays of the document left as text
    } cases[] = {
        {R"([{"name":"x","rows":[{"a":1},{"b":[2,3]},"t",null],"n":2}])", 1},
        {R"([{"Rows":[1,2],"rows":[3],"Rows":[4]},{"rows":[]}])", 3}, // "Rows" twice: the last one is kept
        {R"([{"rows":null},{"rows":"text"},{"rows":{"rows":[1]}}])", 0},
        {R"({"rows":[1,2]})", 0},
        {R"([[{"rows":[1]}]])", 0},
        {"\xEF\xBB\xBF[{\"rows\":[]}]", 1},
        {R"([{"rows":["a\"b\u00e9\n\/",-0.5e+3,1E5,12345678901234567890,true,false,null,{"k":"ñ","k":"z"}]}])",
         1},
        {R"([{"a0":0,"a1":1,"a2":2,"a3":3,"a4":4,"a5":5,"a6":6,"a7":7,"a8":8,"a9":9,"b0":0,"b1":1,"b2":2,
             "b3":3,"b4":4,"b5":5,"a0":"again","rows":[ {"x" : [ ] } , 7 ] }])",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray text(c.text); // outlives the deferred arrays
        const json::Value plain = json::parse(text);
        json::DeferredArrays d = rowsOfListedObjects();
        const json::Value doc = json::parse(text, d);
        const json::Value back = expanded(doc, d);
        EXPECT_EQ(back, plain);
        // Equality is backed by comparing the written text, which also fixes the order of members.
        EXPECT_EQ(json::serialize(back), json::serialize(plain));

        int deferred = 0;
        for (const json::Value& e : doc.toArray()) {
            for (const auto& [k, v] : e.toObject()) {
                if (!v.isArray() || !d.isDeferred(v.toArray())) continue;
                ++deferred;
                // A deferred array looks empty to code that reads it directly, so its length has
                // to come from size() and its contents from elements().
                EXPECT_TRUE(v.toArray().empty());
                qsizetype n = 0;
                d.elements(v.toArray(), [&](json::Value&&) { ++n; });
                EXPECT_EQ(d.size(v.toArray()), n);
            }
        }
        EXPECT_EQ(deferred, c.deferred);
    }
}

TEST(JsonTest, DeferredArraysFailAsParseDoes) {
    const QByteArray deep = "[{\"rows\":[" + QByteArray(600, '[') + QByteArray(600, ']') + "]}]";
    const QByteArray bad[] = {
        R"([{"rows":[1,]}])",
        R"([{"rows":[1 2]}])",
        "[{\"rows\":[\"a\nb\"]}]",
        R"([{"rows":["\x"]}])",
        R"([{"rows":["\u12"]}])",
        R"([{"rows":[01]}])",
        R"([{"rows":[1.]}])",
        R"([{"rows":[-]}])",
        R"([{"rows":[1e]}])",
        R"([{"rows":[tru]}])",
        R"([{"rows":[{"a" 1}]}])",
        R"([{"rows":[{"a":1,}]}])",
        R"([{"rows":[{'a':1}]}])",
        R"([{"rows":["abc]}])",
        R"([{"rows":[1])",
        R"([{"rows":[)",
        R"([{"rows":[1]} x)",
        R"([{"rows":[{"a":1]}]}])",
        deep,
    };
    for (const QByteArray& text : bad) {
        SCOPED_TRACE(text.left(60).constData());
        std::string plainError;
        qsizetype plainOffset = -1;
        try {
            json::parse(text);
        } catch (const json::ParseError& e) {
            plainError = e.what();
            plainOffset = e.offset;
        }
        // Makes sure that the plain parse did fail; without it a text that is valid after all
        // would leave nothing to compare with.
        ASSERT_FALSE(plainError.empty());
        json::DeferredArrays d = rowsOfListedObjects();
        try {
            // The fault must surface during this call, although the array is left as text, and not
            // later when somebody reads the elements.
            json::parse(text, d);
            ADD_FAILURE() << "accepted";
        } catch (const json::ParseError& e) {
            EXPECT_EQ(e.what(), plainError);
            EXPECT_EQ(e.offset, plainOffset);
        }
    }
}

TEST(JsonTest, DeferredArraysTellHowFarReadingHasGone) {
    QByteArray text = R"([{"name":"big","rows":[)";
    // Each row takes about 38 bytes, which brings the text to some 2.27 million bytes, above the
    // 2097152 asserted below. A short text might be read with too few reports to check that they
    // join up.
    for (int i = 0; i < 60000; ++i)
        text += (i ? "," : "") + QByteArray(R"({"_id":")") + QByteArray::number(i) +
                R"(","v":"valor de prueba"})";
    text += "]}]";
    ASSERT_GT(text.size(), 2 << 20);
    const char* begin = text.constData();
    const char* end = begin + text.size();
    std::vector<std::pair<const char*, const char*>> seen;
    json::DeferredArrays d = rowsOfListedObjects();
    d.onProgress = [&](const char* from, const char* upTo) { seen.emplace_back(from, upTo); };
    const json::Value doc = json::parse(text, d);
    // Marks where the reports of the first reading end, since both readings append to the same
    // list.
    const size_t whileParsing = seen.size();
    ASSERT_GE(whileParsing, 2u);
    int rows = 0;
    d.elements(doc.toArray()[0].toObject().value(u"rows").toArray(), [&](json::Value&&) { ++rows; });
    EXPECT_EQ(rows, 60000);
    ASSERT_GE(seen.size() - whileParsing, 2u);
    // Each reading reports back-to-back ranges inside the text, from where it started.
    EXPECT_EQ(seen[0].first, begin);
    // The second reading starts at the opening bracket: "rows":[ is eight characters long, so the
    // bracket is seven past its start.
    EXPECT_EQ(seen[whileParsing].first, begin + text.indexOf("\"rows\":[") + 7);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_LT(seen[i].first, seen[i].second);
        EXPECT_LE(seen[i].second, end);
        // The first report of each reading has no predecessor within that reading, so it is left
        // out of the check for gaps.
        if (i != 0 && i != whileParsing) {
            EXPECT_EQ(seen[i].first, seen[i - 1].second);
        }
    }
}

} // namespace
