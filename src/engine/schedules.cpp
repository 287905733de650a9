#include "engine/schedules.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace tandril {

namespace {

Uniform or_default(Uniform uniform) {
    return uniform ? std::move(uniform) : Uniform(default_uniform);
}

int past_first(int n) {
    return std::max(0, n - 1);
}

}  // namespace

double default_uniform() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    // The top 53 bits scaled by 2^-53: exactly representable and never 1.0,
    // which uniform_real_distribution does not promise for every library.
    return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

Schedule periodic(double wait, double delay, double jitter, Uniform uniform) {
    return [wait, delay, jitter, u = or_default(std::move(uniform))](int n) {
        return (n == 0 ? delay : wait) + u() * jitter;
    };
}

Schedule incremental(double start, double step, double stop, double jitter, Uniform uniform) {
    return [start, step, stop, jitter, u = or_default(std::move(uniform))](int n) {
        return std::min(start + past_first(n) * step + u() * jitter, stop);
    };
}

Schedule exponential(double multiplier, double stop, double jitter, Uniform uniform) {
    return [multiplier, stop, jitter, u = or_default(std::move(uniform))](int n) {
        // ldexp overflows to infinity for very large n; the cap then applies.
        return std::min(std::ldexp(multiplier, past_first(n)) + u() * jitter, stop);
    };
}

}  // namespace tandril
