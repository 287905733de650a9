#pragma once
// Dates in the RFC 2822 forms that HTTP headers use
// ("Wed, 21 Oct 2015 07:28:00 GMT", without the weekday, with two-digit
// years, "Oct 21" order, time without seconds).

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandril::http {

// Seconds since the epoch of the date's fields read as UTC: a zone given in
// the text is ignored. Nothing when the text is not such a date or a field
// is out of range.
std::optional<std::int64_t> parse_http_date_as_utc(std::string_view text);

}  // namespace tandril::http
