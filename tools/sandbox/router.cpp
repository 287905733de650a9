/*
 * Finds the handler for a request by trying the routes in the order they were added; the first one
 * that fits both path and method wins. match_pattern tests one pattern and collects the
 * placeholder values, which dispatch hands over in the request before it calls the handler.
 * Failures leave as HttpError.
 */
#include "router.h"

#include <cctype>

#include "util.h"

namespace tandril::sandbox {

// Walks pattern and path once, without backtracking. "/files/{seg}{rest}" on "/files/ab/c/d"
// captures "ab" and "/c/d".
bool match_pattern(const std::string& pattern, const std::string& path,
                   std::vector<std::string>& captures) {
    captures.clear();
    size_t p = 0, s = 0;
    while (p < pattern.size()) {
        if (pattern.compare(p, 6, "{rest}") == 0) {
            if (s >= path.size() || path[s] != '/' || path.size() - s < 2) return false;
            captures.push_back(path.substr(s));
            s = path.size();
            p += 6;
        } else if (pattern.compare(p, 5, "{seg}") == 0 || pattern.compare(p, 5, "{num}") == 0) {
            // The two placeholders have equal length and differ first in this letter.
            const bool digits = pattern[p + 1] == 'n';
            size_t end = s;
            while (end < path.size() && path[end] != '/' &&
                   (!digits || std::isdigit(static_cast<unsigned char>(path[end]))))
                ++end;
            if (end == s) return false;
            captures.push_back(path.substr(s, end - s));
            s = end;
            p += 5;
        } else {
            if (s >= path.size() || path[s] != pattern[p]) return false;
            ++s;
            ++p;
        }
    }
    // Leftover path bytes mean no match, so "/a/" does not fit the pattern "/a".
    return s == path.size();
}

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
    routes_.push_back({method, pattern, std::move(handler)});
}

void Router::dispatch(Request& request, Response& response) const {
    const bool head = request.method == "HEAD";
    std::string allow;
    std::vector<std::string> captures;
    for (const auto& route : routes_) {
        if (!match_pattern(route.pattern, request.path, captures)) continue;
        if (route.method != request.method && !(head && route.method == "GET")) {
            // Another route may share the path under a different method, so the search goes on and
            // this method is noted for the 405 answer.
            if (allow.find(route.method) == std::string::npos)
                allow += (allow.empty() ? "" : ", ") + route.method;
            continue;
        }
        request.captures = captures;
        route.handler(request, response);
        response.head_only = head;
        return;
    }
    if (!allow.empty()) {
        response.set_header("Allow", allow);
        throw HttpError(405, "method not allowed");
    }
    throw HttpError(404, "no such endpoint");
}

}  // namespace tandril::sandbox
