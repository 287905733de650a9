/*
 * Checks a request's body and joins its cookies at construction, so bad input throws before a
 * Request exists. The stream of a body can be dropped later, while the rest of the request stays
 * readable. Cookie names can be listed for logs apart from their values.
 */
#include "cloud/http_client/request.h"

#include <stdexcept>

#include "core/log/format_value.h"

namespace tandril::http {

namespace {

bool is_falsy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::object:
        case Json::value_t::array:
        case Json::value_t::string:
            // empty() is false for a JSON string of any length, hence the separate look at the
            // text itself.
            return value.empty() ||
                   (value.is_string() && value.get_ref<const std::string&>().empty());
        case Json::value_t::boolean:
            return !value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            // An unsigned value beyond the signed range changes sign here but cannot become 0, so
            // the comparison still holds.
            return value.get<std::int64_t>() == 0;
        case Json::value_t::number_float:
            return value.get<double>() == 0.0;
        default:
            return false;
    }
}

void check_text_body(const std::string& text) {
    // The last argument makes a parse error come back as a discarded value instead of the
    // library's own exception.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        throw std::invalid_argument("a text body must be a JSON document");
    }
    if (is_falsy(parsed)) {
        throw std::invalid_argument("a text body must not be an empty JSON value");
    }
}

}  // namespace

Request::Request(std::string http_method, Body data, Headers headers,
                 std::optional<Cookies> cookies, bool stream, std::optional<long> timeout,
                 bool use_auth)
    : http_method_(std::move(http_method)),
      data_(std::move(data)),
      headers_(std::move(headers)),
      cookie_pairs_(std::move(cookies)),
      stream_(stream),
      timeout_(timeout),
      use_auth_(use_auth) {
    // The checks read data_ because the parameter was already moved from. Only the text form is
    // tested for emptiness; a Json body is taken as it is.
    if (const auto* text = std::get_if<std::string>(&data_)) check_text_body(*text);
    if (const auto* body = std::get_if<StreamBody>(&data_); body && !body->stream) {
        throw std::invalid_argument("a stream body needs a stream");
    }
    if (cookie_pairs_) {
        std::string joined;
        for (const auto& [name, value] : *cookie_pairs_) {
            // Each pair adds at least "=", so an empty `joined` marks the first one. An empty
            // cookie list sets cookies_ to "", while no list leaves it unset.
            if (!joined.empty()) joined += "; ";
            joined += name + "=" + value;
        }
        cookies_ = std::move(joined);
    }
}

void Request::release_stream() {
    // Drops only this request's share: the stream closes once no other owner holds it.
    if (auto* body = std::get_if<StreamBody>(&data_)) body->stream.reset();
}

std::string cookie_names(const std::optional<Cookies>& cookies) {
    std::string out = "[";
    if (cookies) {
        bool first = true;
        for (const auto& pair : *cookies) {
            if (!first) out += ", ";
            first = false;
            out += FormatValue(pair.first).repr();
        }
    }
    return out + "]";
}

}  // namespace tandril::http
