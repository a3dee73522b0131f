/*
 * Serves HTTP over TCP: Asio threads move the bytes and two thread pools run the handlers. The
 * acceptor admits sockets within the connection limits; each becomes a Connection with its own
 * strand, which reads a head, finds the route, and either buffers the body for a job on `workers`
 * or lets a job on `transfers` pull it. The Reply goes back to the strand, is written whole or
 * streamed from `transfers`, and the connection then waits for its next request or closes. bind()
 * comes before run(), which blocks until stop() was called and the open connections have ended.
 */
#include "http/HttpServer.h"

#include "http/ApiError.h"
#include "storage/Storage.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <strings.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// How much of a refused body is read and dropped before the connection is
// closed, so that the client gets to read the answer instead of a reset.
constexpr uint64_t kDrainLimit = 128u * 1024u * 1024u;
// Streamed answers are written in pieces of this size.
constexpr size_t kWriteChunk = 256u * 1024u;
// Streamed bodies are handed to their handler in pieces of up to this size.
constexpr size_t kBodyPiece = 512u * 1024u;
// Room in a connection's read buffer beyond the request head.
constexpr size_t kReadRoom = 64u * 1024u;

// The default text for 413. Its size is fixed; refusals that know the route's limit use
// tooLargeFor() instead.
const QString kTooLarge = QStringLiteral("El contenido enviado es demasiado grande (máximo 64 MiB).");
const QString kBusy = QStringLiteral("El servidor está ocupado. Inténtalo de nuevo en unos segundos.");
// Bodies without a declared length are held against the budget in steps of this size.
constexpr uint64_t kHoldStep = 64u * 1024u;

// "El contenido enviado es demasiado grande (máximo 16 KiB)."
QString tooLargeFor(uint64_t limit) {
    constexpr uint64_t MiB = 1024u * 1024u;
    // Whole mebibytes are shown as MiB, other limits as KiB rounded up: 1572864 gives "1536 KiB"
    // and 1500 gives "2 KiB".
    const QString amount = limit >= MiB && limit % MiB == 0
                               ? QStringLiteral("%1 MiB").arg(limit / MiB)
                               : QStringLiteral("%1 KiB").arg((limit + 1023) / 1024);
    return QStringLiteral("El contenido enviado es demasiado grande (máximo %1).").arg(amount);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

QString defaultMessage(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("La petición no es válida.");
    case 404:
        return QStringLiteral("Recurso no encontrado.");
    case 405:
        return QStringLiteral("Método no permitido.");
    case 413:
        return kTooLarge;
    case 414:
        return QStringLiteral("La dirección solicitada es demasiado larga.");
    case 416:
        return QStringLiteral("El rango solicitado no está disponible en el archivo.");
    case 431:
        return QStringLiteral("Las cabeceras de la petición son demasiado grandes.");
    default:
        return status >= 500 ? QStringLiteral("Error interno del servidor. Inténtalo de nuevo más tarde.")
                             : QStringLiteral("No se pudo procesar la petición.");
    }
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // Unlisted codes get a phrase by class: 418 reads "Bad Request" and 504 "Internal Server
        // Error".
        return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
    }
}

// The comparison is case-sensitive, so "get" is unknown and ends as a 400.
bool knownMethod(std::string_view m) {
    for (const char* known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
        if (m == known) return true;
    return false;
}

Reply errorReply(int status, const QString& message = QString()) {
    return Reply::message(status, message.isEmpty() ? defaultMessage(status) : message);
}

// Runs part of a request's handling; every failure becomes a JSON answer.
Reply guarded(const std::function<Reply()>& work) {
    // ApiError derives from std::exception, so its handler has to come before the general one. The
    // text of storage and unexpected errors goes to the log alone; the client gets the general 500
    // message.
    try {
        return work();
    } catch (const ApiError& e) {
        Reply r = errorReply(e.status, e.message);
        if (e.retryAfterSeconds > 0)
            r.headers.emplace_back("Retry-After", std::to_string(e.retryAfterSeconds));
        return r;
    } catch (const json::ParseError&) {
        return errorReply(400, QStringLiteral("El cuerpo de la petición no es un JSON válido."));
    } catch (const storage::StorageError& e) {
        std::fprintf(stderr, "storage error: %s\n", e.what());
        return errorReply(500);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected error: %s\n", e.what());
        return errorReply(500);
    }
}

// A route's precheck and handler.
Reply runHandler(const Router::Route& route, RequestContext& ctx, bool prechecked = false) {
    return guarded([&] {
        // The precheck refuses by throwing, which guarded() turns into the answer. `prechecked`
        // keeps it from running twice when it was already asked before the body was read.
        if (route.precheck && !prechecked) route.precheck(ctx);
        return route.handler(ctx);
    });
}

// A multipart boundary that will not turn up in a file by chance.
std::string randomBoundary() {
    // One generator per thread needs no lock. The mask 15 below keeps four bits, an index from 0
    // to 15 into `hex`.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    std::string b = "orquel-ranges-";
    for (int i = 0; i < 24; ++i)
        b += hex[random() & 15];
    return b;
}

// --- worker pool ---------------------------------------------------------

class WorkerPool {
public:
    // A count below one still starts one thread, since posted jobs would otherwise wait for ever.
    explicit WorkerPool(int threads) {
        for (int i = 0; i < std::max(1, threads); ++i)
            _threads.emplace_back([this] { loop(); });
    }
    // Jobs already queued still run, because loop() leaves only once _jobs is empty.
    ~WorkerPool() {
        {
            // Set under the mutex, so a thread between its check and its wait cannot miss the
            // wake-up.
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        for (auto& t : _threads)
            t.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(_mutex);
            _jobs.push_back(std::move(job));
        }
        _wake.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
                if (_jobs.empty()) return;
                job = std::move(_jobs.front());
                _jobs.pop_front();
            }
            // Run outside the lock, so a long job does not keep others from being posted or taken.
            job();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    std::vector<std::thread> _threads;
    bool _stopping = false;
};

// --- request parser ------------------------------------------------------

// Parses one request head (and then its body) with the transport's limits;
// body bytes go to `sink`.
class RequestParser : public bhttp::basic_parser<true> {
public:
    enum class Refusal { None, LineTooLong, TooManyFields, BadMethod };

    RequestParser(const HttpServer::Options& options)
        : _options(options) {
        // The limit is a 32-bit number, so a larger setting is clamped instead of losing its high
        // bits.
        header_limit(std::uint32_t(std::min<size_t>(options.maxHeadBytes, UINT32_MAX)));
        // Bodies are bounded by the server and the routes. (Beast 1.74 reads
        // "no limit" as a zero limit for bodies with a length.)
        body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    HttpRequest request;
    int version = 11;
    bool lineParsed = false;
    Refusal refusal = Refusal::None;
    std::function<void(std::string_view)> sink;

private:
    void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int httpVersion,
                         beast::error_code& ec) override {
        version = httpVersion;
        request.method.assign(method.data(), method.size());
        // `refusal` records the reason next to the error code, which alone would not lead onHead()
        // to a 414.
        if (target.size() > _options.maxRequestLineBytes) {
            refusal = Refusal::LineTooLong;
            ec = bhttp::error::bad_target;
            return;
        }
        if (!knownMethod(request.method)) {
            refusal = Refusal::BadMethod;
            ec = bhttp::error::bad_method;
            return;
        }
        request.setTarget(std::string_view(target.data(), target.size()));
        // From here on an overrun belongs to the fields; requestLineTooLong() relies on this flag.
        lineParsed = true;
        // The parser takes the line apart before the fields and counts its
        // limit from there on: what is left of the head's limit is for them.
        const size_t line = method.size() + target.size() + 11; // " HTTP/1.1\r\n"
        // With GET and a 100-byte target `line` is 114, so a maxHeadBytes of 16384 leaves 16270.
        // The comparison adds instead of subtracting, so a setting smaller than the line cannot
        // wrap around.
        header_limit(std::uint32_t(_options.maxHeadBytes > line + 4 ? _options.maxHeadBytes - line : 4));
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
        ec = bhttp::error::bad_version;
    }
    void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                       beast::error_code& ec) override {
        // Exactly maxHeaderFields fields are accepted; the next one stops the parser.
        if (request.headers.size() >= _options.maxHeaderFields) {
            refusal = Refusal::TooManyFields;
            ec = bhttp::error::header_limit;
            return;
        }
        request.headers.emplace_back(std::string(name.data(), name.size()),
                                     std::string(value.data(), value.size()));
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    size_t on_body_impl(beast::string_view body, beast::error_code&) override {
        // Without a sink the bytes are dropped but still reported as consumed, so that the parser
        // goes on.
        if (sink) sink(std::string_view(body.data(), body.size()));
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    // Chunked bodies reach the same sink with their framing removed, so readers of the body need
    // not know how it was sent.
    size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
        if (sink) sink(std::string_view(body.data(), body.size()));
        return body.size();
    }
    void on_finish_impl(beast::error_code&) override {}

    const HttpServer::Options& _options;
};

// Errors that mean the client left, a deadline passed or the socket was closed on this side.
// Callers then close without an answer, as there is no one left to read it.
bool quietError(const beast::error_code& ec) {
    return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
           ec == beast::error::timeout || ec == asio::error::eof || ec == asio::error::operation_aborted ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::error::bad_descriptor || ec == asio::error::not_connected;
}

// "METHOD /path STATUS 1.23ms": never the query, headers or body. The path
// arrives percent-decoded, so control characters are written as %XX and a
// request cannot forge log lines.
void logRequest(const std::string& method, const std::string& path, int status, double ms) {
    std::string line;
    line.reserve(method.size() + path.size() + 32);
    auto appendClean = [&line](const std::string& text) {
        static const char hex[] = "0123456789ABCDEF";
        // An empty text, such as the path of a request line that was refused, shows as '-' so that
        // the line keeps its columns.
        if (text.empty()) line += '-';
        // Read as unsigned: a plain char may be signed, and bytes from 0x80 up, as in UTF-8, would
        // then count as control characters. A line feed comes out as %0A.
        for (const unsigned char c : text) {
            if (c < 0x20 || c == 0x7f) {
                line += '%';
                line += hex[c >> 4];
                line += hex[c & 15];
            } else {
                line += char(c);
            }
        }
    };
    appendClean(method);
    line += ' ';
    appendClean(path);
    line.append(" ").append(std::to_string(status)).append(" ");
    char num[32];
    const auto end = std::to_chars(num, num + sizeof num, ms, std::chars_format::fixed, 2).ptr;
    line.append(num, end).append("ms\n");
    // One write per line, so lines of concurrent requests never interleave.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

class Connection;

} // namespace

// --- server --------------------------------------------------------------

class HttpServer::Impl {
public:
    // Keeps a reference to the router, which therefore has to outlive the server.
    Impl(const Router& router, Options options)
        : router(router)
        , options(options) {}

    void accept();
    void admit(tcp::socket socket);
    void release(Connection* c, const std::string& address);
    void stop();

    const Router& router;
    Options options;
    // Set by bind(); while it is zero admit() turns every socket away.
    size_t connectionCap = 0;
    std::atomic<bool> stopping{false};

    // Takes `bytes` from the budget for bodies in memory; false when it is spent.
    bool holdBody(uint64_t bytes) {
        // The exchange succeeds only if the count is still the one that was checked; otherwise
        // `held` is reloaded and the limit tested again. With a budget of 100 and 70 held, 30 more
        // are granted and 31 refused.
        uint64_t held = heldBodyBytes.load();
        do {
            if (held + bytes > options.bodyBudgetBytes) return false;
        } while (!heldBodyBytes.compare_exchange_weak(held, held + bytes));
        return true;
    }
    // Must get no more than holdBody() granted, as the unsigned count would wrap around and block
    // later bodies.
    void releaseBody(uint64_t bytes) { heldBodyBytes -= bytes; }
    std::atomic<uint64_t> heldBodyBytes{0};

    std::mutex mutex; // guards the two members below
    // An address without open connections has no entry, so the map does not grow with past
    // clients.
    std::unordered_map<std::string, size_t> perAddress;
    // Weak, so that pending handlers and jobs decide how long a connection lives; its destructor
    // removes the entry.
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;

    asio::io_context ioc;
    // The acceptor, its retry timer and stop() take turns on one strand.
    asio::strand<asio::io_context::executor_type> acceptStrand = asio::make_strand(ioc);
    tcp::acceptor acceptor{acceptStrand};
    asio::steady_timer retry{acceptStrand};
    // Declared last, so that their threads are joined before the rest goes.
    std::unique_ptr<WorkerPool> workers;
    // Streaming holds a thread for as long as the client takes, so it has a pool of its own and
    // slow transfers leave `workers` free.
    std::unique_ptr<WorkerPool> transfers;
};

namespace {

// One client connection, handling one request at a time. Its handlers run on one strand and need
// no lock; while a job has the request, the strand starts nothing of its own, so the job may use
// _request, _parser and _body until it posts back. Handlers and jobs hold shared pointers, and the
// connection ends when the last of them is gone. A request passes through waitForRequest(),
// readHead(), onHead(), a body or streaming step, respond() and finishRequest(), which leads back
// to the start.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(HttpServer::Impl& server, tcp::socket socket, std::string address)
        : _server(server)
        , _options(server.options)
        , _stream(std::move(socket))
        , _buffer(server.options.maxHeadBytes + kReadRoom)
        , _address(std::move(address)) {}
    // Runs on whichever thread drops the last pointer. Gives back what is left of the body budget
    // and the place in the connection counts.
    ~Connection() {
        _server.releaseBody(_held.exchange(0));
        _server.release(this, _address);
    }

    void start() {
        // Moves to the connection's strand, since admit() runs on the acceptor's.
        asio::dispatch(_stream.get_executor(), [self = shared_from_this()] { self->waitForRequest(); });
    }

    // On shutdown: connections with no request in progress are closed.
    void closeIfIdle() {
        asio::post(_stream.get_executor(), [self = shared_from_this()] {
            // A request in progress may finish; respond() then sees `stopping` and closes after
            // the answer. A half-read head is not waited for.
            if (self->_phase != Phase::Busy && self->_phase != Phase::Body) self->close();
        });
    }

private:
    enum class Phase { Idle, Head, Body, Busy, Closing };

    using Work = asio::executor_work_guard<asio::io_context::executor_type>;
    // Keeps run() from returning while a pool job is the only thing left, as Asio does not know of
    // those jobs.
    Work work() { return asio::make_work_guard(_server.ioc); }

    // --- reading the head ---

    void waitForRequest() {
        if (_server.stopping) return close();
        _parser.reset();
        _closeAfter = false;
        // Bytes left over belong to a next request that was sent without waiting, so they are
        // parsed before the socket is read.
        if (_buffer.size() > 0) return readHead();
        _phase = Phase::Idle;
        // An idle connection gives back its read buffer's memory.
        _buffer.shrink_to_fit();
        // A new connection gets the head's time to start; a kept-alive one
        // the idle time.
        _stream.expires_after(_firstRequest ? _options.headTimeout : _options.idleTimeout);
        _stream.async_read_some(_buffer.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->_buffer.commit(n);
                                    if (ec) return self->close();
                                    self->readHead();
                                });
    }

    void readHead() {
        _phase = Phase::Head;
        _request = HttpRequest();
        _parser = std::make_unique<RequestParser>(_options);
        // Stops the parser at the end of the head, leaving body bytes in _buffer until the route
        // is known.
        _parser->eager(false);
        // One deadline for the whole head: sending it in small pieces does not extend it.
        _stream.expires_after(_options.headTimeout);
        bhttp::async_read_header(
            _stream, _buffer, *_parser,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
    }

    // After the head went over its limit: whether the request line alone did.
    // The parser takes the line apart as soon as it has it whole, or else
    // waits for the whole head.
    bool requestLineTooLong() const {
        // An accepted line means that the fields ran over. Otherwise the raw text decides: a line
        // end that is absent or lies beyond the limit blames the line.
        if (_parser->lineParsed) return false;
        const auto data = _buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        const size_t eol = text.find("\r\n");
        return eol == std::string_view::npos || eol > _options.maxRequestLineBytes;
    }

    void onHead(beast::error_code ec) {
        _started = SteadyClock::now();
        if (ec) {
            using R = RequestParser::Refusal;
            // The parser's own reasons come first because the error code says less: a target over
            // its limit arrives as bad_target and would be answered with 400.
            if (_parser->refusal == R::TooManyFields) return refuse(431);
            if (_parser->refusal == R::LineTooLong) return refuse(414);
            if (_parser->refusal == R::BadMethod) return refuse(400);
            if (ec == bhttp::error::header_limit) return refuse(requestLineTooLong() ? 414 : 431);
            if (quietError(ec)) return close();
            return refuse(400);
        }
        _request = std::move(_parser->request);
        _request.remote_addr = _address;
        _keepAlive = _parser->keep_alive();
        _head = _request.method == "HEAD";
        // A transfer coding other than chunked leaves the body's end unknown.
        if (!_parser->chunked() && _request.has_header("Transfer-Encoding")) return refuse(400);
        // From here on the parser may take several body elements in one go.
        _parser->eager(true);

        _params.clear();
        _route = _server.router.match(_request.method, _request.path, _params);
        const bool bodyFollows = !_parser->is_done();
        std::string expect = _request.get_header_value("Expect");
        _expectContinue = bodyFollows && equalsNoCase(expect, "100-continue");
        _prechecked = false;
        // Nothing is read for a request nobody will handle.
        if (!_route) return bodyFollows ? refuse(404) : respond(errorReply(404));
        // Streaming routes skip the length check and the memory budget below, since their body is
        // not gathered in memory here.
        if (_route->streamsBody) return startStreamed();
        const auto length = _parser->content_length();
        // A declared length over the limit is refused before the precheck takes up a worker.
        if (length && *length > bodyLimit()) return refuse(413, tooLargeFor(bodyLimit()));
        if (bodyFollows && _route->precheck) return precheckThenRead();
        readBufferedBody();
    }

    // --- bodies read before the handler runs ---

    uint64_t bodyLimit() const { return std::min<uint64_t>(_route->bodyLimit, _options.maxBodyBytes); }

    // The route's precheck (the caller's session) decides on a worker
    // whether the body is worth reading; a refusal is answered at once.
    void precheckThenRead() {
        _phase = Phase::Busy;
        _server.workers->post([self = shared_from_this(), guard = work()] {
            // Becomes true only if the precheck returns; when it throws, guarded() supplies the
            // refusal.
            bool passed = false;
            Reply refusal = guarded([&] {
                // This context ends with the check; dispatchBuffered() builds another one for the
                // handler.
                RequestContext ctx(self->_request, {});
                ctx.params = self->_params;
                self->_route->precheck(ctx);
                passed = true;
                return Reply();
            });
            asio::post(self->_stream.get_executor(), [self, passed, refusal = std::move(refusal)]() mutable {
                if (!passed) {
                    self->_closeAfter = true; // the body stays unread
                    return self->respond(std::move(refusal));
                }
                self->_prechecked = true;
                self->readBufferedBody();
            });
        });
    }

    // Takes room for the body from the server's budget, up to `size` bytes in all.
    bool holdUpTo(uint64_t size) {
        // `size` is the total wanted, not an addition: with 64 KiB held, asking for 100 KiB takes
        // 36 KiB more. On failure the part already held stays held until releaseHeld().
        const uint64_t have = _held.load();
        if (size <= have) return true;
        if (!_server.holdBody(size - have)) return false;
        _held = size;
        return true;
    }

    void releaseHeld() {
        // The body is let go before its budget, so that the count does not run ahead of the
        // memory. The exchange makes a second call give back nothing.
        _body = QByteArray();
        _server.releaseBody(_held.exchange(0));
    }

    void readBufferedBody() {
        const auto length = _parser->content_length();
        const uint64_t limit = bodyLimit();
        if (length && *length > limit) return refuse(413, tooLargeFor(limit));
        _body.clear();
        _overBudget = false;
        if (length && *length > 0) {
            // The declared length is taken at once, so such a body does not run out of budget
            // halfway.
            if (!holdUpTo(*length)) return refuseBusy();
            _body.reserve(qsizetype(*length));
        }
        // Captures a plain `this`: the connection owns the parser, and a shared pointer here would
        // keep both alive. The sink runs inside the parser and does not answer by itself; it
        // leaves marks for readBodyStep().
        _parser->sink = [this, limit](std::string_view data) {
            // Counts dropped bytes too, so an overrun shows even though _body stops growing at the
            // limit.
            _bodySeen += data.size();
            const uint64_t size = uint64_t(_body.size()) + data.size();
            if (size > limit || _overBudget) return;
            // Grows in steps, capped by the limit: the first 1000 bytes of a chunked body take 64
            // KiB, or 16 KiB where that is the limit. A declared length is already held in full.
            if (size > _held && !holdUpTo(std::min(limit, std::max(size, _held.load() + kHoldStep)))) {
                _overBudget = true;
                return;
            }
            _body.append(data.data(), qsizetype(data.size()));
        };
        _bodySeen = 0;
        _phase = Phase::Body;
        // The client is told to send only after the length, the precheck and the budget have
        // passed.
        if (_expectContinue) {
            static const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            _stream.expires_after(_options.writeTimeout);
            asio::async_write(_stream, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](beast::error_code ec, size_t) {
                                  if (ec) return self->close();
                                  self->readBodyStep();
                              });
            return;
        }
        readBodyStep();
    }

    void readBodyStep() {
        // Both marks are checked before is_done(): a body that went over a limit lacks the bytes
        // the sink dropped and must not reach the handler, even if it is complete.
        if (_bodySeen > bodyLimit()) return refuse(413, tooLargeFor(bodyLimit()));
        if (_overBudget) return refuseBusy();
        if (_parser->is_done()) return dispatchBuffered();
        // Starts anew with each read, so it limits a pause and not the whole body.
        _stream.expires_after(_options.bodyTimeout);
        reserveForBody();
        bhttp::async_read_some(_stream, _buffer, *_parser,
                               [self = shared_from_this()](beast::error_code ec, size_t) {
                                   if (ec) {
                                       if (quietError(ec)) return self->close();
                                       return self->refuse(400);
                                   }
                                   self->readBodyStep();
                               });
    }

    // The buffer only grows when it has to, and reads fill what it has:
    // bodies get room for large reads.
    void reserveForBody() { _buffer.reserve(std::min(_buffer.max_size(), _buffer.size() + kReadRoom)); }

    void dispatchBuffered() {
        _parser->sink = nullptr;
        _phase = Phase::Busy;
        _server.workers->post([self = shared_from_this(), guard = work()] {
            Reply reply;
            {
                // The body moves into the context, which ends with this block. The budget is thus
                // given back before the answer is written, however slowly the client reads it.
                RequestContext ctx(self->_request, std::move(self->_body));
                ctx.params = self->_params;
                reply = runHandler(*self->_route, ctx, self->_prechecked);
            }
            // The body and what the handler made of it are gone.
            self->releaseHeld();
            asio::post(self->_stream.get_executor(),
                       [self, reply = std::move(reply)]() mutable { self->respond(std::move(reply)); });
        });
    }

    // --- streaming routes: the handler reads the body as it comes ---

    void startStreamed() {
        _phase = Phase::Busy;
        // The job occupies its transfer thread until the handler returns, including the waits for
        // the client.
        _server.transfers->post([self = shared_from_this(), guard = work()] {
            RequestContext ctx(self->_request, {});
            ctx.params = self->_params;
            BodyReader reader([self](const BodyReceiver& receiver) { return self->pullBody(receiver); },
                              self->_request.get_header_value("Content-Type"));
            ctx.reader = &reader;
            const Router::Route& route = *self->_route;
            Reply reply;
            bool answered = false;
            // Without this header the client need not wait for permission to send, and
            // runHandler() below does the precheck.
            if (self->_expectContinue) {
                // The precheck decides before the client sends the body.
                if (route.precheck) {
                    bool passed = false;
                    reply = guarded([&] {
                        route.precheck(ctx);
                        passed = true;
                        return Reply();
                    });
                    answered = !passed;
                }
                static const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!answered && !self->writeFromWorker(kContinue.data(), kContinue.size()))
                    self->_broken = true;
            }
            // After a 100 the precheck has already run in this same context, so the flag keeps it
            // from running again.
            if (!answered && !self->_broken) reply = runHandler(route, ctx, self->_expectContinue);
            // An answer given before the whole body came in ends the connection.
            const bool unread = !self->_parser->is_done();
            asio::post(self->_stream.get_executor(), [self, unread, reply = std::move(reply)]() mutable {
                // With the socket gone there is no one to answer, and finishRequest() is not
                // reached, so no log line is written.
                if (self->_broken) return self->close();
                if (unread) self->_closeAfter = true;
                self->respond(std::move(reply));
            });
        });
    }

    // Runs on a transfer thread: reads the body piece by piece through the
    // connection's executor, waiting for each piece. A piece takes in what
    // has already arrived, up to kBodyPiece, to keep the hand-overs few.
    bool pullBody(const BodyReceiver& receiver) {
        std::string piece;
        while (!_broken) {
            // A call after the end of the body returns true at once, without calling the receiver.
            if (_parser->is_done()) return true;
            piece.clear();
            // The promise and the piece live in this frame. The posted work may refer to them
            // because get() does not return before the read is over. On the connection's own
            // strand this function would wait for itself.
            std::promise<beast::error_code> result;
            auto done = result.get_future();
            asio::post(_stream.get_executor(), [this, &piece, &result] {
                _parser->sink = [&piece](std::string_view data) { piece.append(data); };
                readPiece(piece, result);
            });
            if (const beast::error_code ec = done.get()) {
                // A malformed body is answered by the handler; a lost connection is not.
                if (quietError(ec)) _broken = true;
                return false;
            }
            // A read may bring framing alone, such as a chunk's size line; the receiver is not
            // called for that.
            if (!piece.empty() && !receiver(piece.data(), piece.size())) return false;
        }
        return false;
    }

    void readPiece(std::string& piece, std::promise<beast::error_code>& result) {
        _stream.expires_after(_options.bodyTimeout);
        reserveForBody();
        bhttp::async_read_some(_stream, _buffer, *_parser,
                               [this, &piece, &result](beast::error_code ec, size_t) {
                                   beast::error_code ignored;
                                   // Goes on only while more bytes already wait in the socket, so
                                   // a slow client does not delay what has arrived. The size is
                                   // tested before the next read, so a piece can end above
                                   // kBodyPiece.
                                   if (!ec && !_parser->is_done() && piece.size() < kBodyPiece &&
                                       _stream.socket().available(ignored) > 0)
                                       return readPiece(piece, result);
                                   // Cleared before the result wakes the transfer thread, after
                                   // which `piece` may be gone.
                                   _parser->sink = nullptr;
                                   result.set_value(ec);
                               });
    }

    // Runs on a worker or transfer thread: writes through the connection's
    // executor and waits until the bytes are out.
    bool writeFromWorker(const char* data, size_t size) {
        // `data` is not copied, which works because this waits until the write has ended. The
        // deadline covers one call, not the whole answer.
        std::promise<beast::error_code> result;
        auto done = result.get_future();
        asio::post(_stream.get_executor(), [this, data, size, &result] {
            _stream.expires_after(_options.writeTimeout);
            asio::async_write(_stream, asio::buffer(data, size),
                              [&result](beast::error_code ec, size_t) { result.set_value(ec); });
        });
        return !done.get();
    }

    // --- answers ---

    // `length` < 0: a body of unknown length, sent chunked (or, to an
    // HTTP/1.0 client, up to the end of the connection).
    std::string headOf(int status, const Reply& reply, const std::string& contentType, int64_t length,
                       const std::vector<std::pair<std::string, std::string>>& extra) {
        std::string h;
        h.reserve(256);
        h.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reasonPhrase(status));
        h.append("\r\n");
        // A header set by the handler replaces the default of the same name.
        auto has = [&reply](std::string_view name) {
            return std::any_of(reply.headers.begin(), reply.headers.end(),
                               [name](const auto& kv) { return equalsNoCase(kv.first, name); });
        };
        if (!has("Cache-Control")) h.append("Cache-Control: no-store\r\n");
        if (!has("X-Content-Type-Options")) h.append("X-Content-Type-Options: nosniff\r\n");
        // Answers are data, never pages: nothing in them may load or run, nor
        // be framed. The reset page and stored files bring their own policy.
        if (!has("Content-Security-Policy"))
            h.append("Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n");
        for (const auto& [k, v] : reply.headers) {
            // These describe the connection and the framing, which are decided here; a second copy
            // could contradict them. respond() has already acted on a "Connection: close".
            if (equalsNoCase(k, "Connection") || equalsNoCase(k, "Content-Length") ||
                equalsNoCase(k, "Content-Type") || equalsNoCase(k, "Transfer-Encoding"))
                continue;
            h.append(k).append(": ").append(v).append("\r\n");
        }
        for (const auto& [k, v] : extra)
            h.append(k).append(": ").append(v).append("\r\n");
        // These two statuses have no body, so nothing is said about its type or length.
        if (status != 204 && status != 304) {
            if (!contentType.empty()) h.append("Content-Type: ").append(contentType).append("\r\n");
            if (length >= 0)
                h.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
            else if (_parser && _parser->version >= 11)
                h.append("Transfer-Encoding: chunked\r\n");
        }
        // _closeAfter has to be final before this call. HTTP/1.0 closes by default, so keeping the
        // connection must be stated; HTTP/1.1 keeps it unless told otherwise.
        if (_closeAfter)
            h.append("Connection: close\r\n");
        else if (!_parser || _parser->version < 11)
            h.append("Connection: keep-alive\r\n");
        h.append("\r\n");
        return h;
    }

    void respond(Reply reply) {
        _phase = Phase::Busy;
        for (const auto& [k, v] : reply.headers)
            if (equalsNoCase(k, "Connection") && equalsNoCase(v, "close")) _closeAfter = true;
        // The client's wish, a handler's header and a shutdown all end in the same flag, set
        // before headOf() reads it.
        if (!_keepAlive || _server.stopping) _closeAfter = true;
        _status = reply.status;
        if (reply.stream) return respondStreamed(std::move(reply));
        const bool bodyless = reply.status == 204 || reply.status == 304;
        // The length is taken before the body is moved away or dropped, so HEAD announces the same
        // length as GET. Head and body are members because the write refers to them until it ends.
        _out = headOf(reply.status, reply, reply.contentType, int64_t(reply.body.size()), {});
        _outBody = (_head || bodyless) ? QByteArray() : std::move(reply.body);
        const std::array<asio::const_buffer, 2> buffers = {
            asio::buffer(_out), asio::buffer(_outBody.constData(), size_t(_outBody.size()))};
        _stream.expires_after(_options.writeTimeout);
        asio::async_write(_stream, buffers, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->finishRequest(!ec);
        });
    }

    // A body whose length is not known before it is written (an answer
    // assembled while it is read from the database): chunked for HTTP/1.1,
    // else up to the end of the connection. A body cut short ends without
    // its last chunk and closes the connection, so it is never taken whole.
    void respondChunked(Reply reply) {
        auto stream = reply.stream;
        const bool chunked = _parser && _parser->version >= 11;
        // Without chunks only the end of the connection marks the end of the body; headOf() has to
        // know this.
        if (!chunked) _closeAfter = true;
        std::string head = headOf(reply.status, reply, reply.contentType, -1, {});
        const bool headOnly = _head;
        _server.transfers->post(
            [self = shared_from_this(), guard = work(), stream, head = std::move(head), headOnly, chunked] {
                // The head waits in `out` and leaves together with the first piece.
                std::string out = head;
                bool ok = true;
                auto flush = [&]() {
                    // After a failed write `ok` stays false: later calls write nothing, and their
                    // result tells the source to stop.
                    if (!out.empty() && ok) ok = self->writeFromWorker(out.data(), out.size());
                    out.clear();
                    return ok;
                };
                if (!headOnly) {
                    std::string piece;
                    auto sendPiece = [&]() {
                        // An empty piece must not become a chunk, since a chunk of size zero ends
                        // the body.
                        if (piece.empty()) return ok;
                        if (chunked) {
                            char size[24];
                            // Chunk sizes are hexadecimal: 262144 bytes are announced as "40000".
                            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                            out.append(size).append(piece).append("\r\n");
                        } else {
                            out.append(piece);
                        }
                        piece.clear();
                        return flush();
                    };
                    // Nothing written (n == 0) asks for what was written to go out now.
                    const bool read = stream->read(0, -1, [&](const char* data, size_t n) {
                        if (n == 0) return sendPiece();
                        piece.append(data, n);
                        // Small writes are collected until there are 256 KiB, which keeps chunks
                        // and hand-overs few.
                        return piece.size() < kWriteChunk || sendPiece();
                    });
                    if (!read || !ok) {
                        ok = false;
                    } else {
                        // The rest below a full chunk goes out first; the zero chunk then marks
                        // the body as complete.
                        sendPiece();
                        if (chunked) out.append("0\r\n\r\n");
                    }
                }
                flush();
                asio::post(self->_stream.get_executor(), [self, ok] { self->finishRequest(ok); });
            });
    }

    void respondStreamed(Reply reply) {
        if (reply.stream->size < 0) return respondChunked(std::move(reply));
        auto stream = reply.stream;
        const uint64_t size = uint64_t(std::max<qint64>(0, stream->size));
        std::vector<ByteRange> ranges;
        const std::string rangeHeader = _request.get_header_value("Range");
        // Ranges apply to a 200 with bytes in it; an empty body is answered as if no range had
        // been asked for.
        if (!rangeHeader.empty() && reply.status == 200 && size > 0) {
            if (parseRanges(rangeHeader, size, _options.maxRanges, ranges) == RangeRequest::Unsatisfiable) {
                Reply refusal = errorReply(416);
                refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                return respond(std::move(refusal));
            }
        }
        std::vector<std::pair<std::string, std::string>> extra = {{"Accept-Ranges", "bytes"}};
        int status = reply.status;
        std::string contentType = reply.contentType;
        uint64_t length = size;
        // What is sent: a list of (prefix text, first byte, byte count) and a final text.
        struct Piece {
            std::string before;
            uint64_t first;
            uint64_t count;
        };
        std::vector<Piece> pieces;
        std::string after;
        if (ranges.empty()) {
            pieces.push_back({{}, 0, size});
        } else if (ranges.size() == 1) {
            // "bytes=0-99" of 1000 bytes gives "bytes 0-99/1000" and a length of 100. The last
            // byte is included, hence the + 1.
            status = 206;
            const ByteRange& r = ranges.front();
            extra.emplace_back("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                                    std::to_string(r.last) + "/" + std::to_string(size));
            pieces.push_back({{}, r.first, r.last - r.first + 1});
            length = r.last - r.first + 1;
        } else {
            status = 206;
            // Several ranges share one body, each behind its own boundary and part head. The
            // length has to count that text as well: `after` alone adds 46 bytes, 38 of them the
            // boundary.
            const std::string boundary = randomBoundary();
            contentType = "multipart/byteranges; boundary=" + boundary;
            length = 0;
            for (const ByteRange& r : ranges) {
                std::string before = "\r\n--" + boundary + "\r\nContent-Type: " + reply.contentType +
                                     "\r\nContent-Range: bytes " + std::to_string(r.first) + "-" +
                                     std::to_string(r.last) + "/" + std::to_string(size) + "\r\n\r\n";
                length += before.size() + (r.last - r.first + 1);
                pieces.push_back({std::move(before), r.first, r.last - r.first + 1});
            }
            after = "\r\n--" + boundary + "--\r\n";
            length += after.size();
        }
        // For the log, as the status may have become 206.
        _status = status;
        std::string head = headOf(status, reply, contentType, int64_t(length), extra);
        const bool headOnly = _head;
        _server.transfers->post([self = shared_from_this(), guard = work(), stream, head = std::move(head),
                                 pieces = std::move(pieces), after = std::move(after), headOnly] {
            std::string out = head;
            bool ok = true;
            auto flush = [&]() {
                if (!out.empty() && ok) ok = self->writeFromWorker(out.data(), out.size());
                out.clear();
                return ok;
            };
            if (!headOnly) {
                out.reserve(kWriteChunk);
                for (const Piece& p : pieces) {
                    if (!ok) break;
                    out += p.before;
                    uint64_t sent = 0;
                    const bool read =
                        stream->read(qint64(p.first), qint64(p.count), [&](const char* data, size_t n) {
                            // A source that gives more than asked is cut off, since the head has
                            // already promised the length.
                            n = size_t(std::min<uint64_t>(n, p.count - sent));
                            sent += n;
                            // What was gathered goes first, to keep the order. With 200 KiB
                            // waiting and 100 KiB arriving, the 200 are written and the 100
                            // collected. A block of 256 KiB or more is written straight from the
                            // source's memory.
                            if (out.size() + n > kWriteChunk && !flush()) return false;
                            if (n < kWriteChunk) {
                                out.append(data, n);
                                return true;
                            }
                            ok = self->writeFromWorker(data, n);
                            return ok;
                        });
                    // A body cut short cannot be told apart from a whole one but by closing.
                    if (!read || sent != p.count) ok = false;
                }
                // Not sent after a failure, as flush() writes nothing once `ok` is false.
                out += after;
            }
            flush();
            asio::post(self->_stream.get_executor(), [self, ok] { self->finishRequest(ok); });
        });
    }

    void finishRequest(bool ok) {
        // The time runs from the end of the head to the end of the last write.
        logRequest(_request.method, _request.path, _status,
                   std::chrono::duration<double, std::milli>(SteadyClock::now() - _started).count());
        _outBody.clear();
        _out.clear();
        // A failure leaves the answer incomplete, so the connection cannot carry another one.
        if (!ok) return close();
        if (_closeAfter) return lingeringClose();
        _firstRequest = false;
        waitForRequest();
    }

    // A request refused by the transport itself: the answer, then the end of
    // the connection, since the rest of what was sent cannot be trusted.
    void refuse(int status, const QString& message = QString()) { refuseWith(errorReply(status, message)); }

    void refuseWith(Reply reply) {
        // No more body bytes are gathered, and the budget is given back before the answer is
        // written.
        if (_parser) _parser->sink = nullptr;
        releaseHeld();
        _closeAfter = true;
        // A head that failed was not moved to _request; its method and path are fetched for the
        // log.
        if (_parser && !_parser->request.method.empty() && _request.method.empty()) {
            _request.method = _parser->request.method;
            _request.path = _parser->request.path;
        }
        respond(std::move(reply));
    }

    // The budget for bodies in memory is spent: come back a little later.
    void refuseBusy() {
        Reply reply = errorReply(503, kBusy);
        reply.headers.emplace_back("Retry-After", std::to_string(_options.busyRetryAfterSeconds));
        refuseWith(std::move(reply));
    }

    // Stops sending, then reads and drops what the client still sends (a
    // bounded amount) until it closes, so that it reads the answer rather
    // than a reset.
    void lingeringClose() {
        _phase = Phase::Closing;
        beast::error_code ec;
        // Tells the client that the answer is complete while its own bytes can still arrive.
        _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec || _server.stopping) return close();
        // Makes room, so that drain() can ask for kReadRoom without passing the buffer's maximum
        // size.
        _buffer.consume(_buffer.size());
        drain();
    }

    void drain() {
        // Bounds a client that keeps sending, since the deadline below restarts with each read. A
        // silent client is given up after at most five seconds.
        if (_drained > kDrainLimit) return close();
        _stream.expires_after(std::min(_options.bodyTimeout, std::chrono::milliseconds(5000)));
        // The bytes are not committed, so the next read takes the same room again and the data is
        // dropped.
        _stream.async_read_some(_buffer.prepare(kReadRoom),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->_drained += n;
                                    if (ec) return self->close();
                                    self->drain();
                                });
    }

    void close() {
        // Closing cancels pending operations, whose handlers come back with an error and call
        // close() again.
        if (_closed) return;
        _closed = true;
        _phase = Phase::Closing;
        beast::error_code ec;
        _stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        _stream.close();
    }

    HttpServer::Impl& _server;
    const HttpServer::Options& _options;
    beast::tcp_stream _stream;
    beast::flat_buffer _buffer;
    std::string _address;
    std::unique_ptr<RequestParser> _parser;
    HttpRequest _request;
    std::map<std::string, QString> _params;
    // Null when no route matched; the body steps rely on it being set.
    const Router::Route* _route = nullptr;
    QByteArray _body;
    uint64_t _bodySeen = 0;
    // Bytes taken from the server's body budget; a worker gives them back.
    std::atomic<uint64_t> _held{0};
    bool _overBudget = false;
    bool _prechecked = false;
    std::string _out;
    QByteArray _outBody;
    SteadyClock::time_point _started;
    Phase _phase = Phase::Idle;
    int _status = 0;
    uint64_t _drained = 0;
    bool _firstRequest = true;
    bool _keepAlive = true;
    bool _head = false;
    bool _expectContinue = false;
    bool _closeAfter = false;
    bool _closed = false;
    std::atomic<bool> _broken{false}; // set by a transfer thread when the socket failed
};

} // namespace

void HttpServer::Impl::accept() {
    // The new socket gets a strand of its own, so the handlers of one connection do not overlap
    // while different connections run in parallel.
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        // Closing the acceptor ends the pending accept; nothing is started again, which lets the
        // io threads run out of work.
        if (!acceptor.is_open() || stopping) return;
        if (ec) {
            // Out of descriptors or similar: wait a little instead of spinning.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](beast::error_code e) {
                if (!e && !stopping) accept();
            });
            return;
        }
        admit(std::move(socket));
        // One accept is pending at a time, so admit() does not overlap with itself between its two
        // locked blocks.
        accept();
    });
}

void HttpServer::Impl::admit(tcp::socket socket) {
    beast::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    // The client can be gone already; the socket closes as it goes out of scope.
    if (ec) return;
    std::string address = peer.address().to_string();
    {
        std::lock_guard lock(mutex);
        size_t& mine = perAddress[address];
        // Over a limit: closed at once, before anything is read.
        if (connections.size() >= connectionCap || mine >= options.maxConnectionsPerAddress) {
            // The lookup above added an entry for a new address; it goes again if nothing is
            // counted on it.
            if (mine == 0) perAddress.erase(address);
            return;
        }
        ++mine;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // Built outside the lock, since ~Connection takes the same mutex.
    auto c = std::make_shared<Connection>(*this, std::move(socket), address);
    {
        std::lock_guard lock(mutex);
        connections.emplace(c.get(), c);
    }
    // Started after it is listed, so that stop() can find it.
    c->start();
}

void HttpServer::Impl::release(Connection* c, const std::string& address) {
    std::lock_guard lock(mutex);
    connections.erase(c);
    auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
}

void HttpServer::Impl::stop() {
    // Set before the post, so connections stop taking new requests even while the acceptor's
    // strand is busy.
    stopping = true;
    asio::post(acceptStrand, [this] {
        beast::error_code ec;
        acceptor.close(ec);
        retry.cancel();
        // Declared outside the locked block: dropping a last pointer runs ~Connection, whose
        // release() takes `mutex` and would deadlock with the lock held.
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(mutex);
            for (auto& [ptr, weak] : connections)
                if (auto c = weak.lock()) open.push_back(std::move(c));
        }
        for (auto& c : open)
            c->closeIfIdle();
    });
}

HttpServer::HttpServer(const Router& router, Options options)
    : _impl(std::make_shared<Impl>(router, options)) {}

HttpServer::~HttpServer() = default;

// Returns the port in use, which matters when 0 lets the system choose, or -1 after a failure.
// Only the first address that `host` resolves to is tried.
int HttpServer::bind(const std::string& host, int port) {
    auto& s = *_impl;
    try {
        tcp::resolver resolver(s.ioc);
        const auto results = resolver.resolve(host, std::to_string(port),
                                              tcp::resolver::passive | tcp::resolver::numeric_service);
        if (results.empty()) return -1;
        const tcp::endpoint endpoint = results.begin()->endpoint();
        s.acceptor.open(endpoint.protocol());
        // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
        s.acceptor.set_option(tcp::acceptor::reuse_address(true));
        s.acceptor.bind(endpoint);
        s.acceptor.listen(1024);
        // Keep the connection cap below the open-file limit, with room for
        // the database, the stored files and the logs.
        rlimit limit{};
        size_t cap = s.options.maxConnections;
        // With 1024 open files allowed the cap is at most 896; with 128 or fewer it is at most 16.
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            cap = std::min<size_t>(cap, limit.rlim_cur > 128 ? size_t(limit.rlim_cur) - 128 : 16);
        s.connectionCap = cap;
        return s.acceptor.local_endpoint().port();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot listen: %s\n", e.what());
        return -1;
    }
}

bool HttpServer::run() {
    auto& s = *_impl;
    if (!s.acceptor.is_open()) return false;
    // The pools exist before the first accept, because a request can need them at once.
    s.workers = std::make_unique<WorkerPool>(s.options.workers);
    s.transfers = std::make_unique<WorkerPool>(s.options.transferThreads);
    s.accept();
    std::vector<std::thread> io;
    // Starts at 1 because the calling thread serves as an io thread too: a setting of 4 adds three
    // threads.
    for (int i = 1; i < s.options.ioThreads; ++i)
        io.emplace_back([&s] { s.ioc.run(); });
    s.ioc.run();
    for (auto& t : io)
        t.join();
    // Every connection is gone; the pools have nothing left to do.
    s.transfers.reset();
    s.workers.reset();
    return true;
}

// Returns without waiting for open connections; run() returns once they have ended.
void HttpServer::stop() {
    _impl->stop();
}
