#pragma once

#include "GoogleOAuthClient.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;

// A Drive request that got an answer outside 200-299. The text carries the
// status and Google's message ("File not found: abc.").
class DriveRequestError : public HttpClientError {
public:
    explicit DriveRequestError(const HttpClientError& e);
};

// One file as Drive describes it; members Drive did not send are absent.
struct DriveFile {
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> mimeType;
    std::optional<QString> size; // Drive sends sizes as text
    std::optional<QString> createdTime;

    static DriveFile fromJson(const json::Value& v);
};

// The Drive API (version 3) calls the backups use, over an authorised client.
class DriveClient {
public:
    // The fields every listing and upload asks for.
    static constexpr const char* kFileFields = "id,name,size,createdTime,mimeType";

    DriveClient(std::shared_ptr<GoogleOAuthClient> auth, QUrl apiBase);

    // Every file matching the query `q`, following nextPageToken to the last page.
    QCoro::Task<QList<DriveFile>> list(QString q, QString orderBy);
    // Creates a file from metadata only (a folder).
    QCoro::Task<DriveFile> create(json::Object metadata);
    // Metadata of one file, with the fields named.
    QCoro::Task<DriveFile> get(QString id, QString fields);
    // Metadata and content in one multipart request (small documents).
    QCoro::Task<DriveFile> uploadMultipart(json::Object metadata, QByteArray content, QString mimeType);
    // A resumable upload: `open(offset)` gives a readable device positioned at
    // `offset`; the content streams from it. After a lost connection or a 5xx
    // answer, Drive is asked how much it holds and the rest is sent (a few times).
    using DeviceFactory = std::function<QIODevice*(qint64 offset)>;
    QCoro::Task<DriveFile> uploadResumable(json::Object metadata, DeviceFactory open, qint64 size,
                                           QString mimeType);
    // The file's whole content.
    QCoro::Task<QByteArray> download(QString id);
    // Deletes the file for good.
    QCoro::Task<void> remove(QString id);

    GoogleOAuthClient& auth() { return *_auth; }

private:
    QUrl _url(const QString& path) const;
    QCoro::Task<ApiResponse> _send(HttpRequest* req);
    // The upload address Drive gave; sent with the bearer token only on Drive's own host.
    QCoro::Task<ApiResponse> _sendToSession(HttpRequest* req);

    std::shared_ptr<GoogleOAuthClient> _auth;
    QString _base;
};

// A string literal of the Drive query language: quoted, with \ and ' escaped.
QString driveQueryLiteral(const QString& text);
