/*
 * Tests form text against fixed rules. Each rule runs its tests in order and returns the message
 * of the first that fails, or nullopt when all pass, so the order decides what the user reads. The
 * rule for required fields ends in storable(), which turns the isStorable() scan into a message.
 * No rule trims or changes the value: what passes is the text as given.
 */
#include "InputRules.h"

#include <QRegularExpression>

namespace rules {

namespace {

// A surrogate pair counts once, and so does an unpaired surrogate: a letter followed by an emoji
// above U+FFFF has size() 3 but gives 2.
qsizetype codePoints(const QString& value) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

} // namespace

std::optional<QString> email(const QString& value) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}")));
    if (value.isEmpty()) return QStringLiteral("El email es requerido");
    if (value.size() > kEmailMaxLength || !re.match(value).hasMatch())
        return QStringLiteral("Por favor ingresa un email válido");
    return std::nullopt;
}

std::optional<QString> username(const QString& value) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9_-]+")));
    // Trimming serves only this blank test. The later tests see the raw text, so " ab" passes the
    // length test with 3 and then fails the pattern.
    if (value.trimmed().isEmpty()) return QStringLiteral("El nombre de usuario es requerido");
    const qsizetype length = codePoints(value);
    if (length < kUsernameMinLength)
        return QStringLiteral("El nombre de usuario debe tener al menos %1 caracteres")
            .arg(kUsernameMinLength);
    if (length > kUsernameMaxLength)
        return QStringLiteral("El nombre de usuario debe tener máximo %1 caracteres").arg(kUsernameMaxLength);
    if (!re.match(value).hasMatch())
        return QStringLiteral(
            "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos");
    return std::nullopt;
}

std::optional<QString> password(const QString& value, int minLength) {
    if (value.isEmpty()) return QStringLiteral("La contraseña es requerida");
    // The minimum counts characters, the maximum bytes: 600 times "ñ" is 600 characters but 1,200
    // bytes, over the limit of 1,024.
    if (codePoints(value) < minLength)
        return QStringLiteral("La contraseña debe tener al menos %1 caracteres").arg(minLength);
    if (value.toUtf8().size() > kPasswordMaxBytes)
        return QStringLiteral("La contraseña no puede superar los %1 bytes").arg(kPasswordMaxBytes);
    return std::nullopt;
}

std::optional<QString> required(const QString& value, const QString& fieldName) {
    // Blank is tested first, so a lone line break reads as missing, not as a forbidden character.
    if (value.trimmed().isEmpty()) return QStringLiteral("%1 es requerido").arg(fieldName);
    return storable(value, fieldName);
}

bool isId(const QString& value) {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,%1}").arg(kIdMaxLength)));
    return re.match(value).hasMatch();
}

bool isStorable(const QString& value, Lines lines) {
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = value[i].unicode();
        // C0 controls, DEL and C1 controls; 0xA0 and above go on to the surrogate tests.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            const bool lineBreakOrTab = c == u'\t' || c == u'\n' || c == u'\r';
            if (!(lineBreakOrTab && lines == Lines::Several)) return false;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !value[i + 1].isLowSurrogate()) return false;
            // Step over the low half, or the next turn would reject it as unpaired.
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

std::optional<QString> storable(const QString& value, const QString& fieldName, Lines lines) {
    if (isStorable(value, lines)) return std::nullopt;
    return QStringLiteral("%1 contiene caracteres no permitidos").arg(fieldName);
}

} // namespace rules
