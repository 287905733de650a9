/*
 * Processes UTF-8 text that may contain invalid bytes, with utf8proc supplying the character data.
 * The public walkers use valid_prefix_char() to tell well-formed sequences from stray bytes:
 * to_valid_utf8() replaces the stray ones, while canonical_path() and without_format_characters()
 * keep them. For canonical_path(), append_lowered() composes each valid run before lowering it,
 * and same_canonical_name() compares two such results byte for byte.
 */
#include "editing/unicode_text.h"

#include <utf8proc.h>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tandril {

namespace {

// utf8proc_map() allocates its result with malloc, so it must go back through free, not delete.
struct FreeDeleter {
    void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t valid_prefix_char(std::string_view text) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &cp);
    // Negative values are decoding errors and become 0, which callers treat as one stray byte.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Composes to NFC, so "e" followed by U+0301 comes out as the single U+00E9. The input must be
// valid UTF-8; an error from utf8proc gives an empty list.
std::vector<utf8proc_int32_t> nfc_code_points(std::string_view valid) {
    utf8proc_uint8_t* raw = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                static_cast<utf8proc_ssize_t>(valid.size()), &raw,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // Takes ownership before the error check, so both returns free the buffer.
    std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(raw);
    std::vector<utf8proc_int32_t> out;
    if (n < 0) return out;
    utf8proc_ssize_t pos = 0;
    while (pos < n) {
        utf8proc_int32_t cp = 0;
        pos += utf8proc_iterate(raw + pos, n - pos, &cp);
        out.push_back(cp);
    }
    return out;
}

bool is_cased(utf8proc_int32_t cp) {
    const auto cat = utf8proc_get_property(cp)->category;
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
           cat == UTF8PROC_CATEGORY_LT;
}

// Unicode's Case_Ignorable, by general category plus the common word-medial
// punctuation; close enough for the final-sigma rule.
bool is_case_ignorable(utf8proc_int32_t cp) {
    const auto cat = utf8proc_get_property(cp)->category;
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
           cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM ||
           cat == UTF8PROC_CATEGORY_SK || cp == '\'' || cp == '.' || cp == ':' || cp == 0xB7 ||
           cp == 0x2019;
}

// Capital sigma at `i` is final when a cased letter precedes it and none
// follows it (case-ignorable characters skipped on both sides).
bool is_final_sigma(const std::vector<utf8proc_int32_t>& cps, std::size_t i) {
    // Starting at `i` and decrementing in the condition excludes the sigma itself and lets `i` = 0
    // skip the loop, so a lone capital sigma is not final.
    std::size_t j = i;
    bool before = false;
    while (j-- > 0) {
        if (is_case_ignorable(cps[j])) continue;
        before = is_cased(cps[j]);
        break;
    }
    if (!before) return false;
    for (std::size_t k = i + 1; k < cps.size(); ++k) {
        if (is_case_ignorable(cps[k])) continue;
        return !is_cased(cps[k]);
    }
    // Nothing but ignorable characters follows, so the end of the text counts as the end of the
    // word.
    return true;
}

void append_code_point(std::string& out, utf8proc_int32_t cp) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

void append_lowered(std::string& out, std::string_view valid) {
    const auto cps = nfc_code_points(valid);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const auto cp = cps[i];
        // Because composition comes first, "I" followed by U+0307 also arrives here as U+0130, and
        // both spellings lower to the same two code points.
        if (cp == 0x130) {  // İ: the one code point whose lower case is two
            append_code_point(out, 'i');
            append_code_point(out, 0x307);
        } else if (cp == 0x3A3 && is_final_sigma(cps, i)) {
            // utf8proc_tolower() sees no context and would give U+03C3. In "ΟΔΟΣ" the last letter
            // becomes U+03C2, but in "ΟΔΟΣ.TXT" the full stop is skipped, the cased T follows, and
            // it becomes U+03C3.
            append_code_point(out, 0x3C2);
        } else {
            append_code_point(out, utf8proc_tolower(cp));
        }
    }
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = valid_prefix_char(text);
        if (n == 0) {
            // The UTF-8 bytes of U+FFFD, one for each stray byte: two bad bytes in a row give two
            // replacement characters.
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

std::string canonical_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    // Normalise each run of valid UTF-8; copy stray bytes unchanged.
    while (!path.empty()) {
        // The run is gathered whole before lowering, since composition and the sigma rule both
        // need neighbouring characters.
        std::size_t run = 0;
        while (run < path.size()) {
            const std::size_t n = valid_prefix_char(path.substr(run));
            if (n == 0) break;
            run += n;
        }
        if (run > 0) {
            append_lowered(out, path.substr(0, run));
            path.remove_prefix(run);
        } else {
            out += path.front();
            path.remove_prefix(1);
        }
    }
    return out;
}

bool same_canonical_name(std::string_view a, std::string_view b) {
    return canonical_path(a) == canonical_path(b);
}

std::string without_format_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = valid_prefix_char(text);
        if (n == 0) {
            // A stray byte has no category to test, so it is kept.
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                         static_cast<utf8proc_ssize_t>(n), &cp);
        // Drops the format category, for example the zero-width space U+200B: "a", U+200B, "b"
        // becomes "ab".
        if (utf8proc_get_property(cp)->category != UTF8PROC_CATEGORY_CF)
            out.append(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

}  // namespace tandril
