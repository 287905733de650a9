#pragma once
// A Sentry data source name ("https://PUBLIC[:SECRET]@HOST[:PORT][/PATH]/PROJECT")
// and what the protocol derives from it: the endpoint addresses and the
// authentication header.

#include <string>
#include <string_view>

namespace tandril::diagnostics {

struct Dsn {
    std::string scheme;
    std::string public_key;
    std::string secret_key;  // empty when the name has none
    std::string host;        // with ":port" when the name gives one
    std::string path;        // between host and project, without trailing '/'
    std::string project_id;

    // Throws std::invalid_argument for a text that is not a data source name.
    static Dsn parse(std::string_view text);

    // "<scheme>://<host><path>/api/<project>/<type>/" for "store" or "envelope".
    std::string endpoint_url(std::string_view type) const;
    // "Sentry sentry_key=..., sentry_version=7, sentry_client=<client>[, sentry_secret=...]"
    std::string auth_header(std::string_view client) const;
};

}  // namespace tandril::diagnostics
