// ctest-labels: threaded
// synchronized(): every call of the wrapped function holds the lock.

#include "core/synchronized.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tandril {
namespace {

// A lock that remembers whether it is held, to observe it from inside a call.
class ObservedLock {
  public:
    void lock() {
        mutex_.lock();
        // Set after locking and cleared before unlocking, so both writes to held_ happen while
        // mutex_ is held.
        held_ = true;
    }
    void unlock() {
        held_ = false;
        mutex_.unlock();
    }
    // Does not lock mutex_: it is called from inside the wrapped function, where locking again on
    // the same thread would deadlock.
    bool held() const { return held_; }

  private:
    std::mutex mutex_;
    bool held_ = false;
};

TEST(Synchronized, HoldsTheLockDuringTheCallOnly) {
    ObservedLock lock;
    auto call = synchronized(lock, [&lock](int a, int b) {
        EXPECT_TRUE(lock.held());
        return a + b;
    });
    EXPECT_EQ(call(2, 3), 5);
    EXPECT_FALSE(lock.held());
}

TEST(Synchronized, ReleasesTheLockWhenTheCallThrows) {
    ObservedLock lock;
    auto call = synchronized(lock, [] { throw std::runtime_error("boom"); });
    EXPECT_THROW(call(), std::runtime_error);
    EXPECT_FALSE(lock.held());
}

TEST(Synchronized, ReferenceResultsStayReferences) {
    std::mutex lock;
    int stored = 1;
    // The explicit int& matters, since a plain lambda would return a copy. Assigning 7 through the
    // wrapper then has to reach stored itself.
    auto get = synchronized(lock, [&stored]() -> int& { return stored; });
    get() = 7;
    EXPECT_EQ(stored, 7);
}

TEST(Synchronized, RecursiveLockAllowsNestedCalls) {
    std::recursive_mutex lock;
    auto inner = synchronized(lock, [] { return 1; });
    // outer still holds the lock when inner takes it again on the same thread, which a plain
    // std::mutex does not permit.
    auto outer = synchronized(lock, [&inner] { return inner() + 1; });
    EXPECT_EQ(outer(), 2);
}

TEST(Synchronized, ConcurrentCallsDoNotInterleave) {
    std::mutex lock;
    long counter = 0;  // plain: only the lock protects it
    // Four threads add 10000 each. Unlocked increments could overwrite one another and leave less
    // than 40000.
    auto increment = synchronized(lock, [&counter] { ++counter; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&increment] {
            for (int i = 0; i < 10000; ++i) increment();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace tandril
