/*
 * Fills a brace template in one pass from left to right. The formatter copies literal text, cuts
 * out each field, has it parsed into name, conversion and spec, looks the value up, turns it into
 * text and pads it. Helpers report a bad template by throwing, and the public function at the end
 * turns this into a readable message, so no exception from formatting reaches the logging caller.
 */
#include "core/log/safe_format.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace tandril {

namespace {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Field {
    std::string name;
    char conversion = 0;
    std::string spec;
};

// Splits the text between the braces: "path!r:>20" gives the name "path", the conversion 'r' and
// the spec ">20". The colon is found first, so a '!' after it belongs to the spec, as the fill in
// ":!<8" does.
Field parse_field(std::string_view body) {
    Field f;
    auto colon = body.find(':');
    std::string_view head = body.substr(0, colon);
    if (colon != std::string_view::npos) f.spec = std::string(body.substr(colon + 1));
    auto bang = head.find('!');
    if (bang != std::string_view::npos) {
        auto conv = head.substr(bang + 1);
        if (conv.size() != 1) throw FormatError("expected ':' after conversion specifier");
        f.conversion = conv[0];
        if (f.conversion != 'r' && f.conversion != 's' && f.conversion != 'a')
            throw FormatError(std::string("Unknown conversion specifier ") + f.conversion);
        head = head.substr(0, bang);
    }
    f.name = std::string(head);
    return f;
}

// Supports the part of the format-spec mini-language that log templates
// need: [[fill]align][width].
std::string apply_spec(const std::string& text, const std::string& spec) {
    if (spec.empty()) return text;
    size_t i = 0;
    char fill = ' ', align = '<';
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^'; };
    // The two-character form is tried first so that an alignment sign can itself be the fill:
    // ">>5" pads with '>', while ">5" pads with blanks.
    if (spec.size() >= 2 && is_align(spec[1])) {
        fill = spec[0];
        align = spec[1];
        i = 2;
    } else if (is_align(spec[0])) {
        align = spec[0];
        i = 1;
    }
    size_t width = 0;
    auto rest = std::string_view(spec).substr(i);
    if (!rest.empty()) {
        auto res = std::from_chars(rest.data(), rest.data() + rest.size(), width);
        // The number must use up the whole rest, so a type letter or a precision, as in "5d" or
        // ".2", is an error.
        if (res.ec != std::errc() || res.ptr != rest.data() + rest.size())
            throw FormatError("Invalid format specifier '" + spec + "'");
    }
    // Longer text is never cut, and leaving here keeps the unsigned subtraction below from
    // wrapping.
    if (text.size() >= width) return text;
    size_t pad = width - text.size();
    if (align == '>') return std::string(pad, fill) + text;
    // An odd blank goes to the right: "abc" in width 8 gets 2 before and 3 after.
    if (align == '^') return std::string(pad / 2, fill) + text + std::string(pad - pad / 2, fill);
    return text + std::string(pad, fill);
}

// Serves one template only, because the numbering state carries over from field to field. It holds
// references, so both argument lists must outlive it.
class Formatter {
  public:
    Formatter(const std::vector<FormatValue>& positional, const std::vector<NamedValue>& named)
        : positional_(positional), named_(named) {}

    std::string run(std::string_view t) {
        std::string out;
        out.reserve(t.size() + 32);
        for (size_t i = 0; i < t.size(); ++i) {
            char c = t[i];
            if (c == '}') {
                if (i + 1 < t.size() && t[i + 1] == '}') {
                    out += '}';
                    ++i;
                    continue;
                }
                throw FormatError("Single '}' encountered in format string");
            }
            if (c != '{') {
                out += c;
                continue;
            }
            if (i + 1 < t.size() && t[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            // The first '}' ends the field, so a spec can hold neither a nested field nor a '}' as
            // fill.
            auto close = t.find('}', i + 1);
            if (close == std::string_view::npos) {
                if (i + 1 == t.size()) throw FormatError("Single '{' encountered in format string");
                throw FormatError("expected '}' before end of string");
            }
            out += render(parse_field(t.substr(i + 1, close - i - 1)));
            i = close;
        }
        return out;
    }

  private:
    // An empty name takes the next positional value and a leading digit selects one by index; a
    // template may not mix the two. Other names are searched in the named list, where the first
    // match wins, and can be combined with either kind.
    const FormatValue& lookup(const std::string& name) {
        if (name.empty()) {
            if (manual_)
                throw FormatError(
                    "cannot switch from manual field specification to automatic field numbering");
            automatic_ = true;
            return at(next_++);
        }
        if (std::isdigit(static_cast<unsigned char>(name[0]))) {
            if (automatic_)
                throw FormatError(
                    "cannot switch from automatic field numbering to manual field specification");
            manual_ = true;
            size_t index = 0;
            auto res = std::from_chars(name.data(), name.data() + name.size(), index);
            if (res.ec != std::errc() || res.ptr != name.data() + name.size())
                throw FormatError("'" + name + "'");
            return at(index);
        }
        for (const auto& n : named_)
            if (n.name == name) return n.value;
        throw FormatError("'" + name + "'");
    }

    const FormatValue& at(size_t index) {
        if (index >= positional_.size())
            throw FormatError("Replacement index " + std::to_string(index) +
                              " out of range for positional args tuple");
        return positional_[index];
    }

    std::string render(const Field& f) {
        const FormatValue& v = lookup(f.name);
        // 'a' gives the same text as 'r', and 's' the same as no conversion.
        std::string text = (f.conversion == 'r' || f.conversion == 'a') ? v.repr() : v.str();
        return apply_spec(text, f.spec);
    }

    const std::vector<FormatValue>& positional_;
    const std::vector<NamedValue>& named_;
    size_t next_ = 0;
    bool automatic_ = false;
    bool manual_ = false;
};

}  // namespace

// Output built before an error is discarded: "Hi {user}" without that argument returns "Hi {user}:
// unable to format: 'user'". Surplus arguments are ignored.
std::string safe_format(std::string_view tmpl, const std::vector<FormatValue>& positional,
                        const std::vector<NamedValue>& named) {
    try {
        return Formatter(positional, named).run(tmpl);
    } catch (const std::exception& e) {
        return std::string(tmpl) + ": unable to format: " + e.what();
    } catch (...) {
        return std::string(tmpl) + ": unable to format: unknown error";
    }
}

}  // namespace tandril
