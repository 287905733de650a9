#include "api/validators.h"

#include <stdexcept>

#include "api/blocked_extensions.h"
#include "api/validation_const.h"
#include "editing/pcre_pattern.h"
#include "editing/unicode_text.h"

namespace tandril::api {

namespace {

using namespace validation_const;

const std::string& text_of(const Json& value) {
    if (!value.is_string()) throw std::invalid_argument("expected text, got " + shown(value));
    return value.get_ref<const std::string&>();
}

// Characters, as Python's len() counts them: the JSON parser has already
// refused text that is not UTF-8, so every byte that does not continue a
// sequence starts a character.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const PcrePattern& url_pattern() {
    static const PcrePattern pattern(RE_URL_PATTERN, /*ignore_case=*/true);
    return pattern;
}

const PcrePattern& invalid_path_pattern() {
    static const PcrePattern pattern(RE_INVALID_PATH_PATTERN);
    return pattern;
}

// "\.(7z|a|...)$" (RE_INVALID_EXTENSION_PATTERN); caseless as Python's
// re.IGNORECASE is, Unicode folds included.
const PcrePattern& invalid_extension_pattern() {
    static const PcrePattern pattern = [] {
        std::string alternatives;
        for (auto ext : BLOCKED_EXTENSIONS)
            alternatives += (alternatives.empty() ? "" : "|") + std::string(ext);
        return PcrePattern(R"(\.()" + alternatives + ")$", /*ignore_case=*/true);
    }();
    return pattern;
}

// The text the extension pattern matched: no extension holds a dot or a
// line feed, so the match runs from the last dot to the end, or to the one
// line feed that closes the text, where "$" also matches.
std::string matched_ending(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const auto dot = text.rfind('.');
    return std::string(dot == std::string_view::npos ? text : text.substr(dot));
}

}  // namespace

Length::Length(std::size_t minimum, std::optional<std::size_t> maximum)
    : minimum_(minimum), maximum_(maximum) {}

Json Length::validate(const Json& value, const CheckContext&) const {
    const std::size_t n = characters(text_of(value));
    if (n < minimum_ || (maximum_ && n > *maximum_)) {
        throw ValidationError(std::string(MSG_LENGTH) + std::to_string(minimum_) + " and " +
                              (maximum_ ? std::to_string(*maximum_) : std::string("inf")));
    }
    return value;
}

Url::Url(std::optional<std::string> scheme) : scheme_(std::move(scheme)) {}

Json Url::validate(const Json& value, const CheckContext&) const {
    const std::string& text = text_of(value);
    if (!url_pattern().search(text)) throw ValidationError(MSG_URL);
    if (scheme_ && !same_ignoring_ascii_case(text.substr(0, text.find("://")), *scheme_))
        throw ValidationError("Should be " + *scheme_ + " scheme");
    return value;
}

Json Path::validate(const Json& value, const CheckContext&) const {
    if (invalid_path_pattern().search(text_of(value))) throw ValidationError(MSG_PATH);
    return value;
}

Json FileExtension::validate(const Json& value, const CheckContext&) const {
    // Invisible characters do not make "f.exe\u200b" another file type to a
    // reader (or to an opener that sniffs the content), so they are not
    // counted when the ending is compared.
    const std::string text = without_format_characters(text_of(value));
    if (invalid_extension_pattern().search(text))
        throw ValidationError("Should not have a " + matched_ending(text) + " extension");
    return value;
}

BroldaDomain::BroldaDomain(DomainCheck check, std::optional<bool> cau, bool fetch)
    : check_(std::move(check)), cau_(cau), fetch_(fetch) {}

Json BroldaDomain::validate(const Json& value, const CheckContext& context) const {
    if (!check_(context.origin, text_of(value), cau_, fetch_)) throw ValidationError(MSG_DOMAIN);
    return value;
}

}  // namespace tandril::api
