#include "cloud/http_client/auth.h"

namespace tandril::http {

OAuth2::OAuth2(std::string token)
    : source_([token = std::move(token)]() -> std::optional<std::string> { return token; }) {}

OAuth2::OAuth2(TokenSource source) : source_(std::move(source)) {}

std::optional<std::string> OAuth2::token() const {
    if (!source_) return std::nullopt;
    auto token = source_();
    if (!token || token->empty()) return std::nullopt;
    return token;
}

void OAuth2::apply(Headers& headers) const {
    if (auto current = token()) headers.set("Authorization", header_value(*current));
}

std::string OAuth2::header_value(const std::string& token) const {
    return "OAUTH oauth_token=" + token + ",oauth_version=2.0";
}

std::string Bearer::header_value(const std::string& token) const {
    return "Bearer " + token;
}

}  // namespace tandril::http
