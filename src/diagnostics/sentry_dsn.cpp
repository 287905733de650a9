#include "diagnostics/sentry_dsn.h"

#include <cctype>
#include <stdexcept>

namespace tandril::diagnostics {

namespace {
[[noreturn]] void bad(std::string_view text, const char* why) {
    throw std::invalid_argument("invalid data source name (" + std::string(why) +
                                "): " + std::string(text));
}
}  // namespace

Dsn Dsn::parse(std::string_view text) {
    Dsn dsn;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) bad(text, "no scheme");
    dsn.scheme = std::string(text.substr(0, scheme_end));
    std::string_view rest = text.substr(scheme_end + 3);
    const auto at = rest.find('@');
    if (at == std::string_view::npos) bad(text, "no key");
    std::string_view keys = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const auto colon = keys.find(':');
    dsn.public_key = std::string(keys.substr(0, colon));
    if (colon != std::string_view::npos) dsn.secret_key = std::string(keys.substr(colon + 1));
    if (dsn.public_key.empty()) bad(text, "empty key");
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) bad(text, "no host or project");
    dsn.host = std::string(rest.substr(0, slash));
    std::string_view path = rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto last = path.rfind('/');
    dsn.project_id = std::string(path.substr(last + 1));
    dsn.path = std::string(path.substr(0, last));
    if (dsn.project_id.empty()) bad(text, "no project");
    for (char c : dsn.project_id) {
        if (!std::isdigit(static_cast<unsigned char>(c))) bad(text, "project is not a number");
    }
    return dsn;
}

std::string Dsn::endpoint_url(std::string_view type) const {
    return scheme + "://" + host + path + "/api/" + project_id + "/" + std::string(type) + "/";
}

std::string Dsn::auth_header(std::string_view client) const {
    std::string out = "Sentry sentry_key=" + public_key +
                      ", sentry_version=7, sentry_client=" + std::string(client);
    if (!secret_key.empty()) out += ", sentry_secret=" + secret_key;
    return out;
}

}  // namespace tandril::diagnostics
