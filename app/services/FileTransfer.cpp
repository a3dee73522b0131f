/*
 * Brings remote files in by two routes. fetchRowFile checks an address and hands back the bytes or
 * the refusal in an Outcome, while saveUrlToFile streams a web download into a QSaveFile and
 * throws on failure. In the latter a readyRead handler and the coroutine share the file and a
 * failure flag, and the checks after the wait decide whether to commit.
 */
#include "FileTransfer.h"

#include "services/ImageDecoder.h"
#include "services/S3Service.h"
#include "services/api/ApiFileService.h"
#include "utils/AppError.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>
#include <memory>

namespace FileTransfer {

QCoro::Task<Outcome<QByteArray>> fetchRowFile(QString address) {
    if (!ImageDecoder::isFetchable(address)) {
        const AppError refused(QString::fromUtf8("Dirección de archivo no admitida"));
        co_return Outcome<QByteArray>::failed(std::make_exception_ptr(refused));
    }
    co_return co_await attempt(loadS3FileBytes(address));
}

QCoro::Task<void> saveUrlToFile(QString source, QString target) {
    const QUrl url(source);
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw AppError(QStringLiteral("Dirección de descarga no admitida"));
    auto file = std::make_shared<QSaveFile>(target);
    if (!file->open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("No se pudo crear el archivo: %1").arg(file->errorString()));
    QNetworkRequest request(url);
    // Aborted when nothing arrives for a minute.
    request.setTransferTimeout(60000);
    QNetworkReply* reply = ApiFileService::instance().plainHttp().get(request);
    // Hands the reply to deleteLater on every exit, throws included; the coroutine may be resuming
    // from one of the reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> guard(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    auto writeFailed = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file, writeFailed] {
        if (*writeFailed) return;
        // The body of another status, such as a 404 page, must not reach the file.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return;
        const QByteArray chunk = reply->readAll();
        if (file->write(chunk) != chunk.size()) {
            *writeFailed = true;
            // The flag is already set, because abort() can emit finished before it returns.
            reply->abort();
        }
    });
    co_await reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested first: after our own abort the reply would only report a cancelled operation.
    if (*writeFailed) {
        file->cancelWriting();
        throw AppError(QStringLiteral("No se pudo escribir el archivo: %1").arg(file->errorString()));
    }
    // No HTTP answer came at all, for example an unknown host.
    if (status == 0) {
        file->cancelWriting();
        throw AppError(reply->errorString());
    }
    if (status != 200) {
        file->cancelWriting();
        throw AppError(QStringLiteral("Error al descargar: %1").arg(status));
    }
    const QByteArray rest = reply->readAll();
    // A connection lost halfway still has status 200, so the error is checked too.
    if (reply->error() != QNetworkReply::NoError || file->write(rest) != rest.size()) {
        const QString why =
            reply->error() != QNetworkReply::NoError ? reply->errorString() : file->errorString();
        file->cancelWriting();
        throw AppError(why);
    }
    if (!file->commit())
        throw AppError(QStringLiteral("No se pudo guardar el archivo: %1").arg(file->errorString()));
}

} // namespace FileTransfer
