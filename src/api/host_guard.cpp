#include "api/host_guard.h"

#include <string>

#include "core/log.h"
#include "core/log_contexts.h"
#include "tandril/build_config.h"
#include "trust/url_host.h"

namespace tandril::api {

namespace {
constexpr int MISDIRECTED_REQUEST = 421;
}  // namespace

bool is_local_host_header(std::string_view host) {
    // The header is an authority: the same parse as a URL's host, so case,
    // port and IPv6 brackets are read one way in the whole agent.
    const auto name = trust::url_host_name("https://" + std::string(host));
    if (!name) return false;
    return *name == trust::url_host_name(std::string("https://") + build::kLocalHost) ||
           *name == "127.0.0.1" || *name == "localhost" || *name == "::1";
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
