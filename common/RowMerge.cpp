/*
 * Walks the keys of all three states and hands each key's three values to the rule chosen by its
 * name. Absence travels as an empty Opt from memberOf() to put(), so removing a member is compared
 * like any other change, and a key whose outcome is empty is not written. mapMerge() and
 * filesMerge() fall back to scalar(), which alone records conflicts.
 */
#include "RowMerge.h"

namespace rowmerge {

namespace {

using Opt = std::optional<json::Value>;

// An empty result means the member is absent, which is not the same as a member that holds null.
Opt memberOf(const json::Object& o, const QString& key) {
    const json::Value* v = o.find(key);
    return v ? Opt(*v) : std::nullopt;
}

// The keys of theirs in order, then the keys only yours has, in yours' order.
QStringList unionKeys(const json::Object& theirs, const json::Object& yours, const json::Object& base) {
    QStringList keys = theirs.keys();
    for (const QString& k : yours.keys())
        if (!theirs.contains(k)) keys << k;
    // A member removed by theirs but still in base and yours stays removed
    // unless yours changed it; such keys must be looked at too.
    for (const QString& k : base.keys())
        if (!keys.contains(k)) keys << k;
    return keys;
}

void put(json::Object& out, const QString& key, const Opt& v) {
    if (v) out.append(key, *v);
}

// The order of the tests matters: equal sides are settled first, so the same edit made twice is no
// conflict. With base 1, yours 2, theirs 1 the result is 2. With base 1, yours absent, theirs 2 a
// conflict is recorded and 2 stays.
Opt scalar(const QString& field, const Opt& b, const Opt& y, const Opt& t, std::vector<Conflict>& conflicts) {
    if (y == t) return y;
    if (y == b) return t;
    if (t == b) return y;
    conflicts.push_back({field, b, y, t});
    return t;
}

// Base [A, B], yours [B, C], theirs [A, B, D] gives [B, D, C]: A was removed by yours, C added by
// it. An element of base that theirs removed is not brought back by yours, and duplicates collapse
// to the first.
json::Array setMerge(const json::Array& b, const json::Array& y, const json::Array& t) {
    auto has = [](const json::Array& a, const json::Value& v) {
        return std::find(a.begin(), a.end(), v) != a.end();
    };
    json::Array out;
    for (const auto& v : t)
        if (!(has(b, v) && !has(y, v)) && !has(out, v)) out.push_back(v); // removed by you: dropped
    for (const auto& v : y)
        if (!has(b, v) && !has(out, v)) out.push_back(v); // added by you
    return out;
}

Opt mapMerge(const QString& prefix, const Opt& b, const Opt& y, const Opt& t,
             std::vector<Conflict>& conflicts) {
    // Not objects on every side: an ordinary value.
    if ((b && !b->isObject()) || (y && !y->isObject()) || (t && !t->isObject()))
        return scalar(prefix, b, y, t, conflicts);
    // The map is then compared as a whole: if yours dropped it and theirs left it as in base, it
    // goes; if theirs changed it, the conflict names the map, not a key.
    if (!y || !t) return scalar(prefix, b, y, t, conflicts); // a side without the map at all
    const json::Object bo = b ? b->toObject() : json::Object();
    const json::Object& yo = y->toObject();
    const json::Object& to = t->toObject();
    json::Object out;
    for (const QString& k : unionKeys(to, yo, bo))
        put(out, k,
            scalar(prefix + QLatin1Char('.') + k, memberOf(bo, k), memberOf(yo, k), memberOf(to, k),
                   conflicts));
    return json::Value(out);
}

Opt filesMerge(const QString& prefix, const Opt& b, const Opt& y, const Opt& t,
               std::vector<Conflict>& conflicts) {
    if ((b && !b->isObject()) || (y && !y->isObject()) || (t && !t->isObject()))
        return scalar(prefix, b, y, t, conflicts);
    if (!y || !t) return scalar(prefix, b, y, t, conflicts);
    const json::Object bo = b ? b->toObject() : json::Object();
    const json::Object& yo = y->toObject();
    const json::Object& to = t->toObject();
    json::Object out;
    for (const QString& k : unionKeys(to, yo, bo)) {
        const QString field = prefix + QLatin1Char('.') + k;
        const Opt bv = memberOf(bo, k), yv = memberOf(yo, k), tv = memberOf(to, k);
        if (k.compare(QLatin1String("FileTitles"), Qt::CaseInsensitive) == 0) {
            put(out, k, mapMerge(field, bv, yv, tv, conflicts));
        } else if ((!bv || bv->isArray()) && (!yv || yv->isArray()) && (!tv || tv->isArray()) && (yv || tv)) {
            // A list removed as a whole stays removed even if the other side changed its elements,
            // without a conflict. Only a list that base lacks too goes on with an empty array for
            // the missing side.
            if (!yv && bv) continue; // the list removed by yours
            if (!tv && bv) continue; // removed by theirs
            put(out, k,
                json::Value(setMerge(bv ? bv->toArray() : json::Array(), yv ? yv->toArray() : json::Array(),
                                     tv ? tv->toArray() : json::Array())));
        } else {
            put(out, k, scalar(field, bv, yv, tv, conflicts));
        }
    }
    return json::Value(out);
}

} // namespace

Result merge(const json::Object& base, const json::Object& yours, const json::Object& theirs) {
    Result r;
    for (const QString& k : unionKeys(theirs, yours, base)) {
        const Opt b = memberOf(base, k), y = memberOf(yours, k), t = memberOf(theirs, k);
        if (k == QLatin1String("_id")) {
            put(r.row, k, t ? t : y);
        } else if (k == QLatin1String("revision")) {
            // The merged row carries no revision at all, so a caller that needs one has to set it.
            continue;
        } else if (k == QLatin1String("Data") || k == QLatin1String("data")) {
            put(r.row, k, mapMerge(k, b, y, t, r.conflicts));
        } else if (k == QLatin1String("Files") || k == QLatin1String("files")) {
            put(r.row, k, filesMerge(k, b, y, t, r.conflicts));
        } else if (k == QLatin1String("UpdatedAt") || k == QLatin1String("updatedAt")) {
            put(r.row, k, y != b ? y : t);
        } else {
            put(r.row, k, scalar(k, b, y, t, r.conflicts));
        }
    }
    return r;
}

void renameDataKey(json::Object& row, const QString& from, const QString& to) {
    for (const char* dataKey : {"Data", "data"}) {
        json::Value* data = row.find(QString::fromLatin1(dataKey));
        if (!data || !data->isObject()) continue;
        const json::Object& current = data->toObject();
        if (!current.contains(from) || current.contains(to)) continue;
        json::Object renamed;
        // Rebuilding the members in order keeps the renamed key in its place. `current` refers
        // into *data, so the assignment has to wait until the copy is complete.
        for (const auto& [k, v] : current)
            renamed.append(k == from ? to : k, v);
        *data = json::Value(renamed);
    }
}

} // namespace rowmerge
