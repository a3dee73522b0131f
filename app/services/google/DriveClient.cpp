/*
 * Turns Drive operations into HTTP requests and their JSON answers into DriveFile values. The free
 * functions build addresses and headers and interpret errors; the client's methods fill an
 * HttpRequest on their own frame and await _send, which goes through the OAuth client and rewrites
 * answered failures as DriveRequestError. A resumable upload first opens a session, then sends its
 * content through _sendToSession, which decides whether the bearer token goes along. Multipart and
 * device bodies are given as factories, because one request may be sent twice.
 */
#include "DriveClient.h"

#include <QHttpMultiPart>
#include <QIODevice>
#include <QSet>

namespace {

// Resumptions of one upload after a lost connection or a server error.
constexpr int kUploadResumptions = 3;

// Accepts both error shapes, {"error": {"message": "..."}} and {"error": "..."}. A body that is
// not an object is cut to 300 characters, so a whole HTML page does not end up in the message.
// Without usable text the original message is used.
QString googleMessage(const HttpClientError& e) {
    if (!e.response) return e.message();
    const json::Value& data = e.response->data;
    QString text;
    if (data.isObject()) {
        const json::Value err = data.toObject().value(u"error");
        text = err.isObject() ? err.toObject().value(u"message").toString() : err.toString();
    } else {
        text = data.toString().left(300);
    }
    if (text.isEmpty()) text = e.message();
    return QStringLiteral("Google Drive respondió %1: %2").arg(e.response->status).arg(text);
}

// A missing member and an explicit null both give nullopt, while an empty string stays a present
// value. Other types are turned to text, so a size sent as the number 12 or as "12" reads the
// same.
std::optional<QString> textMember(const json::Object& o, QStringView key) {
    const json::Value* v = o.find(key);
    if (!v || v->isNull()) return std::nullopt;
    if (v->isString()) return v->stringRef();
    return v->textForm();
}

// The addresses are built here, outside the coroutines (GCC 12 and string
// literals in braced lists); every key and value is percent-encoded.
QUrl withQuery(const QString& address, const QList<QPair<QString, QString>>& pairs) {
    QUrl url(address);
    // formEncode has already escaped the text, so it is handed over as finished query syntax and
    // not corrected again.
    url.setQuery(QString::fromLatin1(formEncode(pairs)), QUrl::StrictMode);
    return url;
}

// The id is encoded as one path segment: "a/b" becomes a%2Fb and cannot address another path.
QString filePath(const QString& base, const QString& id) {
    return base + QStringLiteral("/drive/v3/files/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QUrl listUrl(const QString& base, const QString& q, const QString& orderBy, const QString& pageToken) {
    QList<QPair<QString, QString>> pairs{
        {QStringLiteral("q"), q},
        {QStringLiteral("spaces"), QStringLiteral("drive")},
        {QStringLiteral("fields"),
         QStringLiteral("nextPageToken,files(%1)").arg(QLatin1String(DriveClient::kFileFields))}};
    // Optional parameters are left out altogether when empty, so the first page is asked for
    // without a pageToken.
    if (!orderBy.isEmpty()) pairs.append({QStringLiteral("orderBy"), orderBy});
    if (!pageToken.isEmpty()) pairs.append({QStringLiteral("pageToken"), pageToken});
    return withQuery(base + QStringLiteral("/drive/v3/files"), pairs);
}

QUrl createUrl(const QString& base) {
    return withQuery(base + QStringLiteral("/drive/v3/files"),
                     {{QStringLiteral("fields"), QString::fromLatin1(DriveClient::kFileFields)}});
}

QUrl uploadUrl(const QString& base, const QString& uploadType) {
    return withQuery(base + QStringLiteral("/upload/drive/v3/files"),
                     {{QStringLiteral("uploadType"), uploadType},
                      {QStringLiteral("fields"), QString::fromLatin1(DriveClient::kFileFields)}});
}

QUrl getUrl(const QString& base, const QString& id, const QString& fields) {
    return withQuery(filePath(base, id), {{QStringLiteral("fields"), fields}});
}

QUrl mediaUrl(const QString& base, const QString& id) {
    return withQuery(filePath(base, id), {{QStringLiteral("alt"), QStringLiteral("media")}});
}

// The end is inclusive, hence size - 1: offset 0 of 1235 bytes gives "bytes 0-1234/1235", and
// offset 1000 gives "bytes 1000-1234/1235". Needs a size above zero, which uploadResumable checks
// before calling.
QByteArray contentRange(qint64 offset, qint64 size) {
    return "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(size - 1) + '/' +
           QByteArray::number(size);
}

HttpRequest jsonRequest(QByteArray method, QUrl url, const json::Object& body) {
    HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=UTF-8")));
    req.hasBody = true;
    req.body = json::serialize(json::Value(body));
    return req;
}

// Decides whether asking the session for its state makes sense. Lost connections and timeouts
// qualify, a cancellation does not; among answers only these four server errors do, so a 403 or
// 404 ends the upload at once.
bool resumable(const HttpClientError& e) {
    if (!e.response) return e.kind != HttpClientError::Kind::cancel;
    const int s = e.response->status;
    return s == 500 || s == 502 || s == 503 || s == 504;
}

// "bytes=0-1234" → 1235; nothing held → 0.
qint64 receivedFrom(const ApiResponse& r) {
    // The lookup is in lower case because HttpCore stores header names that way. A missing or
    // malformed header counts as nothing held, which makes the upload start over from byte 0.
    const QByteArray range = r.headers.value("range");
    const qsizetype dash = range.lastIndexOf('-');
    if (!range.startsWith("bytes=") || dash < 0) return 0;
    bool ok = false;
    const qint64 last = range.mid(dash + 1).toLongLong(&ok);
    return ok ? last + 1 : 0;
}

} // namespace

// Keeps the kind and the whole response, so a caller can still test status() while the text
// becomes the Drive-specific one.
DriveRequestError::DriveRequestError(const HttpClientError& e)
    : HttpClientError(e.kind, googleMessage(e), e.response) {}

DriveFile DriveFile::fromJson(const json::Value& v) {
    const json::Object& o = v.toObject();
    DriveFile f;
    f.id = textMember(o, u"id");
    f.name = textMember(o, u"name");
    f.mimeType = textMember(o, u"mimeType");
    f.size = textMember(o, u"size");
    f.createdTime = textMember(o, u"createdTime");
    return f;
}

QString driveQueryLiteral(const QString& text) {
    QString escaped = text;
    // Backslashes go first; in the other order, the ones added before quotes would be doubled too.
    // The text it's becomes 'it\'s'.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

// The base loses its trailing slash because the paths appended to it begin with one.
DriveClient::DriveClient(std::shared_ptr<GoogleOAuthClient> auth, QUrl apiBase)
    : _auth(std::move(auth))
    , _base(apiBase.toString(QUrl::StripTrailingSlash)) {}

QUrl DriveClient::_url(const QString& path) const {
    return QUrl(_base + path);
}

QCoro::Task<ApiResponse> DriveClient::_send(HttpRequest* req) {
    std::optional<ApiResponse> answer;
    std::optional<HttpClientError> failure;
    try {
        answer = co_await _auth->send(req);
    } catch (const DriveRequestError&) {
        throw;
    } catch (const HttpClientError& e) {
        // Without an answer there is no status or Google message to add, so the failure passes on
        // unchanged, as does an OAuth error, which neither handler matches.
        if (!e.response) throw;
        failure = e;
    }
    if (failure) throw DriveRequestError(*failure);
    co_return std::move(*answer);
}

QCoro::Task<ApiResponse> DriveClient::_sendToSession(HttpRequest* req) {
    const QUrl base(_base);
    // The session address comes from an answer header, so the token is attached only when host,
    // port and scheme all equal those of the API base. Any other address gets the request without
    // a token, and a 401 there causes no renewal.
    if (req->url.host() == base.host() && req->url.port() == base.port() &&
        req->url.scheme() == base.scheme())
        co_return co_await _send(req);
    std::optional<ApiResponse> answer;
    std::optional<HttpClientError> failure;
    try {
        answer = co_await _auth->sendPlain(req);
    } catch (const HttpClientError& e) {
        if (!e.response) throw;
        failure = e;
    }
    if (failure) throw DriveRequestError(*failure);
    co_return std::move(*answer);
}

QCoro::Task<QList<DriveFile>> DriveClient::list(QString q, QString orderBy) {
    QList<DriveFile> files;
    QString pageToken;
    QSet<QString> seenTokens;
    for (;;) {
        HttpRequest req;
        req.url = listUrl(_base, q, orderBy, pageToken);
        req.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
        const ApiResponse resp = co_await _send(&req);
        const json::Object& page = resp.data.toObject();
        // Held in a named value so that the array iterated below stays alive for the whole loop.
        const json::Value pageFiles = page.value(u"files");
        for (const json::Value& f : pageFiles.toArray())
            files << DriveFile::fromJson(f);
        // Read after the page's files are stored, so the last page is kept too. If page 2, fetched
        // with token A, names A again, the loop ends with both pages listed once.
        pageToken = page.value(u"nextPageToken").toString();
        // A token seen before would start the same pages again.
        if (pageToken.isEmpty() || seenTokens.contains(pageToken)) break;
        seenTokens.insert(pageToken);
    }
    co_return files;
}

QCoro::Task<DriveFile> DriveClient::create(json::Object metadata) {
    HttpRequest req = jsonRequest("POST", createUrl(_base), metadata);
    const ApiResponse resp = co_await _send(&req);
    co_return DriveFile::fromJson(resp.data);
}

QCoro::Task<DriveFile> DriveClient::get(QString id, QString fields) {
    HttpRequest req;
    req.url = getUrl(_base, id, fields);
    const ApiResponse resp = co_await _send(&req);
    co_return DriveFile::fromJson(resp.data);
}

QCoro::Task<DriveFile> DriveClient::uploadMultipart(json::Object metadata, QByteArray content,
                                                    QString mimeType) {
    const QUrl url = uploadUrl(_base, QString::fromUtf8("multipart"));
    const QByteArray meta = json::serialize(json::Value(metadata));
    const QByteArray type = mimeType.toUtf8();
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.followRedirects = false;
    // Called for every send, including the replay after a 401, so it captures its data by value
    // and returns a new body each time. HttpCore::send takes ownership by parenting the body to
    // the reply.
    req.multipart = [meta, content, type]() {
        auto* body = new QHttpMultiPart(QHttpMultiPart::RelatedType);
        QHttpPart metaPart;
        metaPart.setRawHeader("Content-Type", "application/json; charset=UTF-8");
        metaPart.setBody(meta);
        QHttpPart mediaPart;
        mediaPart.setRawHeader("Content-Type", type);
        mediaPart.setBody(content);
        // The order matters: in a multipart/related upload Drive expects the metadata part before
        // the media part.
        body->append(metaPart);
        body->append(mediaPart);
        return body;
    };
    const ApiResponse resp = co_await _send(&req);
    co_return DriveFile::fromJson(resp.data);
}

QCoro::Task<DriveFile> DriveClient::uploadResumable(json::Object metadata, DeviceFactory open, qint64 size,
                                                    QString mimeType) {
    // 1. The session: metadata now, the content's type and length announced.
    const QUrl url = uploadUrl(_base, QString::fromUtf8("resumable"));
    HttpRequest start = jsonRequest("POST", url, metadata);
    start.followRedirects = false;
    start.headers.append(qMakePair(QByteArray("X-Upload-Content-Type"), mimeType.toUtf8()));
    start.headers.append(qMakePair(QByteArray("X-Upload-Content-Length"), QByteArray::number(size)));
    const ApiResponse session = co_await _send(&start);
    const QUrl location =
        _url(QString()).resolved(QUrl(QString::fromUtf8(session.headers.value("location"))));
    // Resolving an empty address yields the base itself, so a missing header shows only in the
    // contains() check. Resolving also lets a relative Location work.
    if (location.isEmpty() || !session.headers.contains("location"))
        throw AppError(QStringLiteral("Google Drive no dio la dirección de subida"));

    // 2. The content from `offset` on; after a failure that may have cut it
    //    short, ask how much arrived and go on from there.
    qint64 offset = 0;
    // Attempt 0 is the normal send and up to three resumptions follow, so the content request goes
    // out at most four times. The count does not start again when a resumption makes progress.
    for (int attempt = 0;; ++attempt) {
        HttpRequest put;
        put.method = "PUT";
        put.url = location;
        put.followRedirects = false;
        put.headers.append(qMakePair(QByteArray("Content-Type"), mimeType.toUtf8()));
        // An empty file has no byte range to name, so it goes out as a PUT without device or
        // range, for which HttpCore sends an empty body.
        if (size > 0) {
            put.headers.append(qMakePair(QByteArray("Content-Range"), contentRange(offset, size)));
            // Opens a new device at this round's offset for every send, since an earlier one may
            // be partly read and is deleted with its reply.
            put.device = [open, offset]() { return open(offset); };
        }
        std::optional<ApiResponse> done;
        std::optional<HttpClientError> failure;
        try {
            done = co_await _sendToSession(&put);
        } catch (const HttpClientError& e) {
            failure = e;
        }
        if (done) co_return DriveFile::fromJson(done->data);
        if (attempt >= kUploadResumptions || !resumable(*failure)) throw *failure;

        HttpRequest status;
        status.method = "PUT";
        status.url = location;
        status.followRedirects = false;
        status.hasBody = true;
        status.headers.append(
            qMakePair(QByteArray("Content-Range"), QByteArray("bytes */") + QByteArray::number(size)));
        std::optional<HttpClientError> statusFailure;
        try {
            done = co_await _sendToSession(&status);
        } catch (const HttpClientError& e) {
            statusFailure = e;
        }
        // A 2xx here means that all the content had arrived and only the earlier answer was lost,
        // so the file is already complete.
        if (done) co_return DriveFile::fromJson(done->data);
        // A 308 means the upload is unfinished; it arrives as a failure because redirects are off.
        // Anything else makes the caller see the failure of the content request, not that of this
        // query.
        if (!statusFailure->response || statusFailure->response->status != 308) throw *failure;
        // With "bytes=0-999" the next round starts at byte 1000.
        offset = receivedFrom(*statusFailure->response);
    }
}

QCoro::Task<QByteArray> DriveClient::download(QString id) {
    HttpRequest req;
    req.url = mediaUrl(_base, id);
    // Leaves the content undecoded; a file that happens to hold JSON would otherwise be parsed.
    req.responseType = ResponseType::bytes;
    const ApiResponse resp = co_await _send(&req);
    co_return resp.bytes;
}

QCoro::Task<void> DriveClient::remove(QString id) {
    HttpRequest req;
    req.method = "DELETE";
    req.url = QUrl(filePath(_base, id));
    co_await _send(&req);
}
