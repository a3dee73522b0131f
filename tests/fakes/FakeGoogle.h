#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <optional>

class QTcpSocket;

// A stand-in for Google on loopback (Google cannot be reached from the test
// machines): the OAuth 2.0 consent page (answers at once with a redirect to
// the application's loopback listener), the token endpoint (authorisation code
// with PKCE, refresh token, invalid_grant) and the Drive v3 files calls the
// backups use (list with the query subset, fields and paging; create; multipart
// and resumable upload; get; media download; delete). Bearer tokens are checked
// on every Drive call.
class FakeGoogle : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path; // decoded, without the query
        QHash<QString, QString> query;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };
    struct File {
        QString id;
        QString name;
        QString mimeType;
        QStringList parents;
        QByteArray content;
        bool hasSize = true;                // false: Drive gives no size (like its own documents)
        std::optional<QString> createdTime; // absent: Drive gives none
        bool trashed = false;
    };

    FakeGoogle(QString clientId, QString clientSecret, QObject* parent = nullptr);

    QString baseUrl() const;
    QString authUrl() const { return baseUrl() + QStringLiteral("/o/oauth2/v2/auth"); }
    QString tokenUrl() const { return baseUrl() + QStringLiteral("/token"); }

    // --- knobs
    int pageSize = 100;       // files per list page
    bool denyConsent = false; // the consent page answers error=access_denied
    qint64 accessTokenLifetime = 3600;
    bool omitExpiresIn = false;
    bool omitRefreshToken = false;
    int failUploadChunks = 0;    // content PUTs answered 503 after keeping half their bytes
    int uploadAnswerDelayMs = 0; // uploads are stored at once but answered this much later

    // --- state
    QHash<QString, File> files;
    QList<Request> requests;
    QSet<QString> refreshTokens; // valid ones

    // A refresh token Google would accept, and an access token valid `seconds` more.
    QString issueRefreshToken();
    QString issueAccessToken(qint64 seconds);
    void revokeRefreshTokens() { refreshTokens.clear(); }
    // Every access token handed out stops working (before its announced expiry).
    void expireAccessTokens() { _accessTokens.clear(); }
    QString addFile(File f); // gives the id

    int count(const QByteArray& method, const QByteArray& pathPrefix) const;
    // Token requests with this grant_type.
    int tokenRequests(const QString& grantType) const;
    QList<File> filesNamed(const QString& name) const;

private:
    struct Answer {
        Answer(int status, QByteArray body = {}, QByteArray contentType = "application/json; charset=UTF-8",
               QList<QPair<QByteArray, QByteArray>> headers = {})
            : status(status)
            , body(std::move(body))
            , contentType(std::move(contentType))
            , headers(std::move(headers)) {}
        int status;
        QByteArray body;
        QByteArray contentType;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    void _onConnection();
    void _onReadable(QTcpSocket* socket);
    Answer _handle(const Request& r);
    Answer _consent(const Request& r);
    Answer _token(const Request& r);
    Answer _drive(const Request& r);
    bool _authorized(const Request& r) const;
    QByteArray _fileJson(const File& f, const QString& fields) const;
    QString _create(const QByteArray& metadata, const QByteArray& content);

    QString _clientId;
    QString _clientSecret;
    QTcpServer _server;
    int _next = 1;
    QHash<QString, QByteArray> _codes;     // code -> challenge
    QHash<QString, QString> _codeRedirect; // code -> redirect_uri
    QHash<QString, qint64> _accessTokens;  // token -> expiry (ms since epoch)
    struct Upload {
        QByteArray metadata;
        qint64 length = 0;
        QByteArray received;
        QString fileId;
    };
    QHash<QString, Upload> _uploads;
};
