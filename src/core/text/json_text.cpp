/*
 * Serialises a Json tree to text in one recursive walk that appends to a single output string.
 * write() chooses by value type, sends strings and object keys through write_string() and numbers
 * through write_number(); the two public functions differ only in the separators they pass down in
 * a Style. Strings are decoded to code points first, so escaping works on characters rather than
 * bytes and the result is pure ASCII.
 */
#include "core/text/json_text.h"

#include <cmath>
#include <cstdio>

namespace tandril {

namespace {

struct Style {
    const char* item_sep;
    const char* key_sep;
};

// The mask keeps the escape at four hex digits, so larger code points must be split into
// surrogates before they get here.
void append_u(std::string& out, unsigned cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", cp & 0xFFFFu);
    out += buf;
}

// Decodes one UTF-8 sequence; invalid bytes come out as U+FFFD so the
// output is always valid JSON.
unsigned next_code_point(const std::string& s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The shifts compare the lead byte's prefix bits: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte in lead position matches nothing and gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // Only one byte is consumed on failure, so the index always advances and decoding resumes at
    // the very next byte.
    if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    unsigned cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((c >> 6) != 2) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (c & 0x3F);
    }
    i += static_cast<size_t>(len);
    return cp;
}

void write_string(std::string& out, const std::string& s) {
    out += '"';
    // The header has no increment because next_code_point() moves `i`.
    for (size_t i = 0; i < s.size();) {
        unsigned cp = next_code_point(s, i);
        // `continue` in these cases goes on to the next character and skips the general escaping
        // below the switch.
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0x10000)) {
            if (cp == 0x7F) {
                out += static_cast<char>(cp);  // DEL is printable ASCII for JSON
            } else {
                append_u(out, cp);
            }
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            append_u(out, 0xD800 + (cp >> 10));
            append_u(out, 0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char>(cp);
        }
    }
    out += '"';
}

void write_number(std::string& out, const Json& v) {
    if (v.is_number_float()) {
        double d = v.get<double>();
        // dump() would write null for NaN and the infinities; these spellings are the ones
        // Python's json module uses.
        if (std::isnan(d)) {
            out += "NaN";
        } else if (std::isinf(d)) {
            out += d > 0 ? "Infinity" : "-Infinity";
        } else {
            std::string text = v.dump();
            out += text;
        }
    } else {
        out += v.dump();
    }
}

void write(std::string& out, const Json& v, const Style& style) {
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += style.item_sep;
                first = false;
                write_string(out, it.key());
                out += style.key_sep;
                write(out, it.value(), style);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += style.item_sep;
                first = false;
                write(out, e, style);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::null:
            out += "null";
            break;
        // Integers, signed and unsigned, arrive here as well as floats.
        default:
            write_number(out, v);
            break;
    }
}

}  // namespace

std::string python_json(const Json& value) {
    std::string out;
    write(out, value, Style{", ", ": "});
    return out;
}

std::string compact_json(const Json& value) {
    std::string out;
    write(out, value, Style{",", ":"});
    return out;
}

}  // namespace tandril
