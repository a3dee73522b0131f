/*
 * Moves catalog files to and from storage, choosing the upload route by file size. Smaller files
 * go as a multipart form through ApiClient, with its session and token refresh; larger ones first
 * ask the backend for a presigned address and are then streamed there with a separate network
 * manager that adds no session header. Both routes return the file's public address, and failures
 * surface as exceptions. Downloads go through the backend, either as bytes or as a presigned
 * address.
 */
#include "ApiFileService.h"

#include "ApiClient.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

namespace {

std::unique_ptr<ApiFileService>& holder() {
    static std::unique_ptr<ApiFileService> p;
    return p;
}

// A response member read as `key`, or as `Key` when that is absent or null.
QString member(const json::Value& answer, const QString& key) {
    // Gives an empty string for a non-object answer and for a member missing or null under both
    // spellings, so callers test only for emptiness. For "publicUrl" the second try is
    // "PublicUrl". The key must not be empty, as its first character is changed.
    if (!answer.isObject()) return {};
    const json::Object& o = answer.toObject();
    const json::Value* v = o.find(key);
    if (!v || v->isNull()) {
        QString capital = key;
        capital[0] = capital[0].toUpper();
        v = o.find(capital);
    }
    return v && !v->isNull() ? v->textForm() : QString();
}

// The upload body, built again for a replay after a token refresh; the file is
// read from disk as the request goes out, never loaded whole. (Kept out of the
// coroutine: GCC 12 miscompiles string literals in lambdas inside coroutines.)
ApiClient::MultipartFactory multipartFactory(const QString& catalogId, const QString& kind,
                                             const QString& fileName, const QString& filePath,
                                             const QString& mime) {
    // Everything is captured by value because the factory can run again after a refresh. Each call
    // opens the file anew, since a body device that has been sent is already read to its end.
    return [catalogId, kind, fileName, filePath, mime]() {
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart catalogPart;
        catalogPart.setHeader(QNetworkRequest::ContentDispositionHeader,
                              QStringLiteral("form-data; name=\"catalogId\""));
        catalogPart.setBody(catalogId.toUtf8());
        multi->append(catalogPart);
        QHttpPart typePart;
        typePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"fileType\""));
        typePart.setBody(kind.toUtf8());
        multi->append(typePart);
        QHttpPart filePart;
        QString safeName = fileName;
        // A quote would end the quoted file name early and a line break would end the header, so
        // a"b.pdf is sent as a_b.pdf.
        safeName.replace(u'"', u'_').replace(u'\r', u'_').replace(u'\n', u'_');
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(safeName));
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, mime);
        // The multipart object is the file's parent: the device has to stay open while the body is
        // read, and is deleted together with the body.
        auto* file = new QFile(filePath, multi);
        file->open(QIODevice::ReadOnly);
        filePart.setBodyDevice(file);
        multi->append(filePart);
        return multi;
    };
}

} // namespace

ApiFileService& ApiFileService::instance() {
    auto& p = holder();
    if (!p) p.reset(new ApiFileService());
    return *p;
}

void ApiFileService::resetForTests() {
    holder().reset();
}

QCoro::Task<QString> ApiFileService::uploadFile(QString catalogId, QString fileName, QString filePath,
                                                FileType fileType,
                                                std::function<void(qint64, qint64)> onProgress) {
    const QFileInfo info(filePath);
    if (!info.exists()) throw AppError(QStringLiteral("Archivo no encontrado: %1").arg(filePath));
    // The threshold itself counts as large: at 20 MiB, a file of 20,971,520 bytes goes direct and
    // one of 20,971,519 goes through the backend.
    if (info.size() >= FileTypes::kDirectUploadThreshold)
        co_return co_await _uploadDirectToS3(catalogId, fileName, filePath, fileType, onProgress);

    // Judged by the name's extension alone, without reading the content; an unknown extension
    // gives Qt's default type, application/octet-stream.
    const QString mime = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
    const QString kind = FileTypes::name(fileType);
    const ApiClient::MultipartFactory body = multipartFactory(catalogId, kind, fileName, filePath, mime);
    RequestOptions options;
    options.contentType = QStringLiteral("multipart/form-data");
    // Ten minutes each way replace the client's defaults, whose 60 s receive limit could end a
    // slow upload.
    options.sendTimeoutMs = 600000;
    options.receiveTimeoutMs = 600000;
    options.onUploadProgress = onProgress;
    const ApiResponse resp =
        co_await ApiClient::instance().postMultipart(QStringLiteral("/api/files/upload"), body, options);
    // The public address is preferred and "url" is the second choice; with neither, the upload
    // counts as failed even though the request itself succeeded.
    const QString publicUrl = member(resp.data, QStringLiteral("publicUrl"));
    if (!publicUrl.isEmpty()) co_return publicUrl;
    const QString url = member(resp.data, QStringLiteral("url"));
    if (!url.isEmpty()) co_return url;
    throw AppError(QStringLiteral("La API no devolvió URL pública del archivo"));
}

QCoro::Task<QString> ApiFileService::_uploadDirectToS3(QString catalogId, QString fileName, QString filePath,
                                                       FileType fileType,
                                                       std::function<void(qint64, qint64)> onProgress) {
    // The same value goes into the presign request and the PUT header below. They must stay equal,
    // because a store can refuse a presigned PUT whose content type differs from the signed one.
    const QString contentType = FileTypes::contentTypeForFileName(fileName);
    json::Object request;
    request.append(QStringLiteral("catalogId"), catalogId);
    request.append(QStringLiteral("fileName"), fileName);
    request.append(QStringLiteral("contentType"), contentType);
    request.append(QStringLiteral("fileType"), FileTypes::name(fileType));
    const ApiResponse resp = co_await ApiClient::instance().post(QStringLiteral("/api/files/presign-upload"),
                                                                 json::Value(request));
    const QString url = member(resp.data, QStringLiteral("url"));
    const QString publicUrl = member(resp.data, QStringLiteral("publicUrl"));
    // Both addresses are needed before any byte is sent: one receives the upload, the other is
    // what the caller gets back.
    if (url.isEmpty() || publicUrl.isEmpty())
        throw AppError(QStringLiteral("La API no devolvió la URL prefirmada de subida"));

    auto* file = new QFile(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        // No reply owns the file yet, so this path deletes it by hand.
        delete file;
        throw AppError(QStringLiteral("Archivo no encontrado: %1").arg(filePath));
    }
    QNetworkRequest put{QUrl(url)};
    put.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    put.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    // Streamed from the open file with its declared length: never held in memory.
    QNetworkReply* reply = _plain.put(put, file);
    // From here the file belongs to the reply, which reads from it during the transfer and deletes
    // it when it is itself deleted.
    file->setParent(reply);
    // The reply is also the context object, so the connection ends with it.
    if (onProgress) QObject::connect(reply, &QNetworkReply::uploadProgress, reply, onProgress);
    // Covers each way out, including the throws below. Deletion waits for the event loop, as a
    // reply should not be deleted directly while its signals may still be handled.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> guard(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply;
    reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        // Without an HTTP answer the status attribute is unset and reads as 0. That becomes a
        // connection error, which describeApiError can turn into its network text; a real status
        // such as 403 is reported with its number.
        if (status == 0) throw HttpClientError(HttpClientError::Kind::connectionError, reply->errorString());
        throw AppError(QStringLiteral("S3 rechazó la subida (HTTP %1)").arg(status));
    }
    co_return publicUrl;
}

QCoro::Task<QString> ApiFileService::getPresignedDownloadUrl(QString address) {
    ApiClient::Query query;
    query << qMakePair(QStringLiteral("url"), address);
    const ApiResponse resp =
        co_await ApiClient::instance().get(QStringLiteral("/api/files/presign-download"), query);
    const QString url = member(resp.data, QStringLiteral("url"));
    // When the answer names no address, the caller gets back the one it passed in.
    co_return url.isEmpty() ? address : url;
}

QCoro::Task<QByteArray> ApiFileService::downloadFileBytes(QString address) {
    RequestOptions options;
    options.responseType = ResponseType::bytes;
    // Five minutes for the answer. The content is returned as one byte array, so the whole file is
    // held in memory.
    options.receiveTimeoutMs = 300000;
    ApiClient::Query query;
    query << qMakePair(QStringLiteral("url"), address);
    const ApiResponse resp =
        co_await ApiClient::instance().get(QStringLiteral("/api/files/download"), query, options);
    co_return resp.bytes;
}
