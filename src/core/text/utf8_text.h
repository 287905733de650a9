#pragma once
// Strict UTF-8 decoding and encoding, and the white-space rule of Python's
// str.strip(), for text the agent reads from files a person may edit (the
// configuration file). Decoding rejects what Python's "utf-8" codec rejects
// (overlong forms, surrogates, code points past U+10FFFF) and describes the
// first bad byte the way that codec does, so a log entry points at it.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace tandril::utf8 {

struct DecodeError {
    std::size_t start = 0;  // offset of the first byte that could not be decoded
    std::size_t end = 0;    // one past the last byte of the bad sequence
    unsigned char byte = 0;
    std::string reason;  // "invalid start byte", "invalid continuation byte", ...

    // "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"
    std::string message() const;
};

std::variant<std::u32string, DecodeError> decode(std::string_view bytes);
std::string encode(std::u32string_view text);

// The characters Python's str.isspace() accepts (and `\s` matches).
bool is_space(char32_t c);

std::u32string_view strip(std::u32string_view text);
std::u32string_view rstrip(std::u32string_view text);
// strip() for text that is already valid UTF-8.
std::string strip(std::string_view utf8_text);

}  // namespace tandril::utf8
