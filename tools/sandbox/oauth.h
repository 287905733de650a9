#pragma once
// OAuth access tokens that the sandbox issues, checks on every file-server
// call and can revoke at run time.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http_types.h"

namespace tandril::sandbox {

struct TokenInfo {
    std::string token;
    std::string user;
    std::string device_id;
    std::string issued;  // RFC 3339
};

class TokenRegistry {
  public:
    TokenInfo issue(const std::string& user, const std::string& device_id);
    // Adds a token chosen by the caller (command-line seeding, tests).
    void add(const std::string& user, const std::string& token);
    bool revoke(const std::string& token);
    std::optional<TokenInfo> find(const std::string& token) const;
    nlohmann::json list() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, TokenInfo> tokens_;
};

// The token of an "Authorization" header: "OAUTH oauth_token=T,oauth_version=2.0"
// (what the agent sends) or "Bearer T".
std::optional<std::string> token_from_header(const std::string& value);

// The caller's token info; throws HttpError 401 when the request carries no
// token or one that is unknown or revoked.
TokenInfo require_token(const TokenRegistry& tokens, const Request& request);

}  // namespace tandril::sandbox
