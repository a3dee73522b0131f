/*
 * Keeps one long-lived server-sent-events request open and turns its "cursor" events into
 * cursorChanged signals. start() fetches the token asynchronously and hands it to _open(); _read()
 * then cuts the arriving bytes into events, and _finished() arms the single-shot timer that leads
 * back to start(). _running says whether a connection is wanted, while _generation makes token
 * lookups overtaken by a later start() or stop() end without effect. A missing token, a 401 or a
 * 403 ends the cycle until start() is called again.
 */
#include "ChangeStream.h"

#include "KeychainService.h"
#include "api/ApiClient.h"
#include "utils/Async.h"
#include "utils/Log.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
// An event's "data" line is one small JSON object; anything longer is not ours.
constexpr qsizetype kMaxBuffered = 64 * 1024;
} // namespace

ChangeStream::ChangeStream(QObject* parent)
    : QObject(parent) {
    _retry.setSingleShot(true);
    connect(&_retry, &QTimer::timeout, this, &ChangeStream::start);
}

ChangeStream::~ChangeStream() {
    stop();
}

void ChangeStream::start() {
    _running = true;
    _retry.stop();
    if (_reply) return;
    // The lookup may finish after a stop(), another start() or the object's destruction, so the
    // coroutine compares this number and checks the QPointer before touching the stream. Both are
    // passed as parameters because a coroutine's frame copies those, whereas captures would die
    // with the temporary lambda.
    const int generation = ++_generation;
    QPointer<ChangeStream> self(this);
    startDetached(
        [](QPointer<ChangeStream> stream, int asked) -> QCoro::Task<void> {
            const std::optional<QString> token = co_await TokenStorage::instance().getAccessToken();
            if (!stream || stream->_generation != asked || !stream->_running || stream->_reply) co_return;
            if (!token || token->isEmpty()) {
                stream->_running = false;
                co_return;
            }
            stream->_open(*token);
        }(self, generation),
        QStringLiteral("avisos de cambios"));
}

void ChangeStream::stop() {
    _running = false;
    ++_generation;
    _retry.stop();
    if (_reply) {
        // abort() emits finished synchronously, so the member is cleared and the signals are
        // disconnected first; otherwise _finished() would run in the middle of stop().
        QNetworkReply* reply = _reply;
        _reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    _buffer.clear();
    _setConnected(false);
}

void ChangeStream::_open(const QString& token) {
    QNetworkRequest request(QUrl(ApiClient::instance().baseUrl() + QStringLiteral("/api/changes/stream")));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Accept", "text/event-stream");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The answer never ends while all is well: no time limit on it.
    request.setTransferTimeout(0);
    _buffer.clear();
    _reply = _http.get(request);
    connect(_reply, &QNetworkReply::readyRead, this, &ChangeStream::_read);
    connect(_reply, &QNetworkReply::finished, this, &ChangeStream::_finished);
}

void ChangeStream::_read() {
    if (!_reply) return;
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) return; // the finished handler decides
    _setConnected(true);
    _buffer += _reply->readAll();
    // The limit covers everything buffered, complete events included. Aborting runs _finished(),
    // which schedules a reconnection, and _open() empties the buffer.
    if (_buffer.size() > kMaxBuffered) {
        _reply->abort();
        return;
    }
    // Events end with an empty line; what follows the last one waits for more.
    for (;;) {
        qsizetype end = _buffer.indexOf("\n\n");
        if (end < 0) break;
        const QByteArray event = _buffer.left(end);
        _buffer.remove(0, end + 2);
        QByteArray name;
        QByteArray data;
        for (const QByteArray& raw : event.split('\n')) {
            const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
            if (line.startsWith("event:")) name = line.mid(6).trimmed();
            if (line.startsWith("data:")) data += line.mid(5).trimmed();
            if (line.startsWith("retry:")) {
                bool ok = false;
                const int ms = line.mid(6).trimmed().toInt(&ok);
                // The server may set the reconnection delay; values outside 500 to 60000 ms leave
                // the previous one in force.
                if (ok && ms >= 500 && ms <= 60000) _retryMs = ms;
            }
        }
        if (name == "cursor") {
            // The key with its quotes and colon is 9 bytes: {"cursor":42} gives at = 1, and the
            // text from 10 up to the brace is 42. Another member after the number makes the
            // conversion fail, and no signal is sent.
            const qsizetype at = data.indexOf("\"cursor\":");
            bool ok = false;
            const qint64 cursor =
                at >= 0 ? data.mid(at + 9).split('}').value(0).trimmed().toLongLong(&ok) : 0;
            if (ok) emit cursorChanged(cursor);
        }
    }
}

void ChangeStream::_finished() {
    QNetworkReply* reply = _reply;
    if (!reply) return;
    _reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    _setConnected(false);
    if (!_running) return;
    if (status == 401 || status == 403) {
        // The session is over: the stream waits for the next start.
        _running = false;
        return;
    }
    int pause = _retryMs;
    if (status == 429) {
        bool ok = false;
        const int seconds = reply->rawHeader("Retry-After").toInt(&ok);
        // A Retry-After of 900 waits 300 s and one of 0 waits 1 s; a missing or non-numeric header
        // waits 30 s.
        pause = ok ? std::clamp(seconds, 1, 300) * 1000 : 30000;
    }
    _retry.start(pause);
}

void ChangeStream::_setConnected(bool connected) {
    if (_connected == connected) return;
    _connected = connected;
    Log::line(connected ? QStringLiteral("📡 Avisos de cambios del servidor activos")
                        : QStringLiteral("📡 Avisos de cambios del servidor interrumpidos"));
    emit connectedChanged(connected);
}
