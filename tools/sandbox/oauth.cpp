/*
 * Keeps access tokens in a mutex-guarded map keyed by the token text, and resolves a request's
 * Authorization header to one of them. require_token() takes the header, extracts the token with
 * token_from_header() and looks it up with find(); a failure at any of these steps becomes a 401.
 * Tokens have no expiry here: an entry stays until revoke() erases it or the registry goes away.
 */
#include "oauth.h"

#include <chrono>

#include "util.h"

namespace tandril::sandbox {

TokenInfo TokenRegistry::issue(const std::string& user, const std::string& device_id) {
    TokenInfo info{random_hex(20), user, device_id, iso_time(std::chrono::system_clock::now())};
    std::lock_guard lock(mutex_);
    tokens_[info.token] = info;
    return info;
}

void TokenRegistry::add(const std::string& user, const std::string& token) {
    std::lock_guard lock(mutex_);
    // An existing entry for the same token is replaced, including its user and issue time.
    tokens_[token] = {token, user, "", iso_time(std::chrono::system_clock::now())};
}

bool TokenRegistry::revoke(const std::string& token) {
    std::lock_guard lock(mutex_);
    return tokens_.erase(token) > 0;
}

std::optional<TokenInfo> TokenRegistry::find(const std::string& token) const {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return std::nullopt;
    // Returned as a copy, so the caller can go on using it after the lock is released or the token
    // is revoked.
    return it->second;
}

nlohmann::json TokenRegistry::list() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [token, info] : tokens_) {
        out.push_back({{"access_token", token},
                       {"user", info.user},
                       {"device_id", info.device_id},
                       {"issued", info.issued}});
    }
    return out;
}

std::optional<std::string> token_from_header(const std::string& value) {
    std::string text = trim(value);
    size_t space = text.find(' ');
    if (space == std::string::npos) return std::nullopt;
    std::string scheme = text.substr(0, space);
    std::string rest = trim(text.substr(space + 1));
    if (iequals(scheme, "Bearer")) return rest.empty() ? std::nullopt : std::optional(rest);
    if (!iequals(scheme, "OAUTH")) return std::nullopt;
    // Comma-separated name=value pairs; only oauth_token matters.
    size_t pos = 0;
    // For oauth_version=2.0,oauth_token="T" the first part is skipped, pos moves to 18 and the
    // second part yields T. After a trailing comma pos equals the size, which substr() still
    // accepts and answers with an empty part.
    while (pos <= rest.size()) {
        size_t comma = rest.find(',', pos);
        // Without a further comma the length is huge, and substr() cuts it to the end of the text.
        std::string part = trim(rest.substr(pos, comma - pos));
        if (part.rfind("oauth_token=", 0) == 0) {
            // 12 is the length of "oauth_token=". Quotes are removed only as a pair, so a lone
            // quote stays in the token.
            std::string token = part.substr(12);
            if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
                token = token.substr(1, token.size() - 2);
            // The first oauth_token decides: if it is empty, later pairs are not tried.
            return token.empty() ? std::nullopt : std::optional(token);
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return std::nullopt;
}

TokenInfo require_token(const TokenRegistry& tokens, const Request& request) {
    auto header = request.header("Authorization");
    if (!header) throw HttpError(401, "missing access token");
    auto token = token_from_header(*header);
    if (!token) throw HttpError(401, "malformed Authorization header");
    auto info = tokens.find(*token);
    // Revoking erases the entry, so a revoked token looks the same here as one that never existed.
    if (!info) throw HttpError(401, "invalid or revoked access token");
    return *info;
}

}  // namespace tandril::sandbox
