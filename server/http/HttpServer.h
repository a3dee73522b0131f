#pragma once

#include "http/Router.h"

#include <memory>
#include <string>

namespace httplib {
class Server;
}

// cpp-httplib set up for this service: a large worker pool, keep-alive,
// TCP_NODELAY, a deep listen backlog, read/write time limits, bounded
// bodies (also chunked ones), JSON errors and one log line per request.
class HttpServer {
public:
    struct Options {
        int workers = 48;
        size_t maxBodyBytes = 64u * 1024u * 1024u;
        // Largest body a streaming route accepts (presigned uploads).
        size_t maxStreamedBodyBytes = (1024u + 64u) * 1024u * 1024u;
    };

    HttpServer(const Router& router, Options options);
    ~HttpServer();

    // Binds and listens; port 0 picks a free port. Returns the bound port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); requests in flight are finished before it returns.
    bool run();
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};
