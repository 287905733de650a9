#include "router.h"

#include "util.h"

namespace tandril::sandbox {

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
    routes_.push_back({method, pattern, std::regex(pattern), std::move(handler)});
}

void Router::dispatch(Request& request, Response& response) const {
    const bool head = request.method == "HEAD";
    std::string allow;
    for (const auto& route : routes_) {
        std::smatch match;
        if (!std::regex_match(request.path, match, route.regex)) continue;
        if (route.method != request.method && !(head && route.method == "GET")) {
            if (allow.find(route.method) == std::string::npos)
                allow += (allow.empty() ? "" : ", ") + route.method;
            continue;
        }
        request.captures.clear();
        for (size_t i = 1; i < match.size(); ++i) request.captures.push_back(match[i].str());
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
