#include "api/origin_check.h"

#include <optional>
#include <string>

#include "api/body_rules.h"
#include "api/cors.h"
#include "core/log/format_value.h"
#include "core/log/log.h"
#include "engine/log_tag.h"

namespace tandril::api {

namespace {

constexpr int FORBIDDEN = 403;
constexpr unsigned MAX_PORT = 65535;

bool lower_alpha(char c) {
    return c >= 'a' && c <= 'z';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The port browsers leave out for `scheme`, or 0.
unsigned default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    return 0;
}

// A host as the URL standard serializes it for a special scheme: a
// lower-case domain (after IDNA, so ASCII) or an IPv4 address, or an IPv6
// address in brackets with lower-case hexadecimal digits.
bool serialized_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 4 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!(digit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
        return true;
    }
    for (char c : host)
        if (!(lower_alpha(c) || digit(c) || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

}  // namespace

bool is_serialized_origin(std::string_view origin) {
    const size_t separator = origin.find("://");
    if (separator == std::string_view::npos || separator == 0) return false;
    const std::string_view scheme = origin.substr(0, separator);
    if (!lower_alpha(scheme.front())) return false;
    for (char c : scheme)
        if (!(lower_alpha(c) || digit(c) || c == '+' || c == '-' || c == '.')) return false;
    std::string_view rest = origin.substr(separator + 3);
    // The port follows the last colon, unless that colon is inside an IPv6
    // address's brackets.
    std::string_view host = rest;
    std::string_view port;
    if (const size_t colon = rest.rfind(':');
        colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty() || port.size() > 5 || (port.size() > 1 && port.front() == '0'))
            return false;
        unsigned value = 0;
        for (char c : port) {
            if (!digit(c)) return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > MAX_PORT || value == default_port(scheme)) return false;
    }
    return serialized_host(host);
}

RequestTool cors_tool(DomainCheck check) {
    auto rule = std::make_shared<Rule>(origin_rule(std::move(check)));
    return RequestTool{"cors", HookPoint::on_start_resource, CORS_PRIORITY,
                       [rule](const httplib::Request& req, httplib::Response& res) {
                           const bool preflight = cors_preflight(req, res);
                           const auto origins = header_values(req, "Origin");
                           const std::string origin = origins.empty() ? "" : origins.front();
                           if (origins.size() < 2 && origin.empty()) return preflight;
                           // The answer depends on the Origin header: caches must not mix them.
                           res.set_header("Vary", "Origin");
                           std::optional<std::string> refusal;
                           if (origins.size() > 1) {
                               refusal = "Should be a single Origin header";
                           } else if (!is_serialized_origin(origin)) {
                               refusal = "Should be an origin as browsers send it";
                           } else {
                               try {
                                   rule->check(Json(origin), CheckContext{origin});
                               } catch (const ValidationError& e) {
                                   refusal = e.what();
                               }
                           }
                           if (!refusal) {
                               res.set_header("Access-Control-Allow-Origin", origin);
                               return preflight;
                           }
                           log::error("Origin validation failed. {}", client_const::CTX_CLIENT,
                                      FormatValue(*refusal).repr());
                           if (preflight) return true;
                           res.status = FORBIDDEN;
                           return true;
                       }};
}

}  // namespace tandril::api
