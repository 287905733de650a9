#include "diagnostics/sensitive_data.h"

#include <regex>

#include "core/secret_filter.h"

namespace tandril::diagnostics {

namespace {

struct Rule {
    std::regex pattern;
    std::string replacement;
};

const std::vector<Rule>& rules() {
    using std::regex_constants::ECMAScript;
    using std::regex_constants::icase;
    const std::string mask = SECRET_HEADER_MASK;
    static const std::vector<Rule> kRules = {
        // Header values, quoted ({'Cookie': 'a=b'}, "Authorization": "...")...
        {std::regex(
             R"(((?:proxy-)?authorization|set-cookie|cookie)(['"]\s*[:=]\s*)(['"])(?:(?!\3).)*\3)",
             ECMAScript | icase),
         "$1$2$3" + mask + "$3"},
        // ... or to the end of the line (Authorization: OAUTH oauth_token=...).
        {std::regex(
             R"(((?:proxy-)?authorization|set-cookie|cookie)(\s*[:=]\s*)(?!['"]|\*{8})[^\r\n]+)",
             ECMAScript | icase),
         "$1$2" + mask},
        // Credentials named in a query, form or JSON text.
        {std::regex(
             R"(((?:access|oauth|refresh|id)_token|password)(['"]?\s*[=:]\s*['"]?)(?!\*{8})[^\s'",;&}]+)",
             ECMAScript | icase),
         "$1$2" + mask},
        // A scheme word followed by its credential.
        {std::regex(R"(\b(Bearer|OAUTH)\s+(?!\*{8})[^\s'",;}]+)", ECMAScript | icase),
         "$1 " + mask},
        // The cookies an edit request brings.
        {std::regex(R"(("cookies"\s*:\s*)(\{[^}]*\}|"(?:[^"\\]|\\.)*"))", ECMAScript | icase),
         "$1\"" + mask + "\""},
    };
    return kRules;
}

void scrub_json(Json& value) {
    if (value.is_string()) {
        value = scrub_secrets(value.get_ref<const std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) scrub_json(item);
    }
}

}  // namespace

std::string scrub_secrets(std::string_view text) {
    std::string out = mask_access_tokens(text);
    for (const Rule& rule : rules()) out = std::regex_replace(out, rule.pattern, rule.replacement);
    return out;
}

void remove_sensitive_data(Json& event, bool send_default_pii) {
    if (!send_default_pii) event.erase("server_name");
    scrub_json(event);
}

}  // namespace tandril::diagnostics
