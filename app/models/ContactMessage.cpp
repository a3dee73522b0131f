/*
 * Builds a contact message from a JSON object, with defaults for a date or read flag that cannot
 * be used.
 */
#include "ContactMessage.h"

#include "JsonRead.h"

ContactMessage ContactMessage::fromJson(const json::Object& map) {
    ContactMessage m;
    m.id = jsonread::textOf(map, {u"id"});
    const json::Value created = map.value(u"createdAt");
    std::optional<DateTime> when = created.isString() ? DateTime::parse(created.stringRef()) : std::nullopt;
    // A missing or unreadable date becomes the epoch, not the current time.
    m.createdAt = when ? when->toLocal() : DateTime::fromMicrosecondsSinceEpoch(0, false);
    m.name = jsonread::textOf(map, {u"name"});
    m.email = jsonread::textOf(map, {u"email"});
    m.subject = jsonread::textOf(map, {u"subject"});
    m.message = jsonread::textOf(map, {u"message"});
    const json::Value read = map.value(u"isRead");
    // Only a JSON true counts; the text "true" leaves the message unread.
    m.isRead = read.isBool() && read.toBool();
    return m;
}
