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

    void add(const std::string& method, const std::string& pattern, Handler handler);

    // The handler for the request, filling path parameters; nullptr when none.
    const Handler* match(const std::string& method, const std::string& path,
                         std::map<std::string, QString>& params) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments; // "{name}" marks a parameter
        Handler handler;
    };
    std::vector<Route> _routes;
};
