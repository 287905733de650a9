/*
 * Encodes byte by byte, so a two-byte UTF-8 character becomes two escapes, and a "%" already
 * present becomes "%25".
 */
#include "cloud/url_encoding.h"

namespace tandril::cloud {

std::string quote_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        // Where char is signed, bytes from 0x80 up would otherwise give a negative index into
        // kHex.
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '~' ||
                          c == '/';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High half first: 0xC3 gives 12 and 3, hence "%C3".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

}  // namespace tandril::cloud
