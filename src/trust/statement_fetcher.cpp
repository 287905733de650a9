#include "trust/statement_fetcher.h"

#include "cloud/http_client/exceptions.h"
#include "cloud/identity.h"
#include "core/log/log.h"
#include "core/log/log_tag.h"
#include "trust/signature_const.h"
#include "trust/url_host.h"

namespace tandril::trust {

namespace {

using client_const::CTX_UTIL;

// The members of a 200 answer; nothing (logged) when they cannot be read.
std::optional<FetchedStatement> read_statement(const Json& body, const std::string& origin) {
    if (body.is_object()) {
        const auto signature = body.find("signature");
        const auto subject = body.find("subject");
        if (signature != body.end() && subject != body.end() && signature->is_string()) {
            return FetchedStatement{signature->get<std::string>(), *subject};
        }
    }
    log::warn("Invalid domain signature value for {!r}", CTX_UTIL, origin);
    return std::nullopt;
}

}  // namespace

std::string default_statement_root(const std::string& host) {
    return "https://" + host;
}

StatementFetcher::StatementFetcher(http::TransportSettings transport, StatementRoot root,
                                   long deadline)
    // Any web page can name any origin, so the request is bounded as a
    // whole: a host that stays silent or sends a byte a second gives up the
    // single check worker after the deadline, not never.
    : client_(std::move(transport), nullptr, http::RequestTimeout{deadline, deadline, deadline}),
      root_(root ? std::move(root) : StatementRoot(default_statement_root)),
      deadline_(deadline) {}

std::optional<FetchedStatement> StatementFetcher::fetch_signatures(const std::string& origin,
                                                                   bool* timed_out) {
    if (timed_out) *timed_out = false;
    const std::string host = url_host_name(origin).value_or("");
    const std::string url = root_(host) + DOMAIN_SIGNATURE_PATH +
                            "?revision=" + std::to_string(BROLDA_PUBLIC_KEY_REVISION);
    std::optional<FetchedStatement> statement;
    if (host.empty()) {
        log::warn("Cannot fetch domain signature from {!r}: {}", CTX_UTIL, url,
                  "the origin names no host");
    } else {
        try {
            http::Headers headers{{"User-Agent", cloud::get_user_agent_string()},
                                  {"Connection", "Close"},
                                  {"Accept", "application/json"}};
            http::RequestOptions options;
            options.timeout = deadline_;
            options.use_auth = false;
            // Counted after decompression: a gzip body that inflates without
            // end stops here, in memory.
            options.max_body = STATEMENT_MAX_BYTES;
            auto response = client_.get(url, headers, options);
            const Json body = response->json();
            if (response->status_code == 200) statement = read_statement(body, origin);
        } catch (const http::Timeout& e) {
            if (timed_out) *timed_out = true;
            log::warn("Cannot fetch domain signature from {!r}: {}", CTX_UTIL, url, e.what());
        } catch (const http::RequestException& e) {
            log::warn("Cannot fetch domain signature from {!r}: {}", CTX_UTIL, url, e.what());
        }
    }
    if (!statement) log::warn("Invalid domain signature response", CTX_UTIL);
    return statement;
}

}  // namespace tandril::trust
