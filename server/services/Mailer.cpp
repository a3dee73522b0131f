#include "services/Mailer.h"

#include "services/Crypto.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
QByteArray encodedWord(const QString& text)
{
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}
} // namespace

Mailer::Mailer(QString outboxDir, QString fromAddress) : _outboxDir(std::move(outboxDir)), _from(std::move(fromAddress))
{
}

bool Mailer::send(const QString& to, const QString& subject, const QString& textBody)
{
    if (to.contains(QLatin1Char('\r')) || to.contains(QLatin1Char('\n')))
        return false;
    QDir().mkpath(_outboxDir);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString id = crypto::newId();
    QByteArray mail;
    mail += "From: " + encodedWord(QStringLiteral("Orquel Catálogo")) + " <" + _from.toUtf8() + ">\r\n";
    mail += "To: <" + to.toUtf8() + ">\r\n";
    mail += "Subject: " + encodedWord(subject) + "\r\n";
    mail += "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000")).toLatin1() + "\r\n";
    mail += "Message-ID: <" + id.toLatin1() + "@" + _from.section(QLatin1Char('@'), 1).toUtf8() + ">\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: 8bit\r\n";
    mail += "\r\n";
    QByteArray body = textBody.toUtf8();
    body.replace("\r\n", "\n");
    body.replace("\n", "\r\n");
    mail += body;

    // Write under a temporary name, then rename, so readers never see half a message.
    const QString name = now.toString(QStringLiteral("yyyyMMdd'T'HHmmss")) + QLatin1Char('-') + id;
    const QByteArray tmp = QFile::encodeName(_outboxDir + QStringLiteral("/.") + name + QStringLiteral(".tmp"));
    const QByteArray final = QFile::encodeName(_outboxDir + QLatin1Char('/') + name + QStringLiteral(".eml"));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, mail.constData(), size_t(mail.size())) == mail.size();
    ::close(fd);
    if (!ok || ::rename(tmp.constData(), final.constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}
