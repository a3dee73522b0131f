#pragma once

#include "DateTime.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

// An order-keeping JSON value. QJsonObject sorts its keys, but the documents we
// write have a fixed key order and some readers depend on the input order, so
// objects here are kept as a list of members in insertion order.
namespace json {

class Value;
class Object;
using Array = std::vector<Value>;

class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& what, qsizetype offset)
        : std::runtime_error(what)
        , offset(offset) {}
    qsizetype offset;
};

class Value {
public:
    // DateTime exists only in values built in memory; the writer prints it as ISO-8601 text.
    enum class Type { Null, Bool, Int, Double, String, Array, Object, DateTime };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b)
        : _v(b) {}
    Value(int i)
        : _v(qint64(i)) {}
    Value(qint64 i)
        : _v(i) {}
    Value(double d)
        : _v(d) {}
    Value(const QString& s)
        : _v(s) {}
    Value(QString&& s)
        : _v(std::move(s)) {}
    Value(const char* s)
        : _v(QString::fromUtf8(s)) {}
    Value(QStringView s)
        : _v(s.toString()) {}
    Value(Array a);
    Value(Object o);
    Value(const DateTime& dt)
        : _v(dt) {}

    Type type() const { return Type(_v.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }
    bool isDateTime() const { return type() == Type::DateTime; }

    bool toBool(bool def = false) const { return isBool() ? std::get<bool>(_v) : def; }
    qint64 toInt(qint64 def = 0) const;
    double toDouble(double def = 0) const;
    QString toString(const QString& def = {}) const { return isString() ? std::get<QString>(_v) : def; }
    const QString& stringRef() const; // empty string when not a string
    const Array& toArray() const;     // empty array when not an array
    const Object& toObject() const;   // empty object when not an object
    DateTime toDateTime() const { return isDateTime() ? std::get<DateTime>(_v) : DateTime(); }

    // Mutable access; copies the shared container first when others hold it too.
    Array& arrayRef();
    Object& objectRef();

    // The usual text of a value: a string as it is, numbers and booleans as
    // written, null as "null", lists as "[a, b]" and objects as "{k: v}".
    QString textForm() const;
    // Name of the value's type as shown in diagnostics ("String", "int", "List", "Map", ...).
    QString typeName() const;

    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }

private:
    std::variant<std::monostate, bool, qint64, double, QString, std::shared_ptr<Array>,
                 std::shared_ptr<Object>, DateTime>
        _v;
};

class Object {
public:
    using Member = std::pair<QString, Value>;

    Object() = default;
    Object(std::initializer_list<Member> members);

    qsizetype size() const { return qsizetype(_members.size()); }
    bool isEmpty() const { return _members.empty(); }
    // The member's value, or nullptr when absent.
    const Value* find(QStringView key) const;
    Value* find(QStringView key);
    bool contains(QStringView key) const { return find(key) != nullptr; }
    // Present and not null.
    bool has(QStringView key) const;
    // The member's value, or null when absent.
    Value value(QStringView key) const;
    // Replaces an existing member in place, or appends a new one.
    void insert(const QString& key, Value v);
    // Appends without looking for an existing key (for building fresh objects in order).
    void append(QString key, Value v) { _members.emplace_back(std::move(key), std::move(v)); }
    bool remove(QStringView key);
    QStringList keys() const;
    void reserve(qsizetype n) { _members.reserve(size_t(n)); }

    auto begin() const { return _members.begin(); }
    auto end() const { return _members.end(); }
    auto begin() { return _members.begin(); }
    auto end() { return _members.end(); }

    bool operator==(const Object& o) const { return _members == o._members; }

private:
    std::vector<Member> _members;
};

// Bounds of the reader (its callers bound the text's size: request bodies,
// answers, files). Nesting: lists and objects inside each other at most this
// deep (the reader recurses once per level).
inline constexpr int kMaxNesting = 512;
// Memory: the values built from a text may take at most this many times the
// text's size, plus kTreeSlackBytes. Documents of this system take 6 to 14
// times their text; only texts made mostly of empty or one-member lists and
// objects (`[[],[],…]`, up to 35 times) go past it.
inline constexpr qsizetype kMaxTreeFactor = 20;
inline constexpr qsizetype kTreeSlackBytes = 1 << 20;

// Parses UTF-8 JSON text. Throws ParseError, with a Spanish message, on
// malformed input or past the bounds above.
Value parse(QByteArrayView utf8);

// Large arrays that a reader wants one element at a time. parse() with this
// checks them like any other text but does not build them: the document holds
// an empty array in their place, and elements() reads the elements of that
// array from the text when asked, each one as parse() would have built it.
// So a reader that turns each element into its own records never has the
// whole tree in memory. The text must stay readable while elements() is used.
class DeferredArrays {
public:
    // The array values of the members named `keys` of the objects at `objectDepth`
    // (the document's own value is at depth 1: in a list of objects they are at 2).
    DeferredArrays(int objectDepth, QStringList keys);

    // True when `a` stands in for an array of the text.
    bool isDeferred(const Array& a) const;
    // The number of elements of the array `a` is or stands in for.
    qsizetype size(const Array& a) const;
    // Parses the elements of the array `a` stands in for, in order, handing each to `take`.
    // An array that is not deferred hands over copies of its own elements.
    void elements(const Array& a, const std::function<void(Value&&)>& take) const;

    // When set, told now and then (about every megabyte) that the text from `from`
    // to `upTo` has been read: parse() does not read it again, and elements()
    // reads it again only for an array that starts in it.
    std::function<void(const char* from, const char* upTo)> onProgress;

private:
    friend class Parser;
    struct Text {
        QByteArrayView text;
        int depth;       // nesting depth of the array itself
        qsizetype count; // its elements
        Value standIn;   // keeps the stand-in alive, so that its address stays unique
    };
    int _objectDepth;
    QStringList _keys;
    QHash<const Array*, Text> _texts;
};

// Parses like parse(), leaving the arrays chosen by `deferred` as text.
Value parse(QByteArrayView utf8, DeferredArrays& deferred);

// Compact JSON text without added white space, members in their stored order.
QByteArray serialize(const Value& v);
void serializeTo(QByteArray& out, const Value& v);

// Text form of a double as the catalog documents print it ("5.0", "0.1", "1e+21").
QString doubleText(double d);

} // namespace json
