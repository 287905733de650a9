#include "core/log/secret_filter.h"

#include <array>
#include <cctype>

namespace tandril {

namespace {
// A token runs to the next parameter, blank or the end of the text: tokens
// are not only letters and digits (a JWT has dots, Base64 has "+", "/" and
// "=", an escaped one "%2B"), and a mask that stopped at the first other
// character would leave the rest of the secret in the log.
bool token_char(char c) {
    return c != '&' && !std::isspace(static_cast<unsigned char>(c));
}
}  // namespace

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
