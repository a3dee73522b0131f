#pragma once

#include "DateTime.h"
#include "Json.h"

#include <QString>

// A message sent through the contact form, as administrators see it.
class ContactMessage {
public:
    QString id;
    DateTime createdAt; // local time
    QString name;
    QString email;
    QString subject;
    QString message;
    bool isRead = false;

    static ContactMessage fromJson(const json::Object& map);

    bool operator==(const ContactMessage&) const = default;
};
