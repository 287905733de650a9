// ctest-labels: threaded
// run_async(): results and failures of any type reach the future, a call
// cancelled before it starts never runs, and the thread carries its name.

#include "core/os/run_async.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/log/log.h"
#include "test_support.h"

namespace tandril {
namespace {

using namespace std::chrono_literals;

// A gate the function under test waits at. It opens at the latest when the
// test ends, and the function holds the latch by shared_ptr, so a failing
// test never leaves a detached thread waiting on freed memory.
class Gate {
  public:
    // Copying is ruled out because two gates sharing one latch would each count it down, and
    // taking a latch below zero is undefined behaviour.
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }

    void open() {
        // Tests open the gate themselves and the destructor opens it again, so call_once keeps the
        // count from being lowered twice.
        std::call_once(opened_, [this] { latch_->count_down(); });
    }
    std::function<void()> waiter() const {
        // Captures a copy of the shared_ptr and not this, so the waiting thread keeps the latch
        // alive after the Gate is gone.
        return [latch = latch_] { latch->wait(); };
    }

  private:
    std::shared_ptr<std::latch> latch_ = std::make_shared<std::latch>(1);
    std::once_flag opened_;
};

TEST(RunAsync, ResultIsDelivered) {
    test::Watchdog watchdog(60s);
    auto future = run_async(
        "TEST_RESULT",
        [](int number, const std::string& text) { return text + std::to_string(number); }, 42,
        std::string("answer-"));
    EXPECT_EQ(future.get(), "answer-42");
    // Unlike std::future, whose get() can be called only once, this one hands out its result
    // again.
    EXPECT_EQ(future.get(), "answer-42");  // the result stays readable
    EXPECT_TRUE(future.done());
    EXPECT_FALSE(future.running());
    EXPECT_FALSE(future.cancelled());
    EXPECT_EQ(future.status(), AsyncStatus::Finished);
    // Cancelling a finished call is refused and leaves its state alone.
    EXPECT_FALSE(future.cancel());
    EXPECT_FALSE(future.cancelled());
}

TEST(RunAsync, MoveOnlyArgumentsAndVoidFunctions) {
    test::Watchdog watchdog(60s);
    // unique_ptr can't be copied, so this compiles only if the argument is moved all the way into
    // the function's by-value parameter.
    auto owned = run_async(
        "TEST_MOVE", [](std::unique_ptr<int> value) { return *value * 2; },
        std::make_unique<int>(21));
    EXPECT_EQ(owned.get(), 42);

    // Shared with the function instead of captured by reference, so the flag outlives whichever
    // side ends first.
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto side_effect = run_async("TEST_VOID", [called] { called->store(true); });
    side_effect.get();
    EXPECT_TRUE(called->load());
    EXPECT_TRUE(side_effect.done());
}

TEST(RunAsync, FailuresOfAnyKindLandInTheFutureAndAreNotLogged) {
    test::Watchdog watchdog(60s);
    test::TempDir logs;
    log::init(log::DEBUG_LEVEL, logs.path(), {.redirect_stderr = false});

    // The check receives the stored exception and rethrows it to look at its type, which also
    // works for an int that has no what().
    struct Case {
        const char* what;
        std::function<int()> fn;
        std::function<void(std::exception_ptr)> check;
    };
    const std::array<Case, 3> cases{{
        {"std::runtime_error", []() -> int { throw std::runtime_error("server gone"); },
         [](std::exception_ptr failure) {
             try {
                 std::rethrow_exception(failure);
             } catch (const std::runtime_error& e) {
                 EXPECT_STREQ(e.what(), "server gone");
             } catch (...) {
                 ADD_FAILURE() << "another type";
             }
         }},
        {"int, outside the std::exception family", []() -> int { throw 7; },
         [](std::exception_ptr failure) {
             try {
                 std::rethrow_exception(failure);
             } catch (int value) {
                 EXPECT_EQ(value, 7);
             } catch (...) {
                 ADD_FAILURE() << "another type";
             }
         }},
        {"std::bad_alloc", []() -> int { throw std::bad_alloc(); },
         [](std::exception_ptr failure) {
             EXPECT_THROW(std::rethrow_exception(failure), std::bad_alloc);
         }},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto future = run_async("TEST_FAIL", c.fn);
        // wait() reports the failure just as get() does, and reading it the first time doesn't use
        // it up: both calls must yield the same type and value.
        for (const auto& read : {std::function<void()>([&] { future.wait(); }),
                                 std::function<void()>([&] { future.get(); })}) {
            std::exception_ptr failure;
            try {
                read();
            } catch (...) {
                failure = std::current_exception();
            }
            // Rethrowing a null exception_ptr is undefined, so the case stops here if nothing was
            // thrown.
            ASSERT_TRUE(failure);
            c.check(failure);
        }
        EXPECT_TRUE(future.done());
        EXPECT_FALSE(future.cancelled());
    }
    log::shutdown();
    const auto error_log = logs / "error.log";
    // An absent error.log passes too, since it means that no error was written.
    if (std::filesystem::exists(error_log)) {
        EXPECT_EQ(test::read_file(error_log), "");
    }
}

// The job is the thread's half of run_async(); running it here, after the
// cancel, is exactly what the new thread would do if it started late.
TEST(RunAsync, CancelledBeforeStartNeverRuns) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Builds the job without starting a thread, so the test decides when it runs and the order of
    // cancel and start is fixed.
    auto job = make_async_job([calls] { return ++*calls; });
    auto future = job.future();
    EXPECT_EQ(future.status(), AsyncStatus::Pending);
    EXPECT_FALSE(future.done());

    // Succeeds because the call is still Pending; the job then finds it cancelled and leaves the
    // counter at 0.
    EXPECT_TRUE(future.cancel());
    job();
    EXPECT_EQ(calls->load(), 0);
    EXPECT_TRUE(future.cancelled());
    EXPECT_TRUE(future.done());
    EXPECT_FALSE(future.running());
    EXPECT_TRUE(future.cancel());  // cancelling again still holds
    EXPECT_THROW(future.get(), AsyncCancelled);
    EXPECT_THROW(future.wait(), AsyncCancelled);
}

TEST(RunAsync, JobRunsOnceThroughItsStates) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Adds its step to a shared counter, so running twice would give 10 where the checks expect 5.
    auto job = make_async_job([calls](int step) { return *calls += step; }, 5);
    auto future = job.future();
    job();
    job();  // a second start finds the call finished and does nothing
    EXPECT_EQ(calls->load(), 5);
    EXPECT_EQ(future.status(), AsyncStatus::Finished);
    EXPECT_EQ(future.get(), 5);
}

TEST(RunAsync, RunningCallCannotBeCancelled) {
    test::Watchdog watchdog(60s);
    Gate gate;
    auto future = run_async("TEST_RUNNING", [wait = gate.waiter()] {
        wait();
        return 1;
    });
    // Without this wait the cancel below could arrive while the call is still Pending and succeed.
    // If the wait fails, the test returns and the gate's destructor releases the thread.
    ASSERT_TRUE(test::wait_for([&] { return future.running(); }));
    EXPECT_FALSE(future.done());
    EXPECT_FALSE(future.cancel());
    EXPECT_FALSE(future.cancelled());
    // Opened only after the refused cancel; the result 1 then shows that the attempt did the call
    // no harm.
    gate.open();
    EXPECT_EQ(future.get(), 1);
}

TEST(RunAsync, ThreadCarriesItsNameWhileTheFunctionRuns) {
    test::Watchdog watchdog(60s);
    struct Case {
        const char* name;
        const char* shown;
    };
    // Linux keeps 16 bytes for a thread name including the final NUL, so the third name is cut
    // after its first 15 characters, at the T of THAN.
    const std::array<Case, 3> cases{{
        {"TRACKING _ASYNC", "TRACKING _ASYNC"},  // exactly the 15 characters Linux keeps
        {"SHORT", "SHORT"},
        {"A_NAME_LONGER_THAN_FIFTEEN", "A_NAME_LONGER_T"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        auto thread_id = std::make_shared<std::promise<pid_t>>();
        auto id_known = thread_id->get_future();
        auto future = run_async(c.name, [thread_id, wait = gate.waiter()] {
            // The thread reports its own id and then waits at the gate, because its entry under
            // /proc disappears once it ends.
            thread_id->set_value(::gettid());
            wait();
        });
        const pid_t tid = id_known.get();
        const auto comm = std::filesystem::path("/proc/self/task") / std::to_string(tid) / "comm";
        // The kernel adds a newline when comm is read, hence the "\n" after the name.
        EXPECT_EQ(test::read_file(comm), std::string(c.shown) + "\n");
        gate.open();
        future.get();
    }
}

}  // namespace
}  // namespace tandril
