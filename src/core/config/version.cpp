/*
 * Splits the version text into numbers and formats it for display and as JSON. VERSION and BUILD
 * come from the generated header when the compiler finds it, else from fixed fallbacks; both
 * output functions get their numbers from version_numbers().
 */
#include "core/config/version.h"

#include <charconv>
#include <string_view>

#if __has_include("tandril/build_config.h")
#include "tandril/build_config.h"
#define TANDRIL_HAVE_BUILD_VALUES 1
#endif

namespace tandril::meta {

#ifdef TANDRIL_HAVE_BUILD_VALUES
const char* const VERSION = build::kVersion;
const char* const BUILD = build::kBuild;
#else
const char* const VERSION = "0.0.0";
const char* const BUILD = "0";
#endif

namespace {
// Reading stops at the first non-digit, so "8-rc1" gives 8; text without a leading number leaves
// 0.
int to_int(std::string_view s) {
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}
}  // namespace

VersionNumbers version_numbers() {
    std::string_view v = VERSION;
    auto first = v.find('.');
    auto second = first == std::string_view::npos ? first : v.find('.', first + 1);
    VersionNumbers n;
    n.major = to_int(v.substr(0, first));
    // For "2.4.8" the dots are at 1 and 3, so this takes one character from 2, "4". Without a
    // second dot the count is huge and substr cuts it at the end.
    if (first != std::string_view::npos) n.minor = to_int(v.substr(first + 1, second - first - 1));
    if (second != std::string_view::npos) n.patch = to_int(v.substr(second + 1));
    return n;
}

std::string get_version_display() {
    auto n = version_numbers();
    return std::to_string(n.major) + "." + std::to_string(n.minor) + "." + std::to_string(n.patch) +
           "." + BUILD;
}

Json get_version_details() {
    auto n = version_numbers();
    return Json{
        {"major", n.major}, {"minor", n.minor}, {"patch", n.patch}, {"build", std::string(BUILD)}};
}

}  // namespace tandril::meta
