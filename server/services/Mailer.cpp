/*
 * Composes plain-text mail and gets it out in one of two ways: as a file in the outbox folder, or
 * through an SMTP relay from a worker thread. With a relay, send() composes on the caller's thread
 * and queues; run() takes messages off, gives each its own session in deliver(), and falls back to
 * writeToOutbox(). _mutex guards the queue and _stopping, while relay, sender and folder stay
 * fixed after construction and are read without it.
 */
#include "services/Mailer.h"

#include "services/Crypto.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Base64 leaves no line breaks of the text in the header, so a subject cannot start a header line
// of its own.
QByteArray encodedWord(const QString& text) {
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// A blocking SMTP conversation with time limits on every step.
class SmtpSession {
public:
    ~SmtpSession() {
        if (_fd >= 0) ::close(_fd);
    }

    bool connectTo(const QString& host, int port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &res) != 0)
            return false;
        // Tries the resolved addresses in turn until one connects, waiting up to 10 seconds for
        // each.
        for (addrinfo* ai = res; ai && _fd < 0; ai = ai->ai_next) {
            const int fd =
                ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
            if (fd < 0) continue;
            int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
            if (rc != 0 && errno == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int soError = 0;
                socklen_t len = sizeof soError;
                // Writable after EINPROGRESS means that the attempt ended, not that it worked;
                // SO_ERROR tells which.
                rc = (::poll(&p, 1, 10000) == 1 &&
                      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0)
                         ? 0
                         : -1;
            }
            if (rc == 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                // The socket is blocking again, so these limits end a recv or send on a silent
                // relay after 15 seconds.
                timeval tv{15, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                _fd = fd;
            } else {
                ::close(fd);
            }
        }
        ::freeaddrinfo(res);
        return _fd >= 0;
    }

    // Reads one reply (possibly several lines); returns its code, or 0.
    int reply() {
        // Lines "250-SIZE" and "250 OK" are one reply: the dash skips the first, the second gives
        // 250. Bytes after it stay in _buffer for the next call. A closed connection, a timeout or
        // more than 64 KiB without a line end gives 0, which matches no class that callers ask
        // for.
        while (true) {
            const qsizetype eol = _buffer.indexOf("\r\n");
            if (eol >= 0) {
                const QByteArray line = _buffer.left(eol);
                _buffer.remove(0, eol + 2);
                if (line.size() < 3) return 0;
                if (line.size() > 3 && line[3] == '-') continue; // more lines follow
                return line.left(3).toInt();
            }
            if (_buffer.size() > 64 * 1024) return 0;
            char buf[1024];
            const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            if (n <= 0) return 0;
            _buffer.append(buf, n);
        }
    }

    bool sendRaw(const QByteArray& data) {
        qsizetype off = 0;
        while (off < data.size()) {
            // The kernel may take part of the data, so the rest goes in the next round.
            // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE, which by
            // default ends the process.
            const ssize_t n = ::send(_fd, data.constData() + off, size_t(data.size() - off), MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += n;
        }
        return true;
    }

    bool command(const QByteArray& line, int expectedClass) {
        if (!sendRaw(line + "\r\n")) return false;
        return reply() / 100 == expectedClass;
    }

private:
    int _fd = -1;
    QByteArray _buffer;
};

} // namespace

std::optional<Mailer::Relay> Mailer::parseRelay(const QString& text, QString* error) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        *error = QStringLiteral("invalid SMTP URL (expected smtp://host[:port])");
        return std::nullopt;
    }
    if (url.scheme() != QLatin1String("smtp")) {
        *error = QStringLiteral("unsupported SMTP URL scheme '%1': only smtp:// relays are supported")
                     .arg(url.scheme());
        return std::nullopt;
    }
    if (!url.userName().isEmpty() || !url.password().isEmpty()) {
        *error = QStringLiteral("SMTP credentials need an encrypted connection, which is not supported; "
                                "use a local relay without credentials");
        return std::nullopt;
    }
    return Relay{url.host(), url.port(25)};
}

Mailer::Mailer(QString outboxDir, QString fromAddress, std::optional<Relay> relay)
    : _outboxDir(std::move(outboxDir))
    , _from(std::move(fromAddress))
    , _relay(std::move(relay)) {
    if (_relay) _worker = std::thread([this] { run(); });
}

Mailer::~Mailer() {
    {
        // Set under the lock, so that the worker cannot miss it between its test and its wait. The
        // join below then lasts until run() has emptied the queue.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _cv.notify_all();
    if (_worker.joinable()) _worker.join();
}

QByteArray Mailer::compose(const QString& to, const QString& subject, const QString& textBody) const {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray mail;
    mail += "From: " + encodedWord(QStringLiteral("Orquel Catálogo")) + " <" + _from.toUtf8() + ">\r\n";
    mail += "To: <" + to.toUtf8() + ">\r\n";
    mail += "Subject: " + encodedWord(subject) + "\r\n";
    // The C locale keeps day and month names English on any system; "+0000" holds because now is
    // in UTC.
    mail +=
        "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000")).toLatin1() +
        "\r\n";
    mail += "Message-ID: <" + crypto::newId().toLatin1() + "@" + _from.section(QLatin1Char('@'), 1).toUtf8() +
            ">\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: 8bit\r\n";
    mail += "\r\n";
    QByteArray body = textBody.toUtf8();
    // To single breaks first: replacing "\n" straight away would turn an existing "\r\n" into
    // "\r\r\n".
    body.replace("\r\n", "\n");
    body.replace("\n", "\r\n");
    mail += body;
    return mail;
}

bool Mailer::send(const QString& to, const QString& subject, const QString& textBody) {
    // The address goes unencoded into the To header and RCPT TO, inside angle brackets; these
    // characters would end it early.
    if (to.contains(QLatin1Char('\r')) || to.contains(QLatin1Char('\n')) || to.contains(QLatin1Char('>')))
        return false;
    Message m{to, compose(to, subject, textBody)};
    if (!_relay) return writeToOutbox(m.data);
    {
        std::lock_guard lock(_mutex);
        // With 1000 messages waiting, further ones go to the outbox, which bounds memory while the
        // relay is slow.
        if (_queue.size() >= 1000) return writeToOutbox(m.data);
        _queue.push_back(std::move(m));
    }
    _cv.notify_one();
    return true;
}

bool Mailer::writeToOutbox(const QByteArray& data) const {
    QDir().mkpath(_outboxDir);
    // Write under a temporary name, then rename, so readers never see half a message.
    const QString name = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss")) +
                         QLatin1Char('-') + crypto::newId();
    const QByteArray tmp =
        QFile::encodeName(_outboxDir + QStringLiteral("/.") + name + QStringLiteral(".tmp"));
    const QByteArray final = QFile::encodeName(_outboxDir + QLatin1Char('/') + name + QStringLiteral(".eml"));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    ::close(fd);
    if (!ok || ::rename(tmp.constData(), final.constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

bool Mailer::deliver(const Message& m) const {
    SmtpSession smtp;
    if (!smtp.connectTo(_relay->host, _relay->port) || smtp.reply() / 100 != 2) return false;
    const QByteArray helo = _from.section(QLatin1Char('@'), 1).toUtf8();
    if (!smtp.command("EHLO " + helo, 2) && !smtp.command("HELO " + helo, 2)) return false;
    if (!smtp.command("MAIL FROM:<" + _from.toUtf8() + ">", 2) ||
        !smtp.command("RCPT TO:<" + m.to.toUtf8() + ">", 2) || !smtp.command("DATA", 3))
        return false;
    // Dot-stuffing: a line starting with "." gets another one.
    QByteArray data = m.data;
    // ".hidden" goes out as "..hidden"; a line with a lone dot would otherwise end the message
    // early. The first line has no "\r\n" before it, hence its own test.
    if (data.startsWith('.')) data.prepend('.');
    data.replace("\r\n.", "\r\n..");
    if (!data.endsWith("\r\n")) data += "\r\n";
    if (!smtp.sendRaw(data + ".\r\n") || smtp.reply() / 100 != 2) return false;
    // The relay has already accepted the message, so a failed QUIT does not count; returning false
    // would put a second copy in the outbox.
    smtp.command("QUIT", 2);
    return true;
}

void Mailer::run() {
    std::unique_lock lock(_mutex);
    while (true) {
        // The wait ends for work or for stopping. The queue is tested next rather than the flag,
        // so leftovers are handled before the thread ends.
        _cv.wait(lock, [this] { return _stopping || !_queue.empty(); });
        if (_queue.empty()) return; // stopping, nothing left
        Message m = std::move(_queue.front());
        _queue.pop_front();
        const bool stopping = _stopping;
        // Unlocked while delivering, which can take many seconds, so send() can go on queueing.
        lock.unlock();
        // While stopping, remaining messages go straight to the outbox.
        if (stopping || !deliver(m)) {
            if (!stopping)
                std::fprintf(stderr, "mail relay %s:%d did not take a message; kept in the outbox\n",
                             qPrintable(_relay->host), _relay->port);
            if (!writeToOutbox(m.data)) std::fprintf(stderr, "mail could not be stored in the outbox\n");
        }
        lock.lock();
    }
}
