// "Retry-After" values (parse_retry_header): an HTTP date against a fixed
// now, or a decimal number of seconds.
//
// Input: the header's value.
//
// Besides crashes: a value that is not a date gives exactly what a strict
// reading of "blanks, one optional sign, digits, blanks" gives, and 0 for
// anything else (a second sign, a unit, a number out of range).

#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_client/http_date.h"
#include "cloud/http_client/retry.h"

namespace {

std::int64_t strict_seconds(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
    }
    std::string digits = negative ? "-" : "";
    digits.append(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandril;
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::int64_t seconds = http::parse_retry_header(value, 1.7e9);
    if (!http::parse_http_date_as_utc(value) && seconds != strict_seconds(value)) {
        std::fprintf(stderr, "fuzz expectation broken: \"%s\" gave %lld, not %lld\n", value.c_str(),
                     static_cast<long long>(seconds),
                     static_cast<long long>(strict_seconds(value)));
        std::abort();
    }
    return 0;
}
