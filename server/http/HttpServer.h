#pragma once

#include "http/Router.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

// The HTTP/1.1 transport: event-driven I/O on a few threads (Boost.Beast on
// Asio), handlers on a bounded worker pool, streamed bodies (uploads and
// downloads) on a second bounded pool, so that connections waiting for
// bytes hold no thread. Every limit below closes or refuses what a hostile
// or broken client could use to tie the server up.
class HttpServer {
public:
    struct Options {
        int ioThreads = 2;
        int workers = 48;         // handlers (SQL, password hashing)
        int transferThreads = 32; // streamed uploads and downloads
        // Largest buffered body, for the routes that declare a large limit
        // (Router::kLargeBody); other routes have their own, smaller one.
        size_t maxBodyBytes = 64u * 1024u * 1024u;
        // All buffered bodies held at once; a request past it is answered 503
        // with Retry-After before its body is read.
        size_t bodyBudgetBytes = 256u * 1024u * 1024u;
        int busyRetryAfterSeconds = 2;
        // Largest body a streaming route accepts (presigned uploads).
        size_t maxStreamedBodyBytes = (1024u + 64u) * 1024u * 1024u;
        size_t maxHeadBytes = 16u * 1024u;            // request line and headers: 431 beyond
        size_t maxHeaderFields = 100;                 // 431 beyond
        size_t maxRequestLineBytes = 8u * 1024u;      // 414 beyond
        std::chrono::milliseconds headTimeout{10000}; // from the request's first byte
        std::chrono::milliseconds bodyTimeout{10000}; // longest wait for more body bytes
        std::chrono::milliseconds idleTimeout{5000};  // between requests on a kept-alive connection
        std::chrono::milliseconds writeTimeout{30000};
        size_t maxConnectionsPerAddress = 256;
        size_t maxConnections = 10000; // also kept below the process's open-file limit
        size_t maxRanges = 8;          // per request, 416 beyond
    };

    HttpServer(const Router& router, Options options);
    ~HttpServer();

    // Binds and listens; port 0 picks a free port. Returns the bound port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); requests in flight are finished before it returns.
    bool run();
    // Stops accepting, closes idle connections and lets run() return once
    // the requests in flight are answered. Safe from any thread.
    void stop();

    class Impl; // the connections' view of the server

private:
    std::shared_ptr<Impl> _impl;
};
