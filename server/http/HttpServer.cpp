#include "http/HttpServer.h"

#include "http/ApiError.h"
#include "storage/Storage.h"

#include <httplib.h>

#include <QDebug>
#include <charconv>
#include <chrono>
#include <unistd.h>
#include <cstdio>
#include <sys/socket.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Start of the request this worker thread is handling, for the log line.
thread_local SteadyClock::time_point requestStart;
thread_local bool requestStarted = false;

const QString kTooLarge = QStringLiteral("El contenido enviado es demasiado grande (máximo 64 MiB).");

void applyReply(httplib::Response& res, const Reply& reply)
{
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers)
        res.set_header(k, v);
    res.set_content(reply.body.constData(), size_t(reply.body.size()), reply.contentType);
}

void setJsonError(httplib::Response& res, int status, const QString& message)
{
    applyReply(res, Reply::message(status, message));
}

QString defaultMessage(int status)
{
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
    Impl(const Router& router, Options options) : router(router), options(options) {}

    void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
    {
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
                    if (!tooLarge)
                        body.clear();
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
        const Router::Handler* handler = router.match(req.method, req.path, ctx.params);
        if (!handler) {
            setJsonError(res, 404, QStringLiteral("Recurso no encontrado."));
            return;
        }
        try {
            applyReply(res, (*handler)(ctx));
        } catch (const ApiError& e) {
            setJsonError(res, e.status, e.message);
            if (e.retryAfterSeconds > 0)
                res.set_header("Retry-After", std::to_string(e.retryAfterSeconds));
        } catch (const json::ParseError&) {
            setJsonError(res, 400, QStringLiteral("El cuerpo de la petición no es un JSON válido."));
        } catch (const storage::StorageError& e) {
            std::fprintf(stderr, "storage error: %s\n", e.what());
            setJsonError(res, 500, defaultMessage(500));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unexpected error: %s\n", e.what());
            setJsonError(res, 500, defaultMessage(500));
        }
    }

    const Router& router;
    Options options;
    BacklogServer server;
};

HttpServer::HttpServer(const Router& router, Options options) : _impl(std::make_unique<Impl>(router, options))
{
    auto& s = _impl->server;
    Impl* impl = _impl.get();
    const int workers = options.workers;
    s.new_task_queue = [workers] { return new httplib::ThreadPool(size_t(workers)); };
    s.set_tcp_nodelay(true);
    s.set_keep_alive_max_count(1000);
    s.set_keep_alive_timeout(5);
    s.set_read_timeout(30, 0);
    s.set_write_timeout(30, 0);
    s.set_payload_max_length(options.maxBodyBytes);
    s.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});

    s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = SteadyClock::now();
        requestStarted = true;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const size_t maxBody = options.maxBodyBytes;
    s.set_expect_100_continue_handler([maxBody](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > maxBody) {
            setJsonError(res, 413, kTooLarge);
            return 413;
        }
        return 100;
    });

    auto plain = [impl](const httplib::Request& req, httplib::Response& res) { impl->dispatch(req, res, nullptr); };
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
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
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

int HttpServer::bind(const std::string& host, int port)
{
    auto& s = _impl->server;
    int bound = -1;
    if (port == 0)
        bound = s.bind_to_any_port(host);
    else
        bound = s.bind_to_port(host, port) ? port : -1;
    if (bound < 0)
        return -1;
    if (!s.raiseBacklog(1024))
        return -1;
    return bound;
}

bool HttpServer::run()
{
    return _impl->server.listen_after_bind();
}

void HttpServer::stop()
{
    _impl->server.stop();
}
