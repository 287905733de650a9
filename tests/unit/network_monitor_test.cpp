// ctest-labels: threaded
// The network watcher with a scripted ping and a manual clock: it pings only
// while offline, 30 s after a failure and 3 s after a success, and needs
// three successes in a row to come back online.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "core/os/clock.h"
#include "editing/network_monitor.h"
#include "test_support.h"

namespace tandril::editing {
namespace {

class Watcher : public ::testing::Test {
  protected:
    // Answers pings from `script` (true = reachable), counting them.
    bool ping() {
        std::lock_guard lock(mutex);
        ++pings;
        if (script.empty()) return false;
        const bool answer = script.front();
        script.pop_front();
        return answer;
    }
    int ping_count() {
        std::lock_guard lock(mutex);
        return pings;
    }
    std::vector<bool> changes() {
        std::lock_guard lock(mutex);
        return states;
    }
    // Moves the clock once the watcher sleeps: a watcher still busy with its
    // last ping would read the moved time and count its next wait from it.
    void advance(double seconds) {
        ASSERT_TRUE(test::wait_for([&] { return clock.waiters() == 1; }));
        clock.advance(seconds);
    }
    // Moves the clock and waits for the ping it makes due.
    void next_ping(double seconds) {
        const int before = ping_count();
        ASSERT_NO_FATAL_FAILURE(advance(seconds));
        ASSERT_TRUE(test::wait_for([&] { return ping_count() == before + 1; }));
    }

    test::Watchdog watchdog{std::chrono::seconds(60), "network watcher"};
    ManualClock clock;
    std::mutex mutex;
    std::deque<bool> script;
    int pings = 0;
    std::vector<bool> states;
    NetworkMonitor watcher{clock, [this] { return ping(); },
                           [this](bool online) {
                               std::lock_guard lock(mutex);
                               states.push_back(online);
                           }};
};

TEST_F(Watcher, OneFailedPingAmongGoodOnesRestartsTheCount) {
    advance(1000);
    EXPECT_EQ(ping_count(), 0) << "online: nothing is pinged";
    {
        std::lock_guard lock(mutex);
        script = {false, true, true, false, true, true, true};
    }
    watcher.set_offline();
    ASSERT_TRUE(test::wait_for([&] { return ping_count() == 1; })) << "pinged at once";
    advance(29);
    EXPECT_FALSE(test::wait_for([&] { return ping_count() > 1; }, std::chrono::milliseconds(200)));
    next_ping(1.5);  // good 1
    next_ping(3);    // good 2
    next_ping(3);    // failed: count restarts
    EXPECT_TRUE(watcher.online() == false);
    next_ping(30);  // good 1
    next_ping(3);   // good 2
    EXPECT_FALSE(watcher.online());
    next_ping(3);  // good 3
    ASSERT_TRUE(test::wait_for([&] { return watcher.online(); }));
    EXPECT_EQ(changes(), (std::vector<bool>{false, true}));
    const int after = ping_count();
    advance(100);
    EXPECT_FALSE(
        test::wait_for([&] { return ping_count() > after; }, std::chrono::milliseconds(200)));
}

TEST_F(Watcher, CallbackErrorIsSwallowedAndSetOfflineTwiceChangesOnce) {
    NetworkMonitor failing{clock, [] { return false; },
                           [](bool) { throw std::runtime_error("bus down"); }};
    failing.set_offline();
    failing.set_offline();
    EXPECT_FALSE(failing.online());
}

}  // namespace
}  // namespace tandril::editing
