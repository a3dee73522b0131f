/*
 * Finds the route for a request by comparing path segments with registered templates. Templates
 * and request paths go through the same split(), and the first route that fits wins. match()
 * returns a pointer into the route vector, which a later add may move, so registration has to be
 * finished before requests are matched.
 */
#include "http/Router.h"

#include <stdexcept>

namespace {
// "/api/user" gives "api", "user"; "/" gives one empty segment. The views point into `path`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') i = 1;
    while (i <= path.size()) {
        const size_t j = path.find('/', i);
        const size_t end = j == std::string_view::npos ? path.size() : j;
        out.push_back(path.substr(i, end - i));
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    return out;
}
} // namespace

void Router::add(const std::string& method, const std::string& pattern, Body body, Handler handler) {
    if (body.limit > kUncheckedBodyMax && !body.precheck)
        throw std::logic_error("a route taking large bodies must check its caller first: " + pattern);
    Route r;
    r.method = method;
    for (auto s : split(pattern))
        r.segments.emplace_back(s);
    r.handler = std::move(handler);
    r.bodyLimit = body.limit;
    r.precheck = std::move(body.precheck);
    _routes.push_back(std::move(r));
}

void Router::addStreaming(const std::string& method, const std::string& pattern, Handler handler,
                          Precheck precheck) {
    // The default Body passes add()'s size check; the streaming flag and precheck are then set on
    // the route just appended.
    add(method, pattern, std::move(handler));
    _routes.back().streamsBody = true;
    _routes.back().precheck = std::move(precheck);
}

const Router::Route* Router::match(const std::string& method, const std::string& path,
                                   std::map<std::string, QString>& params) const {
    std::string_view p = path;
    if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto parts = split(p);
    for (const Route& r : _routes) {
        // HEAD also fits GET routes, so a separate HEAD route must be added earlier to win.
        const bool methodMatches = r.method == method || (method == "HEAD" && r.method == "GET");
        if (!methodMatches || r.segments.size() != parts.size()) continue;
        bool ok = true;
        std::map<std::string, QString> found;
        for (size_t i = 0; i < parts.size() && ok; ++i) {
            const std::string& seg = r.segments[i];
            if (seg.size() > 2 && seg.front() == '{' && seg.back() == '}') {
                if (parts[i].empty())
                    ok = false;
                else
                    found[seg.substr(1, seg.size() - 2)] =
                        QString::fromUtf8(parts[i].data(), qsizetype(parts[i].size()));
            } else if (seg != parts[i]) {
                ok = false;
            }
        }
        if (ok) {
            // Assigned on a full match only, so failed candidates leave nothing behind in the
            // caller's map.
            params = std::move(found);
            return &r;
        }
    }
    return nullptr;
}
