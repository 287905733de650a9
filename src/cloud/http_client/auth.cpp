#include "cloud/http_client/auth.h"

#include <algorithm>

#include "cloud/http_client/exceptions.h"

namespace tandril::http {

namespace {

// The token becomes part of one header line. A CR or LF would end that line
// and start headers of the token's choosing; a NUL would cut it short inside
// libcurl. No real token holds any control character, so all are refused.
bool fits_in_header(const std::string& token) {
    return std::none_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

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
    auto current = token();
    if (!current) return;
    if (!fits_in_header(*current)) {
        // The message never quotes the token: it is a secret, and this line
        // reaches the error log.
        throw HTTPClientError("The access token holds a control character; request not sent");
    }
    headers.set("Authorization", header_value(*current));
}

std::string OAuth2::header_value(const std::string& token) const {
    return "OAUTH oauth_token=" + token + ",oauth_version=2.0";
}

std::string Bearer::header_value(const std::string& token) const {
    return "Bearer " + token;
}

}  // namespace tandril::http
