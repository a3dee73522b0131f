/*
 * Takes in messages from the contact form and lets administrators list, mark and delete them.
 * Sending needs no session, so that route is held back by a small body limit and a count per
 * client address; the other three call requireAdmin before anything else. Each text field goes
 * through one helper that trims and bounds it, and the stored record is also what the sender gets
 * back.
 */
#include "handlers/Handlers.h"

#include "InputRules.h"
#include "services/Clock.h"
#include "services/Crypto.h"
#include "services/JsonForms.h"
#include "services/RateLimiter.h"
#include "services/Validation.h"
#include "storage/Storage.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

QString boundedField(const json::Object& body, const char* key, const QString& label, int maxLength,
                     const QString& requiredMessage, validation::Lines lines = validation::Lines::One) {
    // Trimming comes first, so blanks alone count as missing and padding does not use up the
    // limit: "  Ana  " is measured and returned as "Ana". Length is in UTF-16 units, so a
    // character outside the basic plane counts as two.
    const QString value = validation::text(body, key, lines).trimmed();
    if (value.isEmpty()) throw ApiError(400, requiredMessage);
    if (value.size() > maxLength)
        throw ApiError(400,
                       QStringLiteral("%1 no puede superar los %2 caracteres").arg(label).arg(maxLength));
    return value;
}

} // namespace

void addContactRoutes(Router& router, Services& s) {
    // A message of 10,000 characters, escaped.
    router.add("POST", "/api/contact", Router::Body{64u * 1024u, {}}, [&s](RequestContext& ctx) {
        const auto& body = ctx.jsonObject();
        // Placed before the field checks, so a form refused for a missing field has gone through
        // the limiter too.
        if (const int wait = s.limiter.attempt(QStringLiteral("contact:") + ctx.clientAddress(), {5, 10min}))
            throw ApiError(
                429,
                QStringLiteral("Has enviado demasiados mensajes. Espera unos minutos y vuelve a probar."),
                wait);
        storage::ContactMessageRecord m;
        m.name = boundedField(body, "name", QStringLiteral("El nombre"), 200,
                              QStringLiteral("El nombre es requerido"));
        m.email = boundedField(body, "email", QStringLiteral("El email"), 254,
                               QStringLiteral("El email es requerido"));
        if (!m.email.contains(QLatin1Char('@')))
            throw ApiError(400, QStringLiteral("Por favor ingresa un email válido"));
        m.subject = boundedField(body, "subject", QStringLiteral("El asunto"), 200,
                                 QStringLiteral("El asunto es requerido"));
        m.message = boundedField(body, "message", QStringLiteral("El mensaje"), 10000,
                                 QStringLiteral("El mensaje es requerido"), validation::Lines::Several);
        m.id = crypto::newId();
        m.createdAt = nowMicros();
        m.isRead = false;
        s.storage.createContactMessage(m);
        return Reply::json(201, forms::contactMessage(m));
    });

    router.add("GET", "/api/contact", [&s](RequestContext& ctx) {
        requireAdmin(s, ctx);
        json::Array out;
        for (const auto& m : s.storage.listContactMessages())
            out.push_back(forms::contactMessage(m));
        return Reply::json(200, out);
    });

    router.add("PUT", "/api/contact/{id}/read", [&s](RequestContext& ctx) {
        requireAdmin(s, ctx);
        const json::Value isRead = ctx.jsonObject().value(u"isRead");
        // Only a JSON boolean is taken; 1 or "true" gets the 400.
        if (!isRead.isBool())
            throw ApiError(400, QStringLiteral("El campo \"isRead\" debe ser true o false."));
        const QString id = ctx.param("id");
        // A malformed id never reaches storage and answers with the same 404 as an unknown one.
        const auto m = rules::isId(id) ? s.storage.setContactMessageRead(id, isRead.toBool()) : std::nullopt;
        if (!m) throw ApiError(404, QStringLiteral("Mensaje no encontrado"));
        return Reply::json(200, forms::contactMessage(*m));
    });

    router.add("DELETE", "/api/contact/{id}", [&s](RequestContext& ctx) {
        requireAdmin(s, ctx);
        const QString id = ctx.param("id");
        if (!rules::isId(id) || !s.storage.deleteContactMessage(id))
            throw ApiError(404, QStringLiteral("Mensaje no encontrado"));
        return Reply::message(200, QStringLiteral("Mensaje eliminado"));
    });
}
