/*
 * Replaces credentials in text meant for logs, in two independent ways. Free text is scanned once
 * for token parameters, and just their values are masked. Header values are judged by the header's
 * name and replaced whole or returned unchanged.
 */
#include "core/secret_filter.h"

#include <array>
#include <cctype>

namespace tandril {

namespace {
bool token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}
}  // namespace

// "a?access_token=x1&b=2" keeps "a?access_token=" and "&b=2", with the mask in between. The name
// is matched case-sensitively.
std::string mask_access_tokens(std::string_view text) {
    static constexpr std::string_view kName = "access_token=";
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(kName, pos);
        if (hit == std::string_view::npos) break;
        size_t value = hit + kName.size();
        size_t end = value;
        while (end < text.size() && token_char(text[end])) ++end;
        out.append(text.substr(pos, value - pos));
        // An empty value gets no mask, so "access_token=&b=2" stays as it is.
        if (end > value) {
            out.append(ACCESS_TOKEN_MASK);
        }
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

bool is_secret_header(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kSecret = {
        "authorization", "proxy-authorization", "cookie", "set-cookie"};
    std::string lower(name);
    // Header names are case-insensitive; the list is in lower case, so the name must be too.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view secret : kSecret) {
        if (lower == secret) return true;
    }
    return false;
}

std::string loggable_header_value(std::string_view name, std::string_view value) {
    return is_secret_header(name) ? std::string(SECRET_HEADER_MASK) : std::string(value);
}

}  // namespace tandril
