// ctest-labels: threaded
// cached(): the first successful result is kept; a failing call keeps nothing.

#include "core/os/cached.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tandril {
namespace {

// Counts how often the function wrapped by cached() really runs, next to what its callers get
// back. Three tests use a plain counter on one thread; the last lets eight threads meet an empty
// wrapper and therefore counts atomically.
TEST(Cached, FirstResultIsKept) {
    int calls = 0;
    auto value = cached([&calls] { return std::to_string(++calls); });
    EXPECT_FALSE(value.has_value());
    EXPECT_EQ(value(), "1");
    EXPECT_EQ(value(), "1");
    EXPECT_EQ(calls, 1);
}

TEST(Cached, FailingFirstCallStoresNothing) {
    int calls = 0;
    auto value = cached([&calls] {
        // The counter rises before the throw, so the failed call is number 1 and the retry returns
        // 2.
        if (++calls == 1) throw std::runtime_error("not yet");
        return calls;
    });
    EXPECT_THROW(value(), std::runtime_error);
    EXPECT_FALSE(value.has_value());
    EXPECT_EQ(value(), 2);
    EXPECT_EQ(value(), 2);
    EXPECT_EQ(calls, 2);
}

TEST(Cached, CopiesShareTheResultAndResetForgetsIt) {
    int calls = 0;
    auto value = cached([&calls] { return ++calls; });
    auto copy = value;
    EXPECT_EQ(value(), 1);
    EXPECT_EQ(copy(), 1);
    // Resetting the copy empties the original too, which then computes 2.
    copy.reset();
    EXPECT_EQ(value(), 2);
    EXPECT_EQ(calls, 2);
}

TEST(Cached, ConcurrentFirstCallsAgreeOnOneResult) {
    std::atomic<int> calls{0};
    auto value = cached([&calls] {
        ++calls;
        return std::string("fact");
    });
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&value, &s] { s = value(); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, "fact");
    // More than one run is accepted: threads may overlap before a result is stored, as long as all
    // see the same text.
    EXPECT_GE(calls.load(), 1);
    const int after = calls.load();
    EXPECT_EQ(value(), "fact");
    EXPECT_EQ(calls.load(), after) << "a stored result is not computed again";
}

}  // namespace
}  // namespace tandril
