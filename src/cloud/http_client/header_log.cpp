/*
 * Renders both kinds of header container through one template, so the masking filter is applied
 * the same way to each. The two overloads differ only in how they read a name and a value from an
 * entry.
 */
#include "cloud/http_client/header_log.h"

#include "core/log/format_value.h"
#include "core/log/secret_filter.h"

namespace tandril::http {

namespace {

template <typename Pairs, typename NameOf, typename ValueOf>
std::string render(const Pairs& pairs, NameOf name_of, ValueOf value_of) {
    std::string out = "{";
    bool first = true;
    for (const auto& pair : pairs) {
        if (!first) out += ", ";
        first = false;
        const std::string& name = name_of(pair);
        out += FormatValue(name).repr();
        out += ": ";
        // The filter takes the name along with the raw value, so it runs before repr() quotes the
        // text.
        out += FormatValue(loggable_header_value(name, value_of(pair))).repr();
    }
    return out + "}";
}

}  // namespace

std::string headers_for_log(const CaseInsensitiveDict<std::string>& headers) {
    return render(
        headers, [](const auto& entry) -> const std::string& { return entry.key; },
        [](const auto& entry) -> const std::string& { return entry.value; });
}

std::string headers_for_log(const Headers& headers) {
    return render(
        headers, [](const auto& pair) -> const std::string& { return pair.first; },
        [](const auto& pair) -> const std::string& { return pair.second; });
}

}  // namespace tandril::http
