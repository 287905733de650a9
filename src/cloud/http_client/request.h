#pragma once
// One outgoing request as the client built it.

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/http_client/headers.h"
#include "core/text/json_text.h"

namespace tandril::http {

// Cookie name and value pairs. The joined text keeps this order; on the
// wire libcurl's cookie engine orders them by its own rule (longest name
// first), which servers do not rely on.
using Cookies = std::vector<std::pair<std::string, std::string>>;

// A seekable byte stream sent as the body; its length is measured and
// announced before the transfer, and it is read piece by piece, never whole.
struct StreamBody {
    std::shared_ptr<std::istream> stream;
};

// The body of a POST: none; a JSON value (sent as its text with ", " and
// ": " separators, non-ASCII as \u escapes); a text that is a JSON document
// (sent unchanged); a stream.
using Body = std::variant<std::monostate, Json, std::string, StreamBody>;

class Request {
  public:
    // Throws std::invalid_argument (a programming error, before any traffic)
    // for a text body that does not parse as JSON or that parses to an empty
    // or false value (empty object, array or string, 0, false, null).
    Request(std::string http_method, Body data, Headers headers, std::optional<Cookies> cookies,
            bool stream, std::optional<long> timeout, bool use_auth = true);

    const std::string& http_method() const { return http_method_; }
    const Body& data() const { return data_; }
    Headers& headers() { return headers_; }
    const Headers& headers() const { return headers_; }
    const std::optional<Cookies>& cookie_pairs() const { return cookie_pairs_; }
    // "name=value; name2=value2", or nothing without cookies.
    const std::optional<std::string>& cookies() const { return cookies_; }
    bool stream() const { return stream_; }
    const std::optional<long>& timeout() const { return timeout_; }
    bool use_auth() const { return use_auth_; }

    // Lets go of a stream body once its transfer has ended. The request
    // outlives the transfer (the client keeps its last one, responses and
    // exceptions carry theirs), and a stream held that long keeps the
    // caller's file open: disk space of a deleted folder stays in use, and
    // on Windows the file counts as open by someone. Afterwards the body is
    // a StreamBody without a stream.
    void release_stream();

  private:
    std::string http_method_;
    Body data_;
    Headers headers_;
    std::optional<Cookies> cookie_pairs_;
    std::optional<std::string> cookies_;
    bool stream_ = false;
    std::optional<long> timeout_;
    bool use_auth_ = true;
};

// The names of the cookies only, for log lines: values are secrets.
std::string cookie_names(const std::optional<Cookies>& cookies);

}  // namespace tandril::http
