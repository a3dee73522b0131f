#include "http/HttpServer.h"

#include "http/ApiError.h"
#include "storage/Storage.h"

#include <httplib.h>

#include <QDebug>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Start of the request this worker thread is handling, for the log line.
thread_local SteadyClock::time_point requestStart;
thread_local bool requestStarted = false;

constexpr size_t kDrainAfterRefusal = 64u * 1024u * 1024u;

const QString kTooLarge = QStringLiteral("El contenido enviado es demasiado grande (máximo 64 MiB).");

// Brings the request's byte ranges within a body of `size` bytes, as the
// library leaves ranges past the end to fail. False when none can be met.
bool fitRanges(httplib::Ranges& ranges, qint64 size) {
    for (auto& [first, last] : ranges) {
        if (first < 0) { // the last `last` bytes
            if (last <= 0) return false;
            if (last > size) last = size;
            first = ssize_t(size - last);
            last = ssize_t(size - 1);
        } else {
            if (first >= size) return false;
            if (last < 0 || last >= size) last = ssize_t(size - 1);
            if (last < first) return false;
        }
    }
    return true;
}

// The library applies the request's parsed ranges to whatever answer it
// writes; they are taken off every request and given back only to streamed
// bodies (see run()).
httplib::Ranges takeRanges(const httplib::Request& req) {
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    httplib::Ranges taken = std::move(ranges);
    ranges.clear();
    return taken;
}

void applyReply(const httplib::Request& req, httplib::Response& res, const Reply& reply,
                httplib::Ranges requested) {
    for (const auto& [k, v] : reply.headers)
        res.set_header(k, v);
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    if (reply.stream && reply.stream->size > 0 && reply.status == 200) ranges = std::move(requested);
    if (reply.stream && !fitRanges(ranges, reply.stream->size)) {
        ranges.clear();
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(reply.stream->size));
        const QByteArray body = json::serialize(
            json::Object{{QStringLiteral("message"),
                          QStringLiteral("El rango solicitado no está disponible en el archivo.")}});
        res.set_content(body.constData(), size_t(body.size()), "application/json; charset=utf-8");
        return;
    }
    if (reply.stream) {
        // Left unset, the library answers 200, or 206 with Content-Range
        // for a "Range" request, and asks only for the bytes it sends.
        if (reply.status != 200) res.status = reply.status;
        res.set_header("Accept-Ranges", "bytes");
        auto stream = reply.stream;
        res.set_content_provider(size_t(stream->size), reply.contentType,
                                 [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return stream->read(
                                         qint64(offset), qint64(length),
                                         [&sink](const char* data, size_t n) { return sink.write(data, n); });
                                 });
        return;
    }
    res.status = reply.status;
    res.set_content(reply.body.constData(), size_t(reply.body.size()), reply.contentType);
}

void setJsonError(httplib::Response& res, int status, const QString& message) {
    const QByteArray body = Reply::message(status, message).body;
    res.status = status;
    res.set_content(body.constData(), size_t(body.size()), "application/json; charset=utf-8");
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
    default:
        return status >= 500 ? QStringLiteral("Error interno del servidor. Inténtalo de nuevo más tarde.")
                             : QStringLiteral("No se pudo procesar la petición.");
    }
}

} // namespace

// A Server whose listening socket gets a real backlog (the library uses 5).
class BacklogServer : public httplib::Server {
public:
    bool raiseBacklog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }
};

class HttpServer::Impl {
public:
    Impl(const Router& router, Options options)
        : router(router)
        , options(options) {}

    void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        httplib::Ranges ranges = takeRanges(req);
        std::map<std::string, QString> params;
        const Router::Route* route = router.match(req.method, req.path, params);
        if (route && route->streamsBody) {
            RequestContext ctx(req, {});
            ctx.params = std::move(params);
            ctx.reader = reader;
            run(*route, ctx, res, std::move(ranges));
            return;
        }

        QByteArray body;
        if (reader) {
            // Chunked bodies carry no length up front, so count as they come.
            // Past the limit the rest is read and dropped to keep the
            // connection usable, up to a second limit's worth; beyond that
            // reading stops and the connection is given up.
            bool tooLarge = false;
            size_t seen = 0;
            const size_t max = options.maxBodyBytes;
            const bool complete = (*reader)([&](const char* data, size_t len) {
                seen += len;
                if (seen > max) {
                    if (!tooLarge) body.clear();
                    tooLarge = true;
                    return seen <= 2 * max;
                }
                body.append(data, qsizetype(len));
                return true;
            });
            // A declared length above the limit is skipped by the library
            // without calling us; it shows as an incomplete read.
            if (tooLarge || (!complete && req.get_header_value<uint64_t>("Content-Length") > max)) {
                setJsonError(res, 413, kTooLarge);
                res.set_header("Connection", "close");
                return;
            }
            if (!complete) {
                setJsonError(res, 400, QStringLiteral("No se pudo leer el cuerpo de la petición."));
                res.set_header("Connection", "close");
                return;
            }
        } else {
            body = QByteArray::fromStdString(req.body);
        }

        RequestContext ctx(req, std::move(body));
        ctx.params = std::move(params);
        if (!route) {
            setJsonError(res, 404, QStringLiteral("Recurso no encontrado."));
            return;
        }
        run(*route, ctx, res, std::move(ranges));
    }

    void run(const Router::Route& route, RequestContext& ctx, httplib::Response& res,
             httplib::Ranges ranges) {
        try {
            if (route.precheck) route.precheck(ctx);
            applyReply(ctx.raw(), res, route.handler(ctx), std::move(ranges));
        } catch (const ApiError& e) {
            setJsonError(res, e.status, e.message);
            if (e.retryAfterSeconds > 0) res.set_header("Retry-After", std::to_string(e.retryAfterSeconds));
        } catch (const json::ParseError&) {
            setJsonError(res, 400, QStringLiteral("El cuerpo de la petición no es un JSON válido."));
        } catch (const storage::StorageError& e) {
            std::fprintf(stderr, "storage error: %s\n", e.what());
            setJsonError(res, 500, defaultMessage(500));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unexpected error: %s\n", e.what());
            setJsonError(res, 500, defaultMessage(500));
        }
        // A streaming route refused before reading its body: read and drop
        // a bounded amount so that the client sees the answer, then close.
        if (route.streamsBody && !ctx.bodyRead && ctx.reader) {
            size_t dropped = 0;
            auto drop = [&dropped](const char*, size_t n) {
                dropped += n;
                return dropped <= kDrainAfterRefusal;
            };
            if (ctx.raw().is_multipart_form_data())
                (*ctx.reader)([](const httplib::MultipartFormData&) { return true; }, drop);
            else
                (*ctx.reader)(drop);
            res.set_header("Connection", "close");
        }
    }

    const Router& router;
    Options options;
    BacklogServer server;
};

HttpServer::HttpServer(const Router& router, Options options)
    : _impl(std::make_unique<Impl>(router, options)) {
    auto& s = _impl->server;
    Impl* impl = _impl.get();
    const int workers = options.workers;
    s.new_task_queue = [workers] { return new httplib::ThreadPool(size_t(workers)); };
    s.set_tcp_nodelay(true);
    s.set_keep_alive_max_count(1000);
    s.set_keep_alive_timeout(5);
    s.set_read_timeout(30, 0);
    s.set_write_timeout(30, 0);
    // Streaming routes bound their own bodies; the library's limit is the
    // largest any of them takes.
    s.set_payload_max_length(std::max(options.maxBodyBytes, options.maxStreamedBodyBytes));
    s.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});

    s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = SteadyClock::now();
        requestStarted = true;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const size_t maxBody = options.maxBodyBytes;
    s.set_expect_100_continue_handler([maxBody, impl](const httplib::Request& req, httplib::Response& res) {
        std::map<std::string, QString> params;
        const Router::Route* route = impl->router.match(req.method, req.path, params);
        if (route && route->streamsBody) {
            if (!route->precheck) return 100;
            RequestContext ctx(req, {});
            ctx.params = std::move(params);
            try {
                route->precheck(ctx);
            } catch (const ApiError& e) {
                setJsonError(res, e.status, e.message);
                res.set_header("Connection", "close");
                return e.status;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "unexpected error: %s\n", e.what());
                setJsonError(res, 500, defaultMessage(500));
                return 500;
            }
            return 100;
        }
        if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > maxBody) {
            setJsonError(res, 413, kTooLarge);
            return 413;
        }
        return 100;
    });

    auto plain = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->dispatch(req, res, nullptr);
    };
    auto withBody = [impl](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { impl->dispatch(req, res, &reader); };
    s.Get(".*", plain);
    s.Options(".*", plain);
    s.Post(".*", withBody);
    s.Put(".*", withBody);
    s.Patch(".*", withBody);
    s.Delete(".*", withBody);

    // Answers the library produces itself (malformed requests, oversized
    // bodies, unknown methods) get the same JSON shape as ours.
    s.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            setJsonError(res, res.status, defaultMessage(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        setJsonError(res, 500, defaultMessage(500));
    });

    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        // Method, path without query, status and duration; never bodies or headers.
        double ms = 0;
        if (requestStarted)
            ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - requestStart).count();
        requestStarted = false;
        std::string line;
        line.reserve(req.method.size() + req.path.size() + 32);
        // The path arrives percent-decoded: control characters are written
        // as %XX so a request cannot forge log lines.
        auto appendClean = [&line](const std::string& text) {
            static const char hex[] = "0123456789ABCDEF";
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
        appendClean(req.method);
        line += ' ';
        appendClean(req.path);
        line.append(" ").append(std::to_string(res.status)).append(" ");
        char num[32];
        const auto end = std::to_chars(num, num + sizeof num, ms, std::chars_format::fixed, 2).ptr;
        line.append(num, end).append("ms\n");
        // One write per line, so lines of concurrent requests never interleave.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    });
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) {
    auto& s = _impl->server;
    int bound = -1;
    if (port == 0)
        bound = s.bind_to_any_port(host);
    else
        bound = s.bind_to_port(host, port) ? port : -1;
    if (bound < 0) return -1;
    if (!s.raiseBacklog(1024)) return -1;
    return bound;
}

bool HttpServer::run() {
    return _impl->server.listen_after_bind();
}

void HttpServer::stop() {
    _impl->server.stop();
}
