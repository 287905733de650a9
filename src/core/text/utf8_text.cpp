/*
 * Converts between UTF-8 bytes and code points, and trims white space on code points. decode()
 * asks sequence_for() what each non-ASCII lead byte permits and stops at the first bad sequence,
 * returning a DecodeError with its offsets in place of any text; message() words that error. The
 * byte-string strip() chains decode, trim and encode.
 */
#include "core/text/utf8_text.h"

#include <cstdio>

namespace tandril::utf8 {

namespace {

// sequence_for() fills this by position, so the order of the fields matters.
struct Sequence {
    std::size_t length = 0;  // bytes the lead byte announces; 0 for an invalid lead byte
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    char32_t initial = 0;
};

// The lead byte fixes the length and the allowed range of the second byte;
// the narrowed ranges exclude overlong forms, surrogates and values past
// U+10FFFF, exactly as Python's decoder does.
Sequence sequence_for(unsigned char lead) {
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF, char32_t(lead & 0x1F)};
    // After E0, a second byte below A0 would encode a value under 0x800, which fits in two bytes.
    if (lead == 0xE0) return {3, 0xA0, 0xBF, char32_t(lead & 0x0F)};
    if (lead == 0xED) return {3, 0x80, 0x9F, char32_t(lead & 0x0F)};
    // Must stay after the E0 and ED tests, since this range includes both and would give them the
    // wide second-byte range.
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF, char32_t(lead & 0x0F)};
    if (lead == 0xF0) return {4, 0x90, 0xBF, char32_t(lead & 0x07)};
    // F4 8F BF BF is U+10FFFF, hence the upper limit 8F.
    if (lead == 0xF4) return {4, 0x80, 0x8F, char32_t(lead & 0x07)};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF, char32_t(lead & 0x07)};
    return {};
}

}  // namespace

std::string DecodeError::message() const {
    char buffer[160];
    // `end` is exclusive while the message shows an inclusive range: start 3 and end 5 print as
    // "3-4".
    if (end - start <= 1) {
        std::snprintf(buffer, sizeof buffer,
                      "'utf-8' codec can't decode byte 0x%02x in position %zu: ",
                      static_cast<unsigned>(byte), start);
    } else {
        std::snprintf(buffer, sizeof buffer,
                      "'utf-8' codec can't decode bytes in position %zu-%zu: ", start, end - 1);
    }
    return buffer + reason;
}

std::variant<std::u32string, DecodeError> decode(std::string_view bytes) {
    std::u32string out;
    // Each code point takes at least one byte, so this is enough room for the whole result.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        const Sequence seq = sequence_for(lead);
        if (seq.length == 0) return DecodeError{i, i + 1, lead, "invalid start byte"};
        char32_t code = seq.initial;
        std::size_t k = 1;
        for (; k < seq.length; ++k) {
            // The error spans the bytes that were present: E2 82 at the end of the input, starting
            // at offset 0, reports "0-1".
            if (i + k >= bytes.size()) return DecodeError{i, i + k, lead, "unexpected end of data"};
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            const unsigned char lo = k == 1 ? seq.second_min : 0x80;
            const unsigned char hi = k == 1 ? seq.second_max : 0xBF;
            // The offending byte is left out of the reported range: for E2 28 only the E2 is
            // named.
            if (next < lo || next > hi)
                return DecodeError{i, i + k, lead, "invalid continuation byte"};
            // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        out.push_back(code);
        i += k;
    }
    return out;
}

// Expects code points such as decode() returns; surrogates and values past U+10FFFF are not
// checked for. The reservation is exact for ASCII and only a start for other text.
std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool is_space(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return true;
    // Printable ASCII leaves here without reaching the switch.
    if (c < 0x85) return false;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The result is a view into the caller's text, so that text must outlive it; text of nothing but
// white space gives an empty view.
std::u32string_view rstrip(std::u32string_view text) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::u32string_view strip(std::u32string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return rstrip(text);
}

std::string strip(std::string_view utf8_text) {
    auto decoded = decode(utf8_text);
    // Strict decoding accepts a single byte form per character, so encoding restores the kept part
    // byte for byte.
    if (auto* text = std::get_if<std::u32string>(&decoded)) return encode(strip(*text));
    return std::string(utf8_text);  // not UTF-8: leave it as it is
}

}  // namespace tandril::utf8
