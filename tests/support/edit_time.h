#pragma once
// Time for the edit engine's tests: a manual clock at the real time, in the
// middle of a second, and file times in its whole seconds. Modification
// times are whole seconds and the monitor copies a file only once the clock
// is past the second of its time, so a test that moves the clock by whole
// seconds never stands at the edge of a file time it set.

#include <chrono>
#include <cmath>
#include <cstdint>

#include "core/os/clock.h"

namespace tandril::test {

// The wall time a manual clock of an edit test starts at.
inline double wall_mid_second() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::floor(std::chrono::duration<double>(now).count()) + 0.5;
}

// The clock's current second plus `offset`, as a file time.
inline std::chrono::file_clock::time_point file_second(const Clock& clock, int offset = 0) {
    const auto wall = std::chrono::sys_seconds(
        std::chrono::seconds(static_cast<std::int64_t>(std::floor(clock.wall())) + offset));
    return std::chrono::file_clock::from_sys(wall);
}

}  // namespace tandril::test
