/*
 * Uses the reentrant gmtime_r and localtime_r, which fill the caller's own struct.
 */
#include "core/os/calendar_time.h"

namespace tandril {

std::tm utc_tm(std::time_t seconds) {
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    return tm;
}

std::tm local_tm(std::time_t seconds) {
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    return tm;
}

}  // namespace tandril
