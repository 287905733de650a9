// The schedule generators of background tasks: the wait for attempt n, with
// the random part pinned down by an injected uniform source.

#include "engine/schedules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tandril {
namespace {

Uniform fixed(double u) {
    return [u] { return u; };
}

struct ScheduleCase {
    std::string name;
    Schedule (*make)(Uniform);
    double u;
    std::vector<double> waits;  // expected for n = 0, 1, 2, ...
};

std::ostream& operator<<(std::ostream& out, const ScheduleCase& c) {
    return out << c.name;
}

class ScheduleTable : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTable, WaitForEachAttempt) {
    const auto& c = GetParam();
    Schedule schedule = c.make(fixed(c.u));
    for (size_t n = 0; n < c.waits.size(); ++n) {
        EXPECT_DOUBLE_EQ(schedule(static_cast<int>(n)), c.waits[n]) << "n = " << n;
    }
}

// Defaults of each generator and the jitter and cap arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Generators, ScheduleTable,
    ::testing::Values(
        ScheduleCase{
            "periodic_defaults", [](Uniform u) { return periodic(0, 0, 0, u); }, 0.9, {0, 0, 0}},
        // A periodic without delay ticks at once, then every `wait`.
        ScheduleCase{"periodic_wait_60",
                     [](Uniform u) { return periodic(60, 0, 0, u); },
                     0.5,
                     {0, 60, 60, 60}},
        ScheduleCase{"periodic_delay",
                     [](Uniform u) { return periodic(21600, 5, 0, u); },
                     0.5,
                     {5, 21600, 21600}},
        ScheduleCase{
            "periodic_jitter", [](Uniform u) { return periodic(10, 2, 4, u); }, 0.25, {3, 11, 11}},
        ScheduleCase{"incremental_defaults",
                     [](Uniform u) { return incremental(0, 1, NO_CAP, 0, u); },
                     0.5,
                     {0, 0, 1, 2, 3}},
        ScheduleCase{"incremental_start_step",
                     [](Uniform u) { return incremental(10, 5, NO_CAP, 0, u); },
                     0.5,
                     {10, 10, 15, 20}},
        // The cap comes after the jitter: 15 + 1 and 20 + 1 become exactly 17.
        ScheduleCase{"incremental_cap_after_jitter",
                     [](Uniform u) { return incremental(10, 5, 17, 4, u); },
                     0.25,
                     {11, 11, 16, 17, 17}},
        ScheduleCase{"exponential_defaults",
                     [](Uniform u) { return exponential(1, NO_CAP, 0, u); },
                     0.5,
                     {1, 1, 2, 4, 8, 16}},
        ScheduleCase{"exponential_cap",
                     [](Uniform u) { return exponential(3, 20, 0, u); },
                     0.5,
                     {3, 3, 6, 12, 20, 20}}),
    [](const auto& p) { return p.param.name; });

// The certificate task's retry schedule: 1800 x 2^(n-1) plus a jitter below
// 600, and exactly the cap of 28800 from the fifth retry on, whatever U is.
struct CertRetryCase {
    double u;
    std::vector<double> retries;  // n = 1 .. 7
};

class CertRetry : public ::testing::TestWithParam<CertRetryCase> {};

TEST_P(CertRetry, DoublesThenStaysAtTheCap) {
    const auto& c = GetParam();
    Schedule retry = exponential(1800, 28800, 600, fixed(c.u));
    for (size_t i = 0; i < c.retries.size(); ++i) {
        EXPECT_DOUBLE_EQ(retry(static_cast<int>(i) + 1), c.retries[i]) << "retry " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jitter, CertRetry,
    ::testing::Values(CertRetryCase{0.0, {1800, 3600, 7200, 14400, 28800, 28800, 28800}},
                      CertRetryCase{0.5, {2100, 3900, 7500, 14700, 28800, 28800, 28800}},
                      // U just below 1: the first retry stays below 2400.
                      CertRetryCase{0.999999,
                                    {1800 + 599.9994, 3600 + 599.9994, 7200 + 599.9994,
                                     14400 + 599.9994, 28800, 28800, 28800}}));

TEST(Schedules, NoCapIsTheLargestIntegerNotInfinity) {
    Schedule steep = exponential(1, NO_CAP, 0, fixed(0));
    EXPECT_EQ(steep(5000), NO_CAP);  // 2^4999 overflows; the cap applies
    EXPECT_TRUE(std::isfinite(steep(5000)));
    EXPECT_EQ(NO_CAP, 9223372036854775807.0);
    Schedule linear = incremental(0, 1e18, NO_CAP, 0, fixed(0));
    EXPECT_EQ(linear(100), NO_CAP);
    EXPECT_EQ(linear(3), 2e18);
}

TEST(Schedules, DrawsAFreshUniformOnEveryCall) {
    int draws = 0;
    double next = 0.0;
    Schedule schedule = periodic(10, 0, 2, [&] {
        ++draws;
        next += 0.25;
        return next;
    });
    EXPECT_DOUBLE_EQ(schedule(0), 0.5);
    EXPECT_DOUBLE_EQ(schedule(1), 11.0);
    EXPECT_DOUBLE_EQ(schedule(1), 11.5);
    EXPECT_EQ(draws, 3);
}

TEST(Schedules, DefaultSourceStaysInTheHalfOpenUnitRange) {
    Schedule schedule = periodic(0, 0, 1);  // the wait is U itself
    double low = 1.0, high = 0.0;
    for (int i = 0; i < 20000; ++i) {
        double u = schedule(1);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        low = std::min(low, u);
        high = std::max(high, u);
    }
    // Drawn afresh: spread over the range rather than one repeated value.
    EXPECT_LT(low, 0.01);
    EXPECT_GT(high, 0.99);
}

}  // namespace
}  // namespace tandril
