#pragma once

#include "http/RequestContext.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// Method + path templates such as "/api/user/{id}/role". Routes are tried in
// the order they were added, so literal paths go before templated ones.
class Router {
public:
    using Handler = std::function<Reply(RequestContext&)>;
    // Looks at a request's line and headers before its body is read (also to
    // answer "Expect: 100-continue"); throws ApiError to refuse it.
    using Precheck = std::function<void(const RequestContext&)>;

    // What a route reads before its handler runs. Bodies are held in memory
    // whole, so every route reads only what its requests need: the default
    // fits sign-in, registration, password resets and the small edits; a
    // route that takes large documents checks the caller (the precheck)
    // before a byte of the body is read, so that nobody without a session
    // can make the server hold megabytes.
    struct Body {
        size_t limit = kSmallBody;
        Precheck precheck;
    };
    static constexpr size_t kSmallBody = 16u * 1024u;
    // The transport's largest buffered body (HttpServer::Options::maxBodyBytes).
    static constexpr size_t kLargeBody = std::numeric_limits<size_t>::max();
    // Above this a route must declare a precheck.
    static constexpr size_t kUncheckedBodyMax = 1024u * 1024u;
    static Body largeBody(Precheck precheck) { return Body{kLargeBody, std::move(precheck)}; }

    struct Route {
        std::string method;
        std::vector<std::string> segments; // "{name}" marks a parameter
        Handler handler;
        bool streamsBody = false;      // the handler reads the body itself through RequestContext::reader
        size_t bodyLimit = kSmallBody; // buffered routes
        Precheck precheck;
    };

    void add(const std::string& method, const std::string& pattern, Handler handler) {
        add(method, pattern, Body{}, std::move(handler));
    }
    // Throws std::logic_error for a body limit above kUncheckedBodyMax
    // without a precheck.
    void add(const std::string& method, const std::string& pattern, Body body, Handler handler);
    // A route whose handler streams the body (uploads); `precheck` runs first.
    void addStreaming(const std::string& method, const std::string& pattern, Handler handler,
                      Precheck precheck);

    // The route for the request, filling path parameters; nullptr when none.
    const Route* match(const std::string& method, const std::string& path,
                       std::map<std::string, QString>& params) const;

private:
    std::vector<Route> _routes;
};
