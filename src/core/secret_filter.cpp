#include "core/secret_filter.h"

#include <cctype>

namespace tandril {

namespace {
bool token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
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

}  // namespace tandril
