/*
 * Decodes the token to code points, then makes one pass that counts runs of word characters and
 * gives up at the first character that fits nowhere.
 */
#include "storage/plain_token.h"

#include <string>
#include <variant>

#include "core/text/utf8_text.h"
#include "storage/word_char.h"

namespace tandril::storage {

namespace {

// Letters and digits beyond ASCII are classified by the system's Unicode
// tables.
bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    return is_unicode_alnum(c);
}

}  // namespace

bool is_plain_token(std::string_view token) {
    const auto decoded = utf8::decode(token);
    const auto* text = std::get_if<std::u32string>(&decoded);
    if (text == nullptr || text->empty()) return false;
    int runs = 0;
    bool in_run = false;
    for (const char32_t c : *text) {
        if (c == U'-') {
            if (!in_run) return false;  // leading or doubled hyphen
            in_run = false;
        } else if (is_word_char(c)) {
            if (!in_run) ++runs;
            in_run = true;
        } else {
            return false;
        }
    }
    // A trailing hyphen leaves in_run false, so "ab-" fails here; "ab-c_1" ends with runs at 2 and
    // passes, while "abc" stops at 1.
    return in_run && runs >= 2;
}

}  // namespace tandril::storage
