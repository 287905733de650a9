#pragma once
// Broken-down calendar time, thread-safe on every platform (the C library's
// gmtime/localtime share one static buffer).

#include <ctime>

namespace tandril {

std::tm utc_tm(std::time_t seconds);
std::tm local_tm(std::time_t seconds);

}  // namespace tandril
