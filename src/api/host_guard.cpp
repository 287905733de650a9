#include "api/host_guard.h"

#include <string>

#include "core/log/log.h"
#include "engine/log_tag.h"
#include "tandril/build_config.h"

namespace tandril::api {

namespace {

constexpr int BAD_REQUEST = 400;
constexpr int MISDIRECTED_REQUEST = 421;
constexpr unsigned MAX_PORT = 65535;

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Nothing, or ":" and one to five decimal digits up to 65535.
bool optional_port(std::string_view rest) {
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    unsigned value = 0;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= MAX_PORT;
}

}  // namespace

bool is_local_host_header(std::string_view host) {
    // Compared as text, not parsed as a URL's authority: a parser reads
    // "evil.example@tandril.localhost" or "tandril.localhost#x" as a local
    // name, and what browsers send for a local page is exactly one of these.
    for (std::string_view name :
         {std::string_view(build::kLocalHost), std::string_view("127.0.0.1"),
          std::string_view("localhost"), std::string_view("[::1]")}) {
        if (host.size() >= name.size() && same_ignoring_case(host.substr(0, name.size()), name) &&
            optional_port(host.substr(name.size())))
            return true;
    }
    return false;
}

RequestTool host_guard_tool() {
    return RequestTool{"host_guard", HookPoint::on_start_resource, HOST_GUARD_PRIORITY,
                       [](const httplib::Request& req, httplib::Response& res) {
                           // Two Host headers: servers and proxies would not
                           // agree on which one names the target.
                           const auto hosts = header_values(req, "Host");
                           if (hosts.size() > 1) {
                               log::warn("Refused a request with {} Host headers",
                                         client_const::CTX_CLIENT, hosts.size());
                               res.status = BAD_REQUEST;
                               return true;
                           }
                           const std::string host = hosts.empty() ? "" : hosts.front();
                           if (is_local_host_header(host)) return false;
                           log::warn("Refused a request for host {!r}", client_const::CTX_CLIENT,
                                     host);
                           res.status = MISDIRECTED_REQUEST;
                           return true;
                       }};
}

}  // namespace tandril::api
