#include "api/host_guard.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/log.h"
#include "core/log_contexts.h"
#include "tandril/build_config.h"

namespace tandril::api {

namespace {
constexpr int MISDIRECTED_REQUEST = 421;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}
}  // namespace

bool is_local_host_header(std::string_view host) {
    std::string name = lower(host);
    // Drop ":port" (after the closing bracket for [::1]).
    const auto colon = name.rfind(':');
    const auto bracket = name.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = name.substr(colon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            return false;
        name.resize(colon);
    }
    return name == lower(build::kLocalHost) || name == "127.0.0.1" || name == "localhost" ||
           name == "[::1]";
}

RequestTool host_guard_tool() {
    return RequestTool{"host_guard", HookPoint::on_start_resource, HOST_GUARD_PRIORITY,
                       [](const httplib::Request& req, httplib::Response& res) {
                           const std::string host = req.get_header_value("Host");
                           if (is_local_host_header(host)) return false;
                           log::warn("Refused a request for host {!r}", client_const::CTX_CLIENT,
                                     host);
                           res.status = MISDIRECTED_REQUEST;
                           return true;
                       }};
}

}  // namespace tandril::api
