#pragma once

#include "http/RequestContext.h"

#include <functional>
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

    struct Route {
        std::string method;
        std::vector<std::string> segments; // "{name}" marks a parameter
        Handler handler;
        bool streamsBody = false; // the handler reads the body itself through RequestContext::reader
        Precheck precheck;
    };

    void add(const std::string& method, const std::string& pattern, Handler handler);
    // A route whose handler streams the body (uploads); `precheck` runs first.
    void addStreaming(const std::string& method, const std::string& pattern, Handler handler,
                      Precheck precheck);

    // The route for the request, filling path parameters; nullptr when none.
    const Route* match(const std::string& method, const std::string& path,
                       std::map<std::string, QString>& params) const;

private:
    std::vector<Route> _routes;
};
