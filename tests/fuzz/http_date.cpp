// Dates of HTTP headers in their RFC 2822 forms (parse_http_date_as_utc),
// as Retry-After and Last-Modified carry them.
//
// Input: the header's value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/http_client/http_date.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandril;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto seconds = http::parse_http_date_as_utc(text)) {
        // Years 1 to 9999 only: 0001-01-01 to 9999-12-31 23:59:61.
        constexpr std::int64_t first = -62135596800;
        constexpr std::int64_t last = 253402300799 + 2;
        fuzz::expect(*seconds >= first && *seconds <= last, "a date lies in years 1 to 9999");
    }
    return 0;
}
