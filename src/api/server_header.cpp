#include "api/server_header.h"

#include "core/config/version.h"

namespace tandril::api {

namespace {

// The product name the header starts with.
constexpr const char* kProductName = "BroldaTandril";

}  // namespace

std::string server_header_value() {
    return std::string(kProductName) + "/" + meta::get_version_display();
}

void set_server_header(const httplib::Request&, httplib::Response& res) {
    // Headers is a multimap: erase first so the answer carries one Server.
    res.headers.erase("Server");
    res.set_header("Server", server_header_value());
}

RequestTool server_header_tool() {
    return RequestTool{"server_header", HookPoint::before_finalize, 50,
                       [](const httplib::Request& req, httplib::Response& res) {
                           set_server_header(req, res);
                           return false;
                       }};
}

}  // namespace tandril::api
