#include "services/Crypto.h"

#include <openssl/evp.h>
#include <sodium.h>

namespace crypto {

bool init()
{
    return sodium_init() >= 0;
}

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(n));
    return out;
}

QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray fromBase64Url(QByteArrayView text, bool* ok)
{
    auto r = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::Base64UrlEncoding |
                                                                    QByteArray::OmitTrailingEquals |
                                                                    QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(r);
    return r.decoded;
}

QString sha256Hex(const QString& text)
{
    const QByteArray data = text.toUtf8();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), md, &len, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
}

bool equalConstantTime(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

QString newId()
{
    return base64Url(randomBytes(16));
}

QString newToken()
{
    return base64Url(randomBytes(32));
}

} // namespace crypto
