#pragma once

#include "Json.h"

#include <QString>
#include <initializer_list>
#include <optional>

// Reading helpers shared by the tolerant record readers.
namespace jsonread {

// The value under the first listed key that is present and not null.
inline const json::Value* firstOf(const json::Object& o, std::initializer_list<const char16_t*> keys) {
    for (const char16_t* k : keys) {
        const json::Value* v = o.find(QStringView(k));
        if (v && !v->isNull()) return v;
    }
    return nullptr;
}

inline QString textOf(const json::Object& o, std::initializer_list<const char16_t*> keys,
                      const QString& def = {}) {
    const json::Value* v = firstOf(o, keys);
    return v ? v->textForm() : def;
}

inline std::optional<QString> optionalTextOf(const json::Object& o,
                                             std::initializer_list<const char16_t*> keys) {
    const json::Value* v = firstOf(o, keys);
    if (!v) return std::nullopt;
    return v->textForm();
}

// Record identifier: "_id" as text, as an extended-JSON {"$oid": ...}, or "id".
inline QString identifier(const json::Object& o) {
    const json::Value* id = o.find(u"_id");
    if (!id || id->isNull()) {
        const json::Value* plain = o.find(u"id");
        return plain && !plain->isNull() ? plain->textForm() : QString();
    }
    if (id->isString()) return id->stringRef();
    if (id->isObject()) {
        const json::Value* oid = id->toObject().find(u"$oid");
        if (oid && !oid->isNull()) return oid->textForm();
    }
    return id->textForm();
}

} // namespace jsonread
