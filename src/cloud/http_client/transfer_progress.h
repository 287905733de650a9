#pragma once
// A request's transfer progress, as libcurl counts it.

#include <cstdint>
#include <functional>

namespace tandril::http {

struct TransferCounts {
    std::uint64_t down_now = 0;
    std::uint64_t down_total = 0;  // 0 while unknown
    std::uint64_t up_now = 0;
    std::uint64_t up_total = 0;
};

// Called on the transfer's thread on every piece of data and about once a
// second while nothing moves; keep it cheap. It cannot stop the transfer.
using ProgressCallback = std::function<void(const TransferCounts&)>;

}  // namespace tandril::http
