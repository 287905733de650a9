#pragma once
// Schedules of background tasks: a schedule maps the attempt number n
// (0, 1, 2, ...) to the wait in seconds before the next tick. The task asks
// for n = 0 once (the first wait) and n = 1 after each completed cycle; a
// retry schedule is asked for n = 1, 2, 3, ... over consecutive retries.
//
// Every generator adds U x jitter, with U uniform in [0, 1) drawn afresh on
// each call, and applies its cap after the jitter, so a capped wait is
// exactly the cap. Tests pass their own `uniform` to pin U down.

#include <cstdint>
#include <functional>
#include <limits>

namespace tandril {

using Schedule = std::function<double(int n)>;

// A source of uniform numbers in [0, 1).
using Uniform = std::function<double()>;

// "No cap": the largest 64-bit integer, so an uncapped wait stays finite in
// the logs and never turns into infinity.
inline constexpr double NO_CAP = static_cast<double>(std::numeric_limits<std::int64_t>::max());

// The process-wide source behind every schedule that is not given one
// (thread-safe).
double default_uniform();

// n = 0: delay + U x jitter; n >= 1: wait + U x jitter.
Schedule periodic(double wait = 0, double delay = 0, double jitter = 0, Uniform uniform = {});

// min(start + max(0, n - 1) x step + U x jitter, stop).
Schedule incremental(double start = 0, double step = 1, double stop = NO_CAP, double jitter = 0,
                     Uniform uniform = {});

// min(multiplier x 2^max(0, n - 1) + U x jitter, stop).
Schedule exponential(double multiplier = 1, double stop = NO_CAP, double jitter = 0,
                     Uniform uniform = {});

}  // namespace tandril
