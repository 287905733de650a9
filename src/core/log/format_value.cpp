/*
 * Renders log arguments as text in the style of Python's str() and repr(). The plain form picks
 * one overload by the type the variant holds; the debugging form differs for strings alone, which
 * it quotes and escapes, and leaves the rest to the plain form.
 */
#include "core/log/format_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tandril {

namespace {

std::string double_text(double v) {
    // Handled before the ".0" rule, which would otherwise turn "inf" into "inf.0".
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    // Without a precision, to_chars() gives the shortest text that reads back as the same double,
    // which fits easily in 64 bytes. 5.0 comes out as "5" and gains ".0" below, while 1e+22 has an
    // "e" and stays.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // Integral values keep a ".0" so a float never reads like an integer.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Quotes a text the way Python's repr() does: single quotes unless the text
// holds a single quote and no double quote; control characters escaped.
std::string quote(const std::string& s) {
    // "it's" gets double quotes and needs no escape; a text with both kinds keeps single quotes.
    char q = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    std::string out;
    out.reserve(s.size() + 2);
    out += q;
    // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and match the control range
    // below; they are copied as they are.
    for (unsigned char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Only a single quote can get here: double quotes are chosen only when the text
                // has none.
                if (c == static_cast<unsigned char>(q)) {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20 || c == 0x7f) {
                    // Room for four characters and the terminator: byte 0x1b becomes \x1b.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += q;
    return out;
}

}  // namespace

std::string FormatValue::str() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return "None"; }
        std::string operator()(bool v) const { return v ? "True" : "False"; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(std::uint64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return double_text(v); }
        std::string operator()(const std::string& v) const { return v; }
    };
    return std::visit(Visitor{}, value_);
}

std::string FormatValue::repr() const {
    if (auto* s = std::get_if<std::string>(&value_)) return quote(*s);
    return str();
}

}  // namespace tandril
