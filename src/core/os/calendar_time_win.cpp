/*
 * Uses gmtime_s and localtime_s, which on Windows take the result pointer first.
 */
#include "core/os/calendar_time.h"

namespace tandril {

std::tm utc_tm(std::time_t seconds) {
    std::tm tm{};
    ::gmtime_s(&tm, &seconds);
    return tm;
}

std::tm local_tm(std::time_t seconds) {
    std::tm tm{};
    ::localtime_s(&tm, &seconds);
    return tm;
}

}  // namespace tandril
