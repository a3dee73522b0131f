/*
 * Runs a small HTTP server on the loopback interface that plays Google's OAuth consent page, token
 * endpoint and Drive v3 file API for tests. Bytes from a socket are gathered until a request is
 * complete, recorded in `requests`, routed by path to the consent, token or Drive handler, and
 * answered before the connection closes. A client walks the handlers in order: consent hands out a
 * code, the token endpoint trades it for an access token, and the Drive handler demands that
 * token. Codes, tokens, files and upload sessions live in members, so one request's effect is seen
 * by the next, and test switches such as `denyConsent` or `failUploadChunks` bend the answers.
 */
#include "FakeGoogle.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace {

// Decodes both URL queries and form bodies. A pair without '=' gets an empty value, and when a key
// repeats the last value wins.
QHash<QString, QString> parseForm(const QByteArray& text) {
    QHash<QString, QString> out;
    for (const QByteArray& pair : text.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray k = eq < 0 ? pair : pair.left(eq);
        QByteArray v = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs must become spaces before percent-decoding: "a+b%2Bc" then gives "a b+c",
        // whereas the other order would also turn the encoded plus into a space.
        k.replace('+', ' ');
        v.replace('+', ' ');
        out.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(k)),
                   QString::fromUtf8(QByteArray::fromPercentEncoding(v)));
    }
    return out;
}

QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Drive errors nest the numeric code and the message in an "error" object, and the code repeats
// the HTTP status the callers answer with.
QByteArray driveError(int code, const QString& message) {
    return json(QJsonObject{{"error", QJsonObject{{"code", code}, {"message", message}}}});
}

// OAuth errors are flat, unlike Drive's: "error" is itself a string such as invalid_grant, with
// the description beside it.
QByteArray tokenError(const QString& error, const QString& description) {
    return json(QJsonObject{{"error", error}, {"error_description", description}});
}

// --- the subset of Drive's query language the application uses:
// name='x', mimeType='x', trashed=false|true, 'x' in parents, name contains 'x',
// joined with "and"; literals escape \ and '.
struct Token {
    // Keeping quoted literals apart from bare words lets a file named 'and' or 'true' be searched
    // for without being read as a keyword.
    enum Kind { word, literal, equals } kind;
    QString text;
};

// Splits a query into words, quoted literals and equals signs. An unknown character or an unclosed
// quote gives nullopt, which ends up as a 400 answer to the client.
std::optional<QList<Token>> tokenize(const QString& q) {
    QList<Token> out;
    for (qsizetype i = 0; i < q.size();) {
        const QChar c = q[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'=') {
            out.append(Token{Token::equals, QStringLiteral("=")});
            ++i;
        } else if (c == u'\'') {
            QString lit;
            ++i;
            bool closed = false;
            while (i < q.size()) {
                const QChar d = q[i];
                // A backslash takes the next character as it stands, so 'it\'s' yields it's and
                // the escaped quote does not end the literal. A backslash that ends the query has
                // nothing to escape; it is kept as text, and the literal then counts as unclosed.
                if (d == u'\\' && i + 1 < q.size()) {
                    lit += q[i + 1];
                    i += 2;
                } else if (d == u'\'') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    lit += d;
                    ++i;
                }
            }
            if (!closed) return std::nullopt;
            out.append(Token{Token::literal, lit});
        } else if (c.isLetterOrNumber() || c == u'_') {
            QString w;
            while (i < q.size() && (q[i].isLetterOrNumber() || q[i] == u'_'))
                w += q[i++];
            out.append(Token{Token::word, w});
        } else {
            return std::nullopt;
        }
    }
    return out;
}

using Predicate = std::function<bool(const FakeGoogle::File&)>;

// Turns a query into one predicate per clause; a file matches when all of them hold. Any clause
// outside the supported forms makes the result nullopt, so an unsupported query shows up as an
// error instead of an unexpected listing.
std::optional<QList<Predicate>> parseQuery(const QString& q) {
    const auto tokens = tokenize(q);
    if (!tokens) return std::nullopt;
    QList<Predicate> preds;
    // Starting with one empty clause gives the first tokens a place to go. It also means that an
    // empty query, or a leading, trailing or doubled "and", leaves a clause without three tokens
    // and is refused.
    QList<QList<Token>> clauses{QList<Token>()};
    for (const Token& t : *tokens) {
        if (t.kind == Token::word && t.text == QLatin1String("and"))
            clauses.append(QList<Token>());
        else
            clauses.last().append(t);
    }
    for (const QList<Token>& c : clauses) {
        if (c.size() == 3 && c[0].kind == Token::word && c[1].kind == Token::equals) {
            const QString field = c[0].text;
            const QString value = c[2].text;
            // The kind of the value matters as well as its text: name and mimeType need a quoted
            // literal, while trashed needs a bare true or false.
            if (field == QLatin1String("name") && c[2].kind == Token::literal)
                preds.append([value](const FakeGoogle::File& f) { return f.name == value; });
            else if (field == QLatin1String("mimeType") && c[2].kind == Token::literal)
                preds.append([value](const FakeGoogle::File& f) { return f.mimeType == value; });
            else if (field == QLatin1String("trashed") && c[2].kind == Token::word &&
                     (value == QLatin1String("false") || value == QLatin1String("true")))
                preds.append([t = value == QLatin1String("true")](const FakeGoogle::File& f) {
                    return f.trashed == t;
                });
            else
                return std::nullopt;
        } else if (c.size() == 3 && c[0].kind == Token::literal && c[1].text == QLatin1String("in") &&
                   c[2].text == QLatin1String("parents")) {
            // The predicates outlive this function, so each lambda captures its own copy of the
            // value it compares with.
            const QString parent = c[0].text;
            preds.append([parent](const FakeGoogle::File& f) { return f.parents.contains(parent); });
        } else if (c.size() == 3 && c[0].text == QLatin1String("name") &&
                   c[1].text == QLatin1String("contains") && c[2].kind == Token::literal) {
            const QString part = c[2].text;
            preds.append([part](const FakeGoogle::File& f) { return f.name.contains(part); });
        } else {
            return std::nullopt;
        }
    }
    return preds;
}

// "nextPageToken,files(id,name)" → {"nextPageToken", "files"} and the file fields.
void parseListFields(const QString& fields, QStringList* top, QStringList* fileFields) {
    // For "nextPageToken,files(id,name)" the bracketed part gives id and name; cutting it out
    // leaves "nextPageToken,files", which splits into the top-level names. Without brackets
    // `fileFields` is left untouched.
    const qsizetype open = fields.indexOf(u'(');
    if (open >= 0) {
        const qsizetype close = fields.indexOf(u')', open);
        *fileFields = fields.mid(open + 1, close - open - 1).split(u',', Qt::SkipEmptyParts);
        QString rest = fields.left(open) + fields.mid(close + 1);
        *top = rest.split(u',', Qt::SkipEmptyParts);
    } else {
        *top = fields.split(u',', Qt::SkipEmptyParts);
    }
}

} // namespace

FakeGoogle::FakeGoogle(QString clientId, QString clientSecret, QObject* parent)
    : QObject(parent)
    , _clientId(std::move(clientId))
    , _clientSecret(std::move(clientSecret)) {
    // Port 0 lets the system pick a free port, so several instances can run side by side.
    // baseUrl() reads the chosen port back, so it is useful only once listening has begun.
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, &FakeGoogle::_onConnection);
}

QString FakeGoogle::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort());
}

// The one counter `_next` also numbers access tokens, codes, files and uploads, so numbers have
// gaps within a kind. The refresh grant accepts just the tokens in `refreshTokens`; taking one out
// makes it look revoked.
QString FakeGoogle::issueRefreshToken() {
    const QString t = QStringLiteral("1//refresh-%1").arg(_next++);
    refreshTokens.insert(t);
    return t;
}

// Stores the expiry as an absolute time in milliseconds. With zero or negative `seconds` the token
// has already expired when it is issued, which makes the next Drive call answer 401.
QString FakeGoogle::issueAccessToken(qint64 seconds) {
    const QString t = QStringLiteral("ya29.access-%1").arg(_next++);
    _accessTokens.insert(t, QDateTime::currentMSecsSinceEpoch() + seconds * 1000);
    return t;
}

// A file that brings its own id keeps it and replaces any stored file with that id; an empty id is
// filled from the counter.
QString FakeGoogle::addFile(File f) {
    if (f.id.isEmpty()) f.id = QStringLiteral("file-%1").arg(_next++);
    files.insert(f.id, f);
    return f.id;
}

// Compares with the decoded path without its query. Refused requests count too, because a request
// is recorded before it is handled.
int FakeGoogle::count(const QByteArray& method, const QByteArray& pathPrefix) const {
    return int(std::count_if(requests.begin(), requests.end(), [&](const Request& r) {
        return r.method == method && r.path.startsWith(pathPrefix);
    }));
}

// The grant type is only in the form body, so each recorded token request is parsed again here.
int FakeGoogle::tokenRequests(const QString& grantType) const {
    int n = 0;
    for (const Request& r : requests)
        if (r.path == "/token" && parseForm(r.body).value(QStringLiteral("grant_type")) == grantType) ++n;
    return n;
}

// Trashed files are included, so a test sees what is stored and not what a listing would show.
QList<FakeGoogle::File> FakeGoogle::filesNamed(const QString& name) const {
    QList<File> out;
    for (const File& f : files)
        if (f.name == name) out << f;
    return out;
}

void FakeGoogle::_onConnection() {
    // One signal may stand for several waiting connections, so the queue is drained. Each socket
    // deletes itself once disconnected.
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { _onReadable(socket); });
    }
}

// Runs each time bytes arrive, which may be in the middle of the headers or body. What has come so
// far is kept in a property of the socket, so connections don't mix, and parsing starts over from
// the first byte until the request is complete.
void FakeGoogle::_onReadable(QTcpSocket* socket) {
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    Request req;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    const QByteArray target = first.value(1);
    const qsizetype q = target.indexOf('?');
    req.path = QByteArray::fromPercentEncoding(q < 0 ? target : target.left(q));
    req.query = parseForm(q < 0 ? QByteArray() : target.mid(q + 1));
    // Starts at 1 to skip the request line. Names are stored in lower case, so lookups elsewhere
    // must use lower case; trimming also removes the carriage return left by splitting at the
    // newline.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Without a Content-Length header the body is taken as empty. With headers ending at byte 100
    // and a length of 20, the request is complete at 124 bytes, the 4 being the blank line.
    const qsizetype length = req.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length) {
        socket->setProperty("buffer", buffer);
        return;
    }
    req.body = buffer.mid(headerEnd + 4, length);
    socket->setProperty("buffer", QByteArray());
    // Recorded once per complete request and before handling, so tests can inspect requests that
    // were answered with an error.
    requests << req;
    const Answer a = _handle(req);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\n";
    if (a.status != 204 && a.status != 302) out += "Content-Type: " + a.contentType + "\r\n";
    for (const auto& [k, v] : a.headers)
        out += k + ": " + v + "\r\n";
    out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += a.body;
    // The handler has already run, so a delayed upload has taken effect on the server while the
    // client still waits. Using the socket as the timer's context drops the answer if the socket
    // is deleted first.
    if (uploadAnswerDelayMs > 0 && req.path.startsWith("/upload/")) {
        QTimer::singleShot(uploadAnswerDelayMs, socket, [socket, out]() {
            socket->write(out);
            socket->disconnectFromHost();
        });
        return;
    }
    socket->write(out);
    // Qt sends the pending bytes before it closes, so the answer is not cut short. This matches
    // the Connection: close header: one request per connection.
    socket->disconnectFromHost();
}

FakeGoogle::Answer FakeGoogle::_handle(const Request& r) {
    if (r.path == "/o/oauth2/v2/auth") return _consent(r);
    if (r.path == "/token") return _token(r);
    if (r.path.startsWith("/drive/v3/") || r.path.startsWith("/upload/drive/v3/")) return _drive(r);
    return {404, "Not found", "text/plain"};
}

FakeGoogle::Answer FakeGoogle::_consent(const Request& r) {
    const auto& p = r.query;
    const QString redirect = p.value(QStringLiteral("redirect_uri"));
    // Each parameter is checked strictly, so a client that leaves out the PKCE challenge or the
    // state, or asks for another scope, gets an error page and no redirect.
    const bool valid =
        r.method == "GET" && p.value(QStringLiteral("client_id")) == _clientId &&
        redirect.startsWith(QLatin1String("http://127.0.0.1:")) &&
        p.value(QStringLiteral("response_type")) == QLatin1String("code") &&
        p.value(QStringLiteral("scope")) == QLatin1String("https://www.googleapis.com/auth/drive.file") &&
        p.value(QStringLiteral("access_type")) == QLatin1String("offline") &&
        p.value(QStringLiteral("prompt")) == QLatin1String("consent") &&
        p.value(QStringLiteral("code_challenge_method")) == QLatin1String("S256") &&
        !p.value(QStringLiteral("code_challenge")).isEmpty() && !p.value(QStringLiteral("state")).isEmpty();
    if (!valid) return {400, "<html><body>invalid_request</body></html>", "text/html"};
    QUrl target(redirect);
    QByteArray query;
    if (denyConsent) {
        query = "error=access_denied";
    } else {
        const QString code = QStringLiteral("4/code-%1").arg(_next++);
        // The challenge and redirect address are kept under the code because the token endpoint
        // must compare both when the code is exchanged.
        _codes.insert(code, p.value(QStringLiteral("code_challenge")).toLatin1());
        _codeRedirect.insert(code, redirect);
        query = "code=" + QUrl::toPercentEncoding(code);
    }
    // The state goes back on refusal as well as on consent, so the client can match either outcome
    // to its request.
    query += "&state=" + QUrl::toPercentEncoding(p.value(QStringLiteral("state")));
    // The query is already percent-encoded, "4/code-1" as "4%2Fcode-1", and strict mode takes it
    // as such. It replaces any query the redirect address had.
    target.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return Answer(302, {}, {}, {{"Location", target.toEncoded()}});
}

// Checks the form type, then the client's credentials, then the grant. The content type must match
// exactly, so one with a charset added is refused.
FakeGoogle::Answer FakeGoogle::_token(const Request& r) {
    const auto form = parseForm(r.body);
    if (r.headers.value("content-type") != "application/x-www-form-urlencoded")
        return {400, tokenError(QStringLiteral("invalid_request"), QStringLiteral("form expected"))};
    if (form.value(QStringLiteral("client_id")) != _clientId ||
        form.value(QStringLiteral("client_secret")) != _clientSecret)
        return {401, tokenError(QStringLiteral("invalid_client"), QStringLiteral("Unauthorized"))};
    QJsonObject answer;
    const QString grant = form.value(QStringLiteral("grant_type"));
    if (grant == QLatin1String("authorization_code")) {
        const QString code = form.value(QStringLiteral("code"));
        // Taking the code out makes it single-use, and a failed exchange uses it up too. An
        // unknown code yields an empty challenge, which the check below rejects.
        const QByteArray challenge = _codes.take(code);
        const QString redirect = _codeRedirect.take(code);
        // PKCE's S256 method: the verifier's SHA-256 hash in URL-safe base64 without padding, 43
        // characters for the 32 bytes. It must equal the challenge sent to the consent page.
        const QByteArray expected =
            QCryptographicHash::hash(form.value(QStringLiteral("code_verifier")).toLatin1(),
                                     QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (challenge.isEmpty() || challenge != expected ||
            redirect != form.value(QStringLiteral("redirect_uri")))
            return {400, tokenError(QStringLiteral("invalid_grant"), QStringLiteral("Bad Request"))};
        // Only the code exchange can hand out a refresh token; a refresh answer carries none, so
        // the client has to keep the one it holds.
        if (!omitRefreshToken) answer.insert("refresh_token", issueRefreshToken());
    } else if (grant == QLatin1String("refresh_token")) {
        if (!refreshTokens.contains(form.value(QStringLiteral("refresh_token"))))
            return {400, tokenError(QStringLiteral("invalid_grant"),
                                    QStringLiteral("Token has been expired or revoked."))};
    } else {
        return {400, tokenError(QStringLiteral("unsupported_grant_type"), QString())};
    }
    // When expires_in is left out, the token lasts an hour whatever `accessTokenLifetime` says.
    // Otherwise the announced lifetime and the enforced one are the same number.
    answer.insert("access_token", issueAccessToken(omitExpiresIn ? 3600 : accessTokenLifetime));
    if (!omitExpiresIn) answer.insert("expires_in", accessTokenLifetime);
    answer.insert("token_type", "Bearer");
    answer.insert("scope", "https://www.googleapis.com/auth/drive.file");
    return {200, json(answer)};
}

bool FakeGoogle::_authorized(const Request& r) const {
    const QByteArray auth = r.headers.value("authorization");
    if (!auth.startsWith("Bearer ")) return false;
    // Skips the 7 characters of "Bearer ". A token must be known and its expiry must still lie
    // ahead; an unknown and an expired token get the same 401.
    const auto it = _accessTokens.constFind(QString::fromLatin1(auth.mid(7)));
    return it != _accessTokens.constEnd() && *it > QDateTime::currentMSecsSinceEpoch();
}

// Builds the object from the requested fields, or from a default set when none are named. Unknown
// names are skipped, as are a size or creation time the file lacks, so clients meet absent values
// too.
QByteArray FakeGoogle::_fileJson(const File& f, const QString& fields) const {
    QStringList wanted = fields.split(u',', Qt::SkipEmptyParts);
    if (wanted.isEmpty())
        wanted = {QStringLiteral("kind"), QStringLiteral("id"), QStringLiteral("name"),
                  QStringLiteral("mimeType")};
    QJsonObject o;
    for (const QString& w : wanted) {
        if (w == QLatin1String("kind")) o.insert(w, "drive#file");
        if (w == QLatin1String("id")) o.insert(w, f.id);
        if (w == QLatin1String("name")) o.insert(w, f.name);
        if (w == QLatin1String("mimeType")) o.insert(w, f.mimeType);
        // The size is sent as a string, as Drive's JSON does for 64-bit integers.
        if (w == QLatin1String("size") && f.hasSize) o.insert(w, QString::number(f.content.size()));
        if (w == QLatin1String("createdTime") && f.createdTime) o.insert(w, *f.createdTime);
    }
    return json(o);
}

// Shared by all three ways of creating a file. Metadata that is not a JSON object yields empty
// fields and no error. The id is left empty so that addFile() assigns one.
QString FakeGoogle::_create(const QByteArray& metadata, const QByteArray& content) {
    const QJsonObject meta = QJsonDocument::fromJson(metadata).object();
    File f;
    f.name = meta.value("name").toString();
    f.mimeType = meta.value("mimeType").toString();
    for (const auto& p : meta.value("parents").toArray())
        f.parents << p.toString();
    f.content = content;
    // UTC in one fixed ISO format makes text order equal time order, which the listing's sort
    // relies on.
    f.createdTime = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    return addFile(f);
}

FakeGoogle::Answer FakeGoogle::_drive(const Request& r) {
    // Checked ahead of all routing, so resumable chunks and status queries need a live token as
    // well, not just the request that opened the session.
    if (!_authorized(r))
        return {401, driveError(401, QStringLiteral("Request had invalid authentication credentials."))};
    const QString fields = r.query.value(QStringLiteral("fields"));

    if (r.path == "/drive/v3/files" && r.method == "GET") {
        // A listing without a `q` parameter is refused, because an empty query does not parse.
        const auto preds = parseQuery(r.query.value(QStringLiteral("q")));
        if (!preds) return {400, driveError(400, QStringLiteral("Invalid Value"))};
        QList<File> matched;
        for (const File& f : files)
            if (std::all_of(preds->begin(), preds->end(), [&f](const Predicate& p) { return p(f); }))
                matched << f;
        // A fixed order keeps pages consistent between requests. Ids compare as text, so file-10
        // comes before file-2. The stable sort below keeps this order among equal creation times
        // and puts files without one last.
        std::sort(matched.begin(), matched.end(), [](const File& a, const File& b) { return a.id < b.id; });
        if (r.query.value(QStringLiteral("orderBy")) == QLatin1String("createdTime desc"))
            std::stable_sort(matched.begin(), matched.end(), [](const File& a, const File& b) {
                return a.createdTime.value_or(QString()) > b.createdTime.value_or(QString());
            });
        // The token "page-20" becomes 20 once its 5-character prefix is cut. With no token the
        // text is empty and converts to 0, the first page.
        const int start = r.query.value(QStringLiteral("pageToken")).mid(5).toInt();
        QStringList top, fileFields;
        parseListFields(fields, &top, &fileFields);
        if (fields.isEmpty())
            fileFields = {QStringLiteral("kind"), QStringLiteral("id"), QStringLiteral("name"),
                          QStringLiteral("mimeType")};
        QJsonArray page;
        for (int i = start; i < matched.size() && i < start + pageSize; ++i)
            page.append(QJsonDocument::fromJson(_fileJson(matched[i], fileFields.join(u','))).object());
        QJsonObject o{{"files", page}};
        // With 5 matches and a page size of 2, the pages start at 0, 2 and 4; the first two give
        // page-2 and page-4, and the last gives no token. A client whose `fields` omit
        // nextPageToken gets none and can't learn that more pages exist.
        if (start + pageSize < matched.size() &&
            (fields.isEmpty() || top.contains(QStringLiteral("nextPageToken"))))
            o.insert("nextPageToken", QStringLiteral("page-%1").arg(start + pageSize));
        return {200, json(o)};
    }
    if (r.path == "/drive/v3/files" && r.method == "POST") {
        // A plain POST carries metadata only, so the new file has empty content.
        const QString id = _create(r.body, {});
        return {200, _fileJson(files.value(id), fields)};
    }
    if (r.path == "/upload/drive/v3/files" && r.method == "POST") {
        const QString type = r.query.value(QStringLiteral("uploadType"));
        if (type == QLatin1String("multipart")) {
            const QByteArray ct = r.headers.value("content-type");
            const qsizetype b = ct.indexOf("boundary=");
            if (!ct.startsWith("multipart/related") || b < 0)
                return {400, driveError(400, QStringLiteral("Bad multipart"))};
            // The boundary is read to the end of the header, so it must be the last parameter.
            // Quotes around it are removed next.
            QByteArray boundary = ct.mid(b + 9);
            if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.size() - 2);
            QList<QByteArray> parts;
            const QByteArray sep = "--" + boundary;
            qsizetype pos = r.body.indexOf(sep);
            while (pos >= 0) {
                const qsizetype startPart = pos + sep.size();
                // Two dashes after the delimiter mark the end of the body. A delimiter with no
                // successor also stops the loop, and its part is not counted.
                if (r.body.mid(startPart, 2) == "--") break;
                const qsizetype next = r.body.indexOf(sep, startPart);
                if (next < 0) break;
                // With a 5-byte delimiter at 0 and the next at 30, the part starts at 7 and is 21
                // bytes long, ending at 28 just before the closing CRLF.
                QByteArray part =
                    r.body.mid(startPart + 2, next - startPart - 4); // CRLF after sep, CRLF before next
                const qsizetype headEnd = part.indexOf("\r\n\r\n");
                parts << (headEnd < 0 ? QByteArray() : part.mid(headEnd + 4));
                pos = next;
            }
            // Exactly two parts are expected, and their order matters: the JSON metadata first,
            // then the content.
            if (parts.size() != 2) return {400, driveError(400, QStringLiteral("Bad multipart"))};
            const QString id = _create(parts[0], parts[1]);
            return {200, _fileJson(files.value(id), fields)};
        }
        if (type == QLatin1String("resumable")) {
            const QString uploadId = QStringLiteral("upload-%1").arg(_next++);
            Upload u;
            u.metadata = r.body;
            // A missing length becomes -1, which no received size can equal, so such a session
            // never completes.
            u.length = r.headers.value("x-upload-content-length", "-1").toLongLong();
            _uploads.insert(uploadId, u);
            // The later PUT requests use this address, so it carries the session id and also the
            // fields wanted in the final answer.
            const QByteArray location =
                (baseUrl() + QStringLiteral("/upload/drive/v3/files?uploadType=resumable&upload_id=") +
                 uploadId + QStringLiteral("&fields=") + fields)
                    .toUtf8();
            return Answer(200, {}, {}, {{"Location", location}});
        }
        return {400, driveError(400, QStringLiteral("Invalid uploadType"))};
    }
    if (r.path == "/upload/drive/v3/files" && r.method == "PUT") {
        auto it = _uploads.find(r.query.value(QStringLiteral("upload_id")));
        if (it == _uploads.end()) return {404, driveError(404, QStringLiteral("Upload session not found"))};
        Upload& u = *it;
        const QByteArray range = r.headers.value("content-range");
        if (!range.startsWith("bytes */")) {
            // For "bytes 524288-1048575/2000000" this reads 524288. A request without the header
            // starts at 0. The start must equal the bytes already held, so gaps and repeated
            // chunks are refused.
            const qint64 from = range.isEmpty() ? 0 : range.mid(6, range.indexOf('-') - 6).toLongLong();
            if (from != u.received.size()) return {400, driveError(400, QStringLiteral("Wrong offset"))};
            // A simulated interruption keeps half the chunk, 500 of 1000 bytes, and answers 503.
            // The client has to ask for the status and resume from the middle of the chunk; each
            // such answer uses up one count.
            if (failUploadChunks > 0) {
                --failUploadChunks;
                u.received += r.body.left(r.body.size() / 2);
                return {503, driveError(503, QStringLiteral("Backend Error"))};
            }
            u.received += r.body;
        }
        // The file is created once, when the received size reaches the announced length. Its id
        // stays in the session, so a client that missed the answer can ask again and get the same
        // file instead of a duplicate.
        if (u.fileId.isEmpty() && u.received.size() == u.length) u.fileId = _create(u.metadata, u.received);
        if (!u.fileId.isEmpty()) return {200, _fileJson(files.value(u.fileId), fields)};
        // The 308 status means more bytes are expected. The range end is inclusive, so 500 bytes
        // give bytes=0-499; with nothing received the header is left out, since no range could
        // express it.
        Answer a(308);
        if (!u.received.isEmpty())
            a.headers.append({"Range", "bytes=0-" + QByteArray::number(u.received.size() - 1)});
        return a;
    }
    if (r.path.startsWith("/drive/v3/files/")) {
        // The prefix "/drive/v3/files/" is 16 characters long, and the rest is the id.
        const QString id = QString::fromUtf8(r.path.mid(16));
        const auto it = files.constFind(id);
        // A trashed file answers as missing here, although it is still stored and a listing with
        // trashed=true finds it.
        if (it == files.constEnd() || it->trashed)
            return {404, driveError(404, QStringLiteral("File not found: %1.").arg(id))};
        if (r.method == "DELETE") {
            // Removes the file for good, without passing through the trashed state.
            files.remove(id);
            return {204, {}};
        }
        if (r.method == "GET" && r.query.value(QStringLiteral("alt")) == QLatin1String("media"))
            return {200, it->content, "application/octet-stream"};
        if (r.method == "GET") return {200, _fileJson(*it, fields)};
    }
    // Reached by unknown paths and also by unsupported methods on an existing file, such as PATCH.
    return {404, driveError(404, QStringLiteral("Not found"))};
}
