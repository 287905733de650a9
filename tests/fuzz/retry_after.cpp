// "Retry-After" values (parse_retry_header): an HTTP date against a fixed
// now, or a decimal number of seconds.
//
// Input: the header's value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/http_client/retry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandril;
    const std::string value(reinterpret_cast<const char*>(data), size);
    http::parse_retry_header(value, 1.7e9);
    return 0;
}
