/*
 * Reads UTF-8 JSON into a tree of values, gives typed access to that tree and writes it back as
 * compact text. Reading is one recursive descent over the bytes: a single cursor moves forward,
 * unfinished members and elements wait on two shared stacks, and a running cost estimate stops
 * text whose tree would grow too large for its size. Chosen lists can be checked and left as text,
 * to be built element by element when a reader asks through DeferredArrays. Lists and objects sit
 * in shared blocks that are copied before a change when others hold them. Errors in the text leave
 * as ParseError, with a byte offset.
 */
#include "Json.h"

#include <QHash>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <cstring>

namespace json {

namespace {
// Targets for the accessors that return references: asking a value for a type it does not hold
// yields one of these empties instead of a dangling reference or an exception.
const Array kEmptyArray;
const Object kEmptyObject;
const QString kEmptyString;
} // namespace

Value::Value(Array a)
    : _v(std::make_shared<Array>(std::move(a))) {}
Value::Value(Object o)
    : _v(std::make_shared<Object>(std::move(o))) {}

// A double loses its fraction toward zero (3.9 gives 3, -2.7 gives -2). `def` comes back only for
// values that are not numbers; a text such as "12" is not converted.
qint64 Value::toInt(qint64 def) const {
    if (isInt()) return std::get<qint64>(_v);
    if (isDouble()) return qint64(std::get<double>(_v));
    return def;
}

// Integers beyond 2^53 in size may be rounded here, since a double cannot hold them all exactly.
double Value::toDouble(double def) const {
    if (isDouble()) return std::get<double>(_v);
    if (isInt()) return double(std::get<qint64>(_v));
    return def;
}

// The reference points into this value, so it lasts only while the value lives and keeps its text.
const QString& Value::stringRef() const {
    return isString() ? std::get<QString>(_v) : kEmptyString;
}

const Array& Value::toArray() const {
    return isArray() ? *std::get<std::shared_ptr<Array>>(_v) : kEmptyArray;
}

const Object& Value::toObject() const {
    return isObject() ? *std::get<std::shared_ptr<Object>>(_v) : kEmptyObject;
}

// Write access with copy on write. A value of another type is first replaced by an empty list,
// losing what it held. If another Value holds the same block, the block is copied first, so the
// change does not show there. A deferred list is also held by its table entry, so asking for it
// here gives a separate block that the table does not know.
Array& Value::arrayRef() {
    if (!isArray()) _v = std::make_shared<Array>();
    auto& p = std::get<std::shared_ptr<Array>>(_v);
    if (p.use_count() > 1) p = std::make_shared<Array>(*p);
    return *p;
}

// Works as arrayRef does: anything but an object is replaced by an empty one, and a shared block
// is copied before the reference is given out.
Object& Value::objectRef() {
    if (!isObject()) _v = std::make_shared<Object>();
    auto& p = std::get<std::shared_ptr<Object>>(_v);
    if (p.use_count() > 1) p = std::make_shared<Object>(*p);
    return *p;
}

bool Value::operator==(const Value& o) const {
    if (type() != o.type()) {
        // 1 and 1.0 are the same number.
        if (isNumber() && o.isNumber()) return toDouble() == o.toDouble();
        return false;
    }
    switch (type()) {
    case Type::Null:
        return true;
    case Type::Bool:
        return std::get<bool>(_v) == std::get<bool>(o._v);
    case Type::Int:
        return std::get<qint64>(_v) == std::get<qint64>(o._v);
    case Type::Double:
        return std::get<double>(_v) == std::get<double>(o._v);
    case Type::String:
        return std::get<QString>(_v) == std::get<QString>(o._v);
    case Type::Array:
        return toArray() == o.toArray();
    case Type::Object:
        return toObject() == o.toObject();
    // Dates are equal only when both the instant and the UTC flag agree, so the same instant as
    // UTC and as local time differs.
    case Type::DateTime:
        return std::get<DateTime>(_v) == std::get<DateTime>(o._v);
    }
    return false;
}

// Chooses between three notations: whole numbers below 1e21 in full with ".0" (3 gives "3.0"),
// other numbers from 1e-6 up as plain decimals, and the very large or very small with an exponent.
// Apart from the full whole numbers, to_chars picks the fewest digits that read back as the same
// double. NaN and the infinities get words that are not JSON, so serializeTo refuses them before
// calling this.
QString doubleText(double d) {
    if (std::isnan(d)) return QStringLiteral("NaN");
    if (std::isinf(d)) return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (d == std::floor(d) && std::fabs(d) < 1e21) {
        // Integral values keep a ".0" so that they read back as doubles.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
        return QString::fromLatin1(buf, r.ptr - buf) + QStringLiteral(".0");
    }
    char buf[64];
    const double a = std::fabs(d);
    std::to_chars_result r;
    // Whole numbers under 1e21 have already returned, so the first test catches only the huge
    // ones, such as 1e21 itself, which becomes "1e+21".
    if (a >= 1e21 || a < 1e-6) {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    }
    QString s = QString::fromLatin1(buf, r.ptr - buf);
    // to_chars writes "1e+21" and "1e-07"; the shorter exponent form drops the leading zero.
    const qsizetype e = s.indexOf(u'e');
    // At e + 2 stands the first exponent digit, after the "e" and its sign. Exponents are written
    // with at least two digits, so one removal is enough: "1e-07" becomes "1e-7", while "1e-10"
    // stays as it is.
    if (e >= 0 && e + 2 < s.size() && s[e + 2] == u'0') s.remove(e + 2, 1);
    return s;
}

// A readable form, not JSON: texts are neither quoted nor escaped, so the list ["a", 1] gives "[a,
// 1]" and cannot be told from a list holding other types. Use serialize for text that must be read
// back.
QString Value::textForm() const {
    switch (type()) {
    case Type::Null:
        return QStringLiteral("null");
    case Type::Bool:
        return std::get<bool>(_v) ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Int:
        return QString::number(std::get<qint64>(_v));
    case Type::Double:
        return doubleText(std::get<double>(_v));
    case Type::String:
        return std::get<QString>(_v);
    case Type::DateTime:
        return std::get<DateTime>(_v).toIso8601();
    case Type::Array: {
        QStringList parts;
        for (const Value& v : toArray())
            parts << v.textForm();
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case Type::Object: {
        QStringList parts;
        for (const auto& [k, v] : toObject())
            parts << k + QStringLiteral(": ") + v.textForm();
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    }
    return {};
}

QString Value::typeName() const {
    switch (type()) {
    case Type::Null:
        return QStringLiteral("Null");
    case Type::Bool:
        return QStringLiteral("bool");
    case Type::Int:
        return QStringLiteral("int");
    case Type::Double:
        return QStringLiteral("double");
    case Type::String:
        return QStringLiteral("String");
    case Type::Array:
        return QStringLiteral("List");
    case Type::Object:
        return QStringLiteral("Map");
    case Type::DateTime:
        return QStringLiteral("DateTime");
    }
    return {};
}

// ---------------------------------------------------------------- Object

Object::Object(std::initializer_list<Member> members)
    : _members(members) {}

// A linear scan that stops at the first match. The pointer leads into this object's own storage,
// so do not keep it across an insert or a remove.
const Value* Object::find(QStringView key) const {
    for (const auto& m : _members)
        if (m.first == key) return &m.second;
    return nullptr;
}

Value* Object::find(QStringView key) {
    for (auto& m : _members)
        if (m.first == key) return &m.second;
    return nullptr;
}

// A member stored as null counts as missing here, although find() returns it.
bool Object::has(QStringView key) const {
    const Value* v = find(key);
    return v && !v->isNull();
}

// A missing name gives a null value, which looks the same as a stored null; use find() where the
// difference matters.
Value Object::value(QStringView key) const {
    const Value* v = find(key);
    return v ? *v : Value();
}

// Replacing keeps the member's place in the order, and new names go last. Each call scans the
// names first, so filling a large object this way takes quadratic time; the parser finds
// duplicates itself and uses append.
void Object::insert(const QString& key, Value v) {
    if (Value* existing = find(key)) {
        *existing = std::move(v);
        return;
    }
    _members.emplace_back(key, std::move(v));
}

// Erases the first match only and leaves the others in order. The result tells whether the name
// was there.
bool Object::remove(QStringView key) {
    for (auto it = _members.begin(); it != _members.end(); ++it) {
        if (it->first == key) {
            _members.erase(it);
            return true;
        }
    }
    return false;
}

QStringList Object::keys() const {
    QStringList out;
    out.reserve(size());
    for (const auto& m : _members)
        out << m.first;
    return out;
}

// ---------------------------------------------------------------- Parser

namespace {

// Member names repeat across the elements of a list (every row has "_id",
// "Data", the same column names...): share one QString per distinct name
// instead of decoding and allocating it again each time.
class KeyCache {
public:
    // Finds the text for n raw bytes of a name. Each hash leads to just one slot, and a different
    // name landing there takes the slot over, so the memory used stays fixed and a clash costs
    // only a new decoding. The bytes themselves are compared too, so two names with the same hash
    // are not confused. Names over 48 bytes do not fit a slot and are decoded each time.
    QString get(const char* p, qsizetype n) {
        if (n > 48) return QString::fromUtf8(p, n);
        quint32 h = 2166136261u;
        for (qsizetype i = 0; i < n; ++i)
            h = (h ^ quint8(p[i])) * 16777619u;
        // The mask picks a slot only because kSlots is a power of two; with another count some
        // slots would stay unreachable.
        Slot& s = _slots[h & (kSlots - 1)];
        if (s.len == n && std::memcmp(s.raw, p, size_t(n)) == 0) return s.text;
        s.len = int(n);
        std::memcpy(s.raw, p, size_t(n));
        s.text = QString::fromUtf8(p, n);
        return s.text;
    }

private:
    static constexpr int kSlots = 512;
    struct Slot {
        // -1 marks an unused slot. With 0, the empty name would match a slot that was never
        // filled.
        int len = -1;
        char raw[48];
        QString text;
    };
    Slot _slots[kSlots];
};

} // namespace

class Parser {
public:
    // `deferred`: arrays to leave as text; `onProgress`: told how far reading has gone.
    explicit Parser(QByteArrayView in, DeferredArrays* deferred = nullptr,
                    const std::function<void(const char*, const char*)>* onProgress = nullptr)
        : _p(in.data())
        , _begin(in.data())
        , _end(in.data() + in.size())
        , _deferred(deferred)
        , _onProgress(onProgress && *onProgress ? onProgress : nullptr)
        , _lastProgress(in.data())
        , _treeLimit(kMaxTreeFactor * in.size() + kTreeSlackBytes) {}

    // Any kind of value may be the whole document. It starts at depth 0, so an outermost object or
    // list has depth 1, the number that nesting limits and deferred lists count from.
    Value parseDocument() {
        skipWs();
        Value v = parseValue(0);
        skipWs();
        if (_p != _end) fail("hay texto después del valor JSON");
        return v;
    }

    // The elements of the array the text starts with, which stands at `depth`.
    void parseElements(int depth, const std::function<void(Value&&)>& take) {
        // Each element is handed to `take` as soon as it is read, so the list is not held in
        // memory as a whole. An empty list makes no calls. The cursor stops on the closing
        // bracket, as nothing is read after it.
        if (_p >= _end || *_p != '[') fail("se esperaba una lista");
        if (depth > kMaxDepth) fail("más de 512 niveles de listas u objetos anidados");
        ++_p;
        skipWs();
        if (_p < _end && *_p == ']') return;
        for (;;) {
            skipWs();
            // The cost adds up over all elements, even those `take` has already dropped, and is
            // measured against the size of this list's own text.
            charge(qsizetype(sizeof(Value)));
            take(parseValue(depth));
            progress();
            skipWs();
            if (_p >= _end) fail("una lista sin cerrar");
            if (*_p == ',') {
                ++_p;
                continue;
            }
            if (*_p == ']') return;
            fail("se esperaba ',' o ']'");
        }
    }

private:
    // The error texts spell the limit out as 512, so they have to change together with
    // kMaxNesting.
    static constexpr int kMaxDepth = kMaxNesting;
    static constexpr qsizetype kProgressStep = 1 << 20;
    static constexpr qsizetype kContainerCost = 64; // a list's or object's shared block and allocation
    static constexpr qsizetype kStringCost = 32;    // a text's allocation, without its characters

    // Reports the stretch read since the last report, once it reaches 1,048,576 bytes. The
    // stretches follow each other without overlap. This is checked after each list element, so a
    // large element gives one longer stretch, and a last stretch shorter than the step is not
    // reported.
    void progress() {
        if (_onProgress && _p - _lastProgress >= kProgressStep) {
            (*_onProgress)(_lastProgress, _p);
            _lastProgress = _p;
        }
    }

    // Needs the cursor on the first byte of the member's value. A listed name whose value is not a
    // list, such as null, is read the normal way. Depth 1 means the outermost object: with "rows"
    // listed, {"rows":[1]} defers its list, while in [{"rows":[1]}] the object stands at depth 2
    // and does not.
    bool defers(int depth, const QString& key) const {
        return _deferred && depth == _deferred->_objectDepth && _p < _end && *_p == '[' &&
               _deferred->_keys.contains(key);
    }

    // The offset counts from the start of the view the parser was given; parse() removes a
    // byte-order mark before that, so those three bytes are not counted.
    [[noreturn]] void fail(const char* what) {
        throw ParseError("JSON no válido: " + std::string(what) + " (byte " + std::to_string(_p - _begin) +
                             ")",
                         _p - _begin);
    }

    // What the tree built so far takes, roughly: each value's slot in its
    // container, each container's shared block, each text's characters.
    void charge(qsizetype bytes) {
        // The total only grows: a value later replaced by a repeated name stays counted. The slack
        // added to the limit leaves room for short texts, whose fixed costs are large next to
        // their few bytes.
        _treeBytes += bytes;
        if (_treeBytes > _treeLimit)
            throw ParseError(
                QStringLiteral("JSON demasiado denso: tiene tantas listas, objetos o valores para su tamaño "
                               "que leerlo ocuparía más de %1 veces sus %2 bytes")
                    .arg(kMaxTreeFactor)
                    .arg(_end - _begin)
                    .toStdString(),
                _p - _begin);
    }
    void chargeString(const QString& s) {
        // Two bytes per UTF-16 unit plus the allocation: "abc" costs 32 + 6 = 38. Only values are
        // charged here, not member names.
        if (!s.isEmpty()) charge(kStringCost + 2 * s.size());
    }

    void skipWs() {
        while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t'))
            ++_p;
    }

    // Matches the start of the text only. In "truex" the word is accepted and the caller then
    // fails on "x", where it expects a separator, a closing bracket or the end.
    bool literal(const char* word, size_t len) {
        if (size_t(_end - _p) >= len && std::memcmp(_p, word, len) == 0) {
            _p += len;
            return true;
        }
        return false;
    }

    // `depth` is that of the enclosing container, and a list or object found here gets one more.
    // The cursor must already be past white space, and it is left just after the value.
    Value parseValue(int depth) {
        if (_p >= _end) fail("el texto termina antes de tiempo");
        switch (*_p) {
        case '{':
            return parseObject(depth + 1);
        case '[':
            return parseArray(depth + 1);
        case '"': {
            QString text = parseString();
            chargeString(text);
            return Value(std::move(text));
        }
        case 't':
            if (literal("true", 4)) return Value(true);
            break;
        case 'f':
            if (literal("false", 5)) return Value(false);
            break;
        case 'n':
            if (literal("null", 4)) return Value();
            break;
        default:
            if (*_p == '-' || (*_p >= '0' && *_p <= '9')) return parseNumber();
        }
        fail("un carácter inesperado");
    }

    // Members and elements are gathered on stacks shared by all levels, and each
    // object or array is then made at its exact size in one allocation.
    Value parseObject(int depth) {
        if (depth > kMaxDepth) fail("más de 512 niveles de listas u objetos anidados");
        ++_p; // {
        // Members from `base` up belong to this object, those below to the objects around it.
        // Nested objects push above and cut the stack back before returning, so this level finds
        // its own members on top again. Positions are used, not pointers, because the vector may
        // move as it grows.
        const size_t base = _members.size();
        QHash<QString, size_t> index;
        charge(kContainerCost);
        skipWs();
        if (_p < _end && *_p == '}') {
            ++_p;
            return Value(Object());
        }
        for (;;) {
            skipWs();
            if (_p >= _end || *_p != '"') fail("se esperaba el nombre de un miembro");
            QString key = parseKey();
            skipWs();
            if (_p >= _end || *_p != ':') fail("se esperaba ':'");
            ++_p;
            skipWs();
            Value v;
            if (defers(depth, key)) {
                // Checked as text now; its elements are built when the reader asks.
                const char* start = _p;
                // The skip checks syntax and depth and counts the elements. The tree gets an empty
                // list in its place, at the same depth the list would have had if built.
                qsizetype count = 0;
                skipArray(depth + 1, &count);
                v = Value(Array());
                // The entry is keyed by the address of the empty list's block. The copy of v
                // inside the entry keeps that block alive, so the address cannot pass to another
                // list, and moving v into the member below does not change it.
                _deferred->_texts.insert(&v.toArray(),
                                         {QByteArrayView(start, _p - start), depth + 1, count, v});
            } else {
                v = parseValue(depth);
            }
            // A repeated name keeps its first place and takes the last value. Large
            // objects get an index so that parsing stays linear.
            const size_t size = _members.size() - base;
            // Up to 16 members are compared one by one, which needs no hashing. When another
            // arrives with 16 stored, the index is built, and from then on it is used, since this
            // object's members are not removed while it is read.
            if (size < 16 && index.isEmpty()) {
                size_t i = base;
                while (i < _members.size() && _members[i].first != key)
                    ++i;
                if (i < _members.size()) {
                    // In {"a":1,"b":2,"a":3} the second "a" lands here, giving a = 3 followed by b
                    // = 2.
                    _members[i].second = std::move(v);
                } else {
                    charge(qsizetype(sizeof(Object::Member)));
                    _members.emplace_back(std::move(key), std::move(v));
                }
            } else {
                if (index.isEmpty()) {
                    for (size_t i = base; i < _members.size(); ++i)
                        index.insert(_members[i].first, i);
                }
                auto it = index.constFind(key);
                if (it != index.constEnd()) {
                    _members[*it].second = std::move(v);
                } else {
                    charge(qsizetype(sizeof(Object::Member)));
                    // Must come before emplace_back: the key is moved away there, and the current
                    // size is the position the new member will take.
                    index.insert(key, _members.size());
                    _members.emplace_back(std::move(key), std::move(v));
                }
            }
            skipWs();
            if (_p >= _end) fail("un objeto sin cerrar");
            if (*_p == ',') {
                ++_p;
                continue;
            }
            if (*_p == '}') {
                ++_p;
                Object obj;
                obj.reserve(qsizetype(_members.size() - base));
                for (size_t i = base; i < _members.size(); ++i)
                    obj.append(std::move(_members[i].first), std::move(_members[i].second));
                // Drops the emptied members so that the enclosing object's own are on top again;
                // the vector keeps its capacity for the next object.
                _members.resize(base);
                return Value(std::move(obj));
            }
            fail("se esperaba ',' o '}'");
        }
    }

    Value parseArray(int depth) {
        if (depth > kMaxDepth) fail("más de 512 niveles de listas u objetos anidados");
        ++_p; // [
        const size_t base = _elements.size();
        charge(kContainerCost);
        skipWs();
        if (_p < _end && *_p == ']') {
            ++_p;
            return Value(Array());
        }
        for (;;) {
            skipWs();
            // Charged before the element is read, so a text made of countless tiny elements is
            // stopped while its tree is still being built.
            charge(qsizetype(sizeof(Value)));
            Value v = parseValue(depth);
            _elements.push_back(std::move(v));
            progress();
            skipWs();
            if (_p >= _end) fail("una lista sin cerrar");
            // A comma must be followed by another element: in "[1,]" the next round meets the
            // bracket and parseValue rejects it.
            if (*_p == ',') {
                ++_p;
                continue;
            }
            if (*_p == ']') {
                ++_p;
                // Elements are moved out of the shared stack into a list of their own, and cutting
                // the stack back to `base` then uncovers those of the enclosing list.
                const auto first = _elements.begin() + qsizetype(base);
                Array arr(std::make_move_iterator(first), std::make_move_iterator(_elements.end()));
                _elements.resize(base);
                return Value(std::move(arr));
            }
            fail("se esperaba ',' o ']'");
        }
    }

    // Follows the JSON grammar strictly: no leading "+", and digits are required after the point
    // and in the exponent. After a first 0 no further digit is taken, so "01" ends at the 0 and
    // the caller fails on the 1.
    Value parseNumber() {
        const char* start = _p;
        bool isInt = true;
        if (*_p == '-') ++_p;
        if (_p >= _end) fail("un número mal escrito");
        if (*_p == '0') {
            ++_p;
        } else if (*_p >= '1' && *_p <= '9') {
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
        } else {
            fail("un número mal escrito");
        }
        if (_p < _end && *_p == '.') {
            isInt = false;
            ++_p;
            if (_p >= _end || !(*_p >= '0' && *_p <= '9')) fail("un número mal escrito");
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            isInt = false;
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-')) ++_p;
            if (_p >= _end || !(*_p >= '0' && *_p <= '9')) fail("un número mal escrito");
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
        }
        // Only numbers without fraction and exponent become integers, so 1.0 and 1e3 are doubles.
        // 9223372036854775807 still fits, while 9223372036854775808 falls through to the double.
        if (isInt) {
            qint64 v = 0;
            auto r = std::from_chars(start, _p, v);
            if (r.ec == std::errc() && r.ptr == _p) return Value(v);
            // Too large for 64 bits: keep it as a double.
        }
        double d = 0;
        auto r = std::from_chars(start, _p, d);
        if (r.ptr != _p) fail("un número mal escrito");
        return Value(d);
    }

    // The skip functions accept and reject exactly what the parse functions do,
    // with the same errors at the same places, but build nothing.
    void skipValue(int depth) {
        // Nothing is charged while skipping, as no tree is built. The text of a deferred list
        // meets the cost limit later, when parseElements reads it.
        if (_p >= _end) fail("el texto termina antes de tiempo");
        switch (*_p) {
        case '{':
            return skipObject(depth + 1);
        case '[':
            return skipArray(depth + 1);
        case '"':
            return skipString();
        case 't':
            if (literal("true", 4)) return;
            break;
        case 'f':
            if (literal("false", 5)) return;
            break;
        case 'n':
            if (literal("null", 4)) return;
            break;
        default:
            if (*_p == '-' || (*_p >= '0' && *_p <= '9')) return skipNumber();
        }
        fail("un carácter inesperado");
    }

    void skipObject(int depth) {
        if (depth > kMaxDepth) fail("más de 512 niveles de listas u objetos anidados");
        ++_p; // {
        skipWs();
        if (_p < _end && *_p == '}') {
            ++_p;
            return;
        }
        for (;;) {
            skipWs();
            if (_p >= _end || *_p != '"') fail("se esperaba el nombre de un miembro");
            skipString();
            skipWs();
            if (_p >= _end || *_p != ':') fail("se esperaba ':'");
            ++_p;
            skipWs();
            skipValue(depth);
            skipWs();
            if (_p >= _end) fail("un objeto sin cerrar");
            if (*_p == ',') {
                ++_p;
                continue;
            }
            if (*_p == '}') {
                ++_p;
                return;
            }
            fail("se esperaba ',' o '}'");
        }
    }

    // `count` takes the direct elements only, because nested lists are skipped without it:
    // [[1,2],3] adds 2. An empty list leaves it unchanged.
    void skipArray(int depth, qsizetype* count = nullptr) {
        if (depth > kMaxDepth) fail("más de 512 niveles de listas u objetos anidados");
        ++_p; // [
        skipWs();
        if (_p < _end && *_p == ']') {
            ++_p;
            return;
        }
        for (;;) {
            skipWs();
            skipValue(depth);
            if (count) ++*count;
            progress();
            skipWs();
            if (_p >= _end) fail("una lista sin cerrar");
            if (*_p == ',') {
                ++_p;
                continue;
            }
            if (*_p == ']') {
                ++_p;
                return;
            }
            fail("se esperaba ',' o ']'");
        }
    }

    void skipDigits() {
        while (_p < _end && *_p >= '0' && *_p <= '9')
            ++_p;
    }

    void skipNumber() {
        if (*_p == '-') ++_p;
        if (_p >= _end) fail("un número mal escrito");
        if (*_p == '0') {
            ++_p;
        } else if (*_p >= '1' && *_p <= '9') {
            skipDigits();
        } else {
            fail("un número mal escrito");
        }
        if (_p < _end && *_p == '.') {
            ++_p;
            if (_p >= _end || !(*_p >= '0' && *_p <= '9')) fail("un número mal escrito");
            skipDigits();
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-')) ++_p;
            if (_p >= _end || !(*_p >= '0' && *_p <= '9')) fail("un número mal escrito");
            skipDigits();
        }
    }

    void skipString() {
        ++_p; // opening quote
        for (;;) {
            while (_p < _end && *_p != '"' && *_p != '\\') {
                if (static_cast<unsigned char>(*_p) < 0x20) fail("un carácter de control dentro de un texto");
                ++_p;
            }
            if (_p >= _end) fail("un texto sin cerrar");
            if (*_p == '"') {
                ++_p;
                return;
            }
            ++_p; // backslash
            if (_p >= _end) fail("un texto sin cerrar");
            // Stepping over the letter before testing it puts the error for an unknown escape one
            // byte after that letter. parseString does the same, and the two must stay alike for
            // their errors to agree.
            switch (*_p++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                readHex4();
                break;
            default:
                fail("una secuencia de escape no válida");
            }
        }
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The cursor moves only once all four digits are good, so an error points at the first of
    // them.
    char16_t readHex4() {
        if (_end - _p < 4) fail("una secuencia \\u no válida");
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexValue(_p[i]);
            if (h < 0) fail("una secuencia \\u no válida");
            v = v * 16 + h;
        }
        _p += 4;
        return char16_t(v);
    }

    // Looks ahead without moving the cursor. A name with an escape, a control character or no
    // closing quote is left to parseString, which starts again at the opening quote and decodes it
    // or reports the error at its place. The cache therefore sees only names whose raw bytes are
    // their text.
    QString parseKey() {
        const char* start = _p + 1;
        const char* q = start;
        while (q < _end && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20)
            ++q;
        if (q < _end && *q == '"') {
            _p = q + 1;
            return _keys.get(start, q - start);
        }
        return parseString();
    }

    QString parseString() {
        ++_p; // opening quote
        const char* start = _p;
        // Fast path: no escapes.
        while (_p < _end && *_p != '"' && *_p != '\\') {
            // The cast matters where char is signed: bytes from 0x80 up, which are parts of
            // accented letters, would otherwise be negative and be taken for control characters.
            if (static_cast<unsigned char>(*_p) < 0x20) fail("un carácter de control dentro de un texto");
            ++_p;
        }
        if (_p >= _end) fail("un texto sin cerrar");
        if (*_p == '"') {
            QString s = QString::fromUtf8(start, _p - start);
            ++_p;
            return s;
        }
        // From the first escape on, the text is put together from decoded escapes and the plain
        // runs between them.
        QString out = QString::fromUtf8(start, _p - start);
        for (;;) {
            if (_p >= _end) fail("un texto sin cerrar");
            char c = *_p;
            if (c == '"') {
                ++_p;
                return out;
            }
            if (c == '\\') {
                ++_p;
                if (_p >= _end) fail("un texto sin cerrar");
                char e = *_p++;
                switch (e) {
                case '"':
                    out += u'"';
                    break;
                case '\\':
                    out += u'\\';
                    break;
                case '/':
                    out += u'/';
                    break;
                case 'b':
                    out += u'\b';
                    break;
                case 'f':
                    out += u'\f';
                    break;
                case 'n':
                    out += u'\n';
                    break;
                case 'r':
                    out += u'\r';
                    break;
                case 't':
                    out += u'\t';
                    break;
                case 'u':
                    // Each escape adds one UTF-16 unit. A character beyond U+FFFF comes as two
                    // escapes in a row, and the two surrogates form it once both are appended.
                    out += QChar(readHex4());
                    break;
                default:
                    fail("una secuencia de escape no válida");
                }
                continue;
            }
            // A run ends only at a quote or a backslash. Neither byte occurs inside a multi-byte
            // UTF-8 sequence, so decoding run by run cannot split a character.
            const char* runStart = _p;
            while (_p < _end && *_p != '"' && *_p != '\\') {
                if (static_cast<unsigned char>(*_p) < 0x20) fail("un carácter de control dentro de un texto");
                ++_p;
            }
            out += QString::fromUtf8(runStart, _p - runStart);
        }
    }

    const char* _p;
    const char* _begin;
    const char* _end;
    DeferredArrays* _deferred;
    // Points to the caller's function, which must outlive the parser; null when there is none or
    // it is empty.
    const std::function<void(const char*, const char*)>* _onProgress;
    // Start of the stretch not yet reported to _onProgress.
    const char* _lastProgress;
    qsizetype _treeBytes = 0;
    qsizetype _treeLimit;
    // Stacks shared by all nesting levels; each level owns only the part above the `base` it noted
    // on entry.
    std::vector<Object::Member> _members;
    std::vector<Value> _elements;
    KeyCache _keys;
};

namespace {

void writeString(QByteArray& out, const QString& s) {
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    const char* p = utf8.constData();
    const char* end = p + utf8.size();
    const char* run = p;
    static const char hex[] = "0123456789abcdef";
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Only control characters, the quote and the backslash are escaped. Everything else, UTF-8
        // sequences included, stays in the current run and is copied in one piece.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(run, p - run);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        // The next run starts after the escaped byte; otherwise that byte would also be copied
        // raw.
        run = p + 1;
    }
    out.append(run, end - run);
    out += '"';
}

} // namespace

Value parse(QByteArrayView utf8) {
    // A leading byte-order mark is not part of the document.
    if (utf8.size() >= 3 && std::memcmp(utf8.data(), "\xEF\xBB\xBF", 3) == 0) utf8 = utf8.sliced(3);
    // The parser carries its name cache of 512 slots inside itself, tens of kilobytes, and making
    // it on the heap keeps that off the stack.
    auto p = std::make_unique<Parser>(utf8);
    return p->parseDocument();
}

DeferredArrays::DeferredArrays(int objectDepth, QStringList keys)
    : _objectDepth(objectDepth)
    , _keys(std::move(keys)) {}

// Goes by address, not content. Pass the reference that toArray() gives on the parsed tree; a
// copied Array is not recognised and looks like an ordinary empty list.
bool DeferredArrays::isDeferred(const Array& a) const {
    return _texts.contains(&a);
}

qsizetype DeferredArrays::size(const Array& a) const {
    const auto it = _texts.constFind(&a);
    return it == _texts.constEnd() ? qsizetype(a.size()) : it->count;
}

// Serves both kinds of list, so callers need not ask isDeferred first. A deferred text is parsed
// anew on each call and its elements are not kept, so reading it twice costs twice the work.
void DeferredArrays::elements(const Array& a, const std::function<void(Value&&)>& take) const {
    const auto it = _texts.constFind(&a);
    if (it == _texts.constEnd()) {
        for (const Value& v : a)
            take(Value(v));
        return;
    }
    // parse() has checked the text already (offsets in errors would count from the array).
    Parser p(it->text, nullptr, &onProgress);
    // The depth is the one the list had in the whole document, so the nesting limit falls at the
    // same place as if it had been built with the rest.
    p.parseElements(it->depth, take);
}

Value parse(QByteArrayView utf8, DeferredArrays& deferred) {
    if (utf8.size() >= 3 && std::memcmp(utf8.data(), "\xEF\xBB\xBF", 3) == 0) utf8 = utf8.sliced(3);
    // Whether progress is reported is settled when the parser is made, so onProgress has to be set
    // before this call. New entries are added to those `deferred` already holds.
    auto p = std::make_unique<Parser>(utf8, &deferred, &deferred.onProgress);
    return p->parseDocument();
}

// Appends to what `out` already holds, without white space between tokens. When a number is
// refused the text written so far stays in `out`, so the caller has to discard it.
void serializeTo(QByteArray& out, const Value& v) {
    switch (v.type()) {
    case Value::Type::Null:
        out += "null";
        break;
    case Value::Type::Bool:
        out += v.toBool() ? "true" : "false";
        break;
    case Value::Type::Int: {
        // The longest value, -9223372036854775808, takes 20 characters, and to_chars adds no
        // terminator.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.toInt());
        out.append(buf, r.ptr - buf);
        break;
    }
    case Value::Type::Double: {
        const double d = v.toDouble();
        // JSON has no notation for NaN or the infinities, and the words doubleText gives would
        // make the document unreadable for the parser.
        if (!std::isfinite(d)) throw std::invalid_argument("non-finite number in JSON");
        // Whole doubles keep their ".0" (2 is written as 2.0), so reading the text back gives a
        // double again, not an integer.
        out += doubleText(d).toLatin1();
        break;
    }
    case Value::Type::String:
        writeString(out, v.stringRef());
        break;
    case Value::Type::DateTime:
        // JSON has no date type: a date is written as an ISO-8601 text and comes back from parse()
        // as a string.
        writeString(out, v.toDateTime().toIso8601());
        break;
    case Value::Type::Array: {
        out += '[';
        bool first = true;
        for (const Value& e : v.toArray()) {
            if (!first) out += ',';
            first = false;
            serializeTo(out, e);
        }
        out += ']';
        break;
    }
    case Value::Type::Object: {
        out += '{';
        bool first = true;
        // Members go out in their stored order, so a document that is read and written again keeps
        // the order of its names.
        for (const auto& [k, e] : v.toObject()) {
            if (!first) out += ',';
            first = false;
            writeString(out, k);
            out += ':';
            serializeTo(out, e);
        }
        out += '}';
        break;
    }
    }
}

// If serializeTo throws, the partial text is dropped with the local buffer and the caller gets
// only the exception.
QByteArray serialize(const Value& v) {
    QByteArray out;
    serializeTo(out, v);
    return out;
}

} // namespace json
