/*
 * Splits raw header lines into names and values for a case-insensitive map, and prints such a map
 * in braces. Each line is handled on its own with no memory of the one before, so a line has to
 * arrive whole.
 */
#include "cloud/http_client/header_callback.h"

#include "core/log/format_value.h"

namespace tandril::http {

namespace {
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

void HeaderCallback::collect(std::string_view line) {
    std::string ascii;
    ascii.reserve(line.size());
    for (char c : line) {
        if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
    }
    const auto colon = ascii.find(':');
    if (colon == std::string::npos) return;
    headers.set(std::string_view(ascii).substr(0, colon),
                std::string(trim(std::string_view(ascii).substr(colon + 1))));
}

std::string repr(const CaseInsensitiveDict<std::string>& dict) {
    std::string out = "{";
    bool first = true;
    for (const auto& entry : dict) {
        if (!first) out += ", ";
        first = false;
        out += FormatValue(entry.key).repr();
        out += ": ";
        out += FormatValue(entry.value).repr();
    }
    return out + "}";
}

}  // namespace tandril::http
