#include "diagnostics/sensitive_data.h"

#include <array>
#include <cctype>

#include "core/log/secret_filter.h"

namespace tandril::diagnostics {

namespace {

// A small hand-written scanner rather than regular expressions: the
// patterns are few, and std::regex is slow and warns under the sanitizer
// builds.

enum class Kind { Header, Credential };

struct Name {
    std::string_view text;
    Kind kind;
};

// Longer names first, so "cookies" is not read as "cookie" + "s".
constexpr std::array<Name, 10> kNames = {{
    {"proxy-authorization", Kind::Header},
    {"authorization", Kind::Header},
    {"set-cookie", Kind::Header},
    {"cookies", Kind::Header},
    {"cookie", Kind::Header},
    {"access_token", Kind::Credential},
    {"refresh_token", Kind::Credential},
    {"oauth_token", Kind::Credential},
    {"id_token", Kind::Credential},
    {"password", Kind::Credential},
}};

constexpr std::array<std::string_view, 2> kSchemes = {"bearer", "oauth"};

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool matches_at(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[pos + i]) != word[i]) return false;
    }
    return true;
}

bool starts_word(std::string_view text, std::size_t pos) {
    return pos == 0 || !word_char(text[pos - 1]);
}

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// The end of a credential value that is not quoted.
std::size_t bare_end(std::string_view text, std::size_t pos, Kind kind) {
    std::size_t end = pos;
    while (end < text.size()) {
        const char c = text[end];
        if (c == '\n' || c == '\r') break;
        if (kind == Kind::Credential &&
            (std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == ',' ||
             c == ';' || c == '&' || c == '}' || c == '\\'))
            break;
        ++end;
    }
    return end;
}

bool already_masked(std::string_view text, std::size_t pos) {
    return text.substr(pos, 8) == "********";
}

// Masks the value that follows a name at `pos` (just past the name);
// returns the position to go on from, or npos when no value follows.
std::size_t mask_value(std::string_view text, std::size_t pos, Kind kind, std::string& out) {
    std::size_t i = pos;
    // A closing quote of the name ('Cookie': / "cookies": / \"cookies\":).
    if (i < text.size() && text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"')
        i += 2;
    else if (i < text.size() && (text[i] == '"' || text[i] == '\''))
        ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return std::string_view::npos;
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    out.append(text.substr(pos, i - pos));
    if (i >= text.size()) return i;
    if (already_masked(text, i)) return i;
    const std::string mask = SECRET_HEADER_MASK;
    // Quoted value: up to the same (unescaped) quote.
    std::string_view quote;
    if (text.substr(i, 2) == "\\\"")
        quote = "\\\"";
    else if (text[i] == '"' || text[i] == '\'')
        quote = text.substr(i, 1);
    if (!quote.empty()) {
        std::size_t end = i + quote.size();
        while (end < text.size()) {
            if (quote.size() == 1 && text[end] == '\\') {
                end += 2;
                continue;
            }
            if (text.substr(end, quote.size()) == quote) break;
            ++end;
        }
        out.append(quote);
        out.append(mask);
        if (end >= text.size()) return text.size();
        out.append(quote);
        return end + quote.size();
    }
    // A JSON object (the cookies of an edit request): up to its closing brace.
    if (text[i] == '{') {
        int depth = 0;
        std::size_t end = i;
        for (; end < text.size(); ++end) {
            if (text[end] == '{') ++depth;
            if (text[end] == '}' && --depth == 0) break;
        }
        out.append("\"" + mask + "\"");
        return end >= text.size() ? text.size() : end + 1;
    }
    const std::size_t end = bare_end(text, i, kind);
    if (end > i) out.append(mask);
    return end;
}

}  // namespace

std::string scrub_secrets(std::string_view input) {
    const std::string masked_tokens = mask_access_tokens(input);
    const std::string_view text = masked_tokens;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        bool handled = false;
        if (starts_word(text, pos)) {
            for (const Name& name : kNames) {
                if (!matches_at(text, pos, name.text)) continue;
                const std::size_t after = pos + name.text.size();
                if (after < text.size() && word_char(text[after])) continue;
                out.append(text.substr(pos, name.text.size()));
                const std::size_t next = mask_value(text, after, name.kind, out);
                pos = next == std::string_view::npos ? after : next;
                handled = true;
                break;
            }
            if (!handled) {
                for (std::string_view scheme : kSchemes) {
                    if (!matches_at(text, pos, scheme)) continue;
                    std::size_t i = pos + scheme.size();
                    if (i >= text.size() || !is_space(text[i])) continue;
                    while (i < text.size() && is_space(text[i])) ++i;
                    const std::size_t end = bare_end(text, i, Kind::Credential);
                    if (end == i || already_masked(text, i)) continue;
                    out.append(text.substr(pos, i - pos));
                    out.append(SECRET_HEADER_MASK);
                    pos = end;
                    handled = true;
                    break;
                }
            }
        }
        if (!handled) out.push_back(text[pos++]);
    }
    return out;
}

namespace {
void scrub_json(Json& value) {
    if (value.is_string()) {
        value = scrub_secrets(value.get_ref<const std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) scrub_json(item);
    }
}
}  // namespace

void remove_sensitive_data(Json& event, bool send_default_pii) {
    if (!send_default_pii) event.erase("server_name");
    scrub_json(event);
}

}  // namespace tandril::diagnostics
