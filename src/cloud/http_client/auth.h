#pragma once
// Authorisation sources: each request asks its source for the current token
// and, when there is one, adds the "Authorization" header. The token is
// fetched anew for every request so that a token stored by another thread
// counts from the next call on.

#include <functional>
#include <optional>
#include <string>

#include "cloud/http_client/headers.h"

namespace tandril::http {

class AuthBase {
  public:
    virtual ~AuthBase() = default;
    // Adds the source's header to `headers` (at the end) when it has a token.
    // Throws HTTPClientError, before anything is sent, for a token that
    // cannot be one header value (it holds a control character).
    virtual void apply(Headers& headers) const = 0;
};

// "Authorization: OAUTH oauth_token=<token>,oauth_version=2.0"
class OAuth2 : public AuthBase {
  public:
    using TokenSource = std::function<std::optional<std::string>()>;
    explicit OAuth2(std::string token);
    explicit OAuth2(TokenSource source);

    // The current token; nothing when the source has none (or an empty one).
    std::optional<std::string> token() const;
    void apply(Headers& headers) const override;

  protected:
    virtual std::string header_value(const std::string& token) const;

  private:
    TokenSource source_;
};

// "Authorization: Bearer <token>"
class Bearer : public OAuth2 {
  public:
    using OAuth2::OAuth2;

  protected:
    std::string header_value(const std::string& token) const override;
};

}  // namespace tandril::http
