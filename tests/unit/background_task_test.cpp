// ctest-labels: threaded
// Background tasks: the state machine, the worker loop on a manual clock, the
// bus wiring, and the rule that deliveries between tasks never wait on each
// other's ticks.

#include "engine/background_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "engine/task_signals.h"
#include "log_capture.h"
#include "test_support.h"

namespace tandril {
namespace {

using namespace std::chrono_literals;
using test::wait_for;

constexpr double T0 = 1000.0;  // the manual clock's start

// ---- log capture -------------------------------------------------------------

// Error-log destinations cannot be removed, so one capture lives for the
// whole run and each test clears it.
test::LogCapture& captured_log() {
    return test::LogCapture::instance();
}

// The waits of "Scheduling next <task> tick after <wait> seconds", in order.
std::vector<double> scheduled_waits(const std::string& task) {
    std::vector<double> out;
    const std::string prefix = "Scheduling next " + task + " tick after ";
    for (const auto& m : captured_log().messages(log::DEBUG_LEVEL, prefix))
        out.push_back(std::strtod(m.c_str() + prefix.size(), nullptr));
    return out;
}

// ---- a scripted handler ------------------------------------------------------

struct TickCall {
    std::string state;
    bool timeout;
    double at;  // manual clock time
    std::thread::id thread;
};

// Records every call; tests add behaviour through the hooks, which are set
// before the task starts.
class ScriptedHandler : public TaskHandler {
  public:
    ScriptedHandler(Bus& bus, Clock& clock) : TaskHandler(bus), clock_(clock) {}

    std::function<void(const TickCall&, size_t index)> on_tick;
    std::function<bool(const std::string&, const std::string&)> on_transition;
    std::function<void()> on_active;

    void tick(const std::string& state, bool timeout) override {
        TickCall call{state, timeout, clock_.monotonic(), std::this_thread::get_id()};
        size_t index;
        {
            std::lock_guard lock(mutex_);
            ticks_.push_back(call);
            index = ticks_.size() - 1;
        }
        if (on_tick) on_tick(call, index);
        TaskHandler::tick(state, timeout);
    }
    bool transition(const std::string& state, const std::string& next_state) override {
        {
            std::lock_guard lock(mutex_);
            transitions_.push_back(state + ">" + next_state);
        }
        return on_transition ? on_transition(state, next_state) : false;
    }
    void tick_active() override {
        count(active_);
        if (on_active) on_active();
    }
    void tick_passive() override { count(passive_); }

    size_t tick_count() const {
        std::lock_guard lock(mutex_);
        return ticks_.size();
    }
    std::vector<TickCall> ticks() const {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    std::vector<std::string> transitions() const {
        std::lock_guard lock(mutex_);
        return transitions_;
    }
    void forget_transitions() {
        std::lock_guard lock(mutex_);
        transitions_.clear();
    }
    int active_ticks() const {
        std::lock_guard lock(mutex_);
        return active_;
    }
    int passive_ticks() const {
        std::lock_guard lock(mutex_);
        return passive_;
    }

  private:
    void count(int& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
    }
    Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<TickCall> ticks_;
    std::vector<std::string> transitions_;
    int active_ = 0;
    int passive_ = 0;
};

std::string thread_name() {
    char buf[32] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

// Members are destroyed in reverse: the task goes before its handler, clock
// and bus, and the watchdog watches the whole test including teardown.
class BackgroundTaskTest : public ::testing::Test {
  protected:
    void SetUp() override { captured_log().clear(); }

    BackgroundTask& make(Schedule schedule, std::optional<Schedule> retry = std::nullopt,
                         const std::string& name = "T") {
        task = std::make_unique<BackgroundTask>(bus, handler, std::move(schedule), std::move(retry),
                                                name, clock);
        return *task;
    }
    // Waits until the worker has made `n` tick calls and sleeps again.
    void settle(size_t n, int sleepers = 1) {
        ASSERT_TRUE(wait_for([&] {
            return handler.tick_count() == n && clock.waiters() == sleepers;
        })) << "ticks "
            << handler.tick_count() << ", want " << n;
    }
    TickCall tick(size_t index) const { return handler.ticks().at(index); }

    test::Watchdog watchdog{60s, "background task test"};
    Bus bus;
    ManualClock clock{T0};
    ScriptedHandler handler{bus, clock};
    std::unique_ptr<BackgroundTask> task;
};

using Transitions = std::vector<std::string>;

// ---- state machine -------------------------------------------------------------

struct StepCase {
    TaskState state;
    TaskEvent event;
    TaskAction action;
    TaskState next;
};

std::ostream& operator<<(std::ostream& out, const StepCase& c) {
    return out << task_state_name(c.state) << " + " << task_event_name(c.event);
}

class StateMachine : public ::testing::TestWithParam<StepCase> {};

TEST_P(StateMachine, Row) {
    const auto& c = GetParam();
    EXPECT_EQ(task_step(c.state, c.event), (TaskStep{c.action, c.next}));
}

using S = TaskState;
using E = TaskEvent;
using A = TaskAction;

// Every (state, event) pair, so that a missing or an extra row shows.
INSTANTIATE_TEST_SUITE_P(
    AllPairs, StateMachine,
    ::testing::Values(StepCase{S::Void, E::Start, A::StartWorker, S::Startup},
                      StepCase{S::Void, E::Stop, A::None, S::Void},
                      StepCase{S::Void, E::Pause, A::None, S::Void},
                      StepCase{S::Void, E::Resume, A::None, S::Void},
                      StepCase{S::Void, E::Ready, A::None, S::Void},
                      StepCase{S::Void, E::Gone, A::None, S::Void},
                      StepCase{S::Startup, E::Ready, A::None, S::Active},
                      StepCase{S::Startup, E::Stop, A::StopWorker, S::Void},
                      StepCase{S::Startup, E::Start, A::None, S::Startup},
                      StepCase{S::Startup, E::Pause, A::None, S::Startup},
                      StepCase{S::Startup, E::Resume, A::None, S::Startup},
                      StepCase{S::Startup, E::Gone, A::None, S::Startup},
                      StepCase{S::Active, E::Stop, A::StopWorker, S::Shutdown},
                      StepCase{S::Active, E::Pause, A::None, S::Passive},
                      StepCase{S::Active, E::Start, A::None, S::Active},
                      StepCase{S::Active, E::Resume, A::None, S::Active},
                      StepCase{S::Active, E::Ready, A::None, S::Active},
                      StepCase{S::Active, E::Gone, A::None, S::Active},
                      StepCase{S::Passive, E::Resume, A::None, S::Active},
                      StepCase{S::Passive, E::Stop, A::StopWorker, S::Shutdown},
                      StepCase{S::Passive, E::Start, A::None, S::Passive},
                      StepCase{S::Passive, E::Pause, A::None, S::Passive},
                      StepCase{S::Passive, E::Ready, A::None, S::Passive},
                      StepCase{S::Passive, E::Gone, A::None, S::Passive},
                      StepCase{S::Shutdown, E::Gone, A::None, S::Void},
                      StepCase{S::Shutdown, E::Start, A::StartWorker, S::Active},
                      StepCase{S::Shutdown, E::Stop, A::None, S::Shutdown},
                      StepCase{S::Shutdown, E::Pause, A::None, S::Shutdown},
                      StepCase{S::Shutdown, E::Resume, A::None, S::Shutdown},
                      StepCase{S::Shutdown, E::Ready, A::None, S::Shutdown}));

// ---- life cycle --------------------------------------------------------------

TEST_F(BackgroundTaskTest, LifeCycleThroughTheBus) {
    std::string name_in_tick;
    handler.on_tick = [&](const TickCall&, size_t index) {
        if (index == 0) name_in_tick = thread_name();
    };
    make(periodic(60), std::nullopt, "SERVER_SETTINGS_TASK");
    task->subscribe();

    bus.publish(channel::START);
    EXPECT_EQ(task->state(), "active");
    settle(1);
    bus.publish(channel::STOP);
    EXPECT_EQ(task->state(), "void");
    EXPECT_TRUE(task->join(0));

    // A tick at once, then the final tick of the stop with the flag false.
    auto ticks = handler.ticks();
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].state, "active");
    EXPECT_TRUE(ticks[0].timeout);
    EXPECT_EQ(ticks[1].state, "shutdown");
    EXPECT_FALSE(ticks[1].timeout);
    EXPECT_EQ(ticks[0].thread, ticks[1].thread);
    EXPECT_NE(ticks[0].thread, std::this_thread::get_id());
    EXPECT_EQ(name_in_tick, "SERVER_SETTINGS");  // 15 characters kept
    EXPECT_EQ(handler.active_ticks(), 1);
    EXPECT_EQ(handler.transitions(),
              (Transitions{"void>startup", "startup>active", "active>shutdown", "shutdown>void"}));

    auto& sink = captured_log();
    EXPECT_EQ(sink.messages(log::INFO_LEVEL, "Started "),
              (Transitions{"Started SERVER_SETTINGS_TASK task"}));
    EXPECT_EQ(sink.messages(log::INFO_LEVEL, "Stopped "),
              (Transitions{"Stopped SERVER_SETTINGS_TASK task"}));
    EXPECT_EQ(scheduled_waits("SERVER_SETTINGS_TASK"), (std::vector<double>{0, 60}));

    task->unsubscribe();
    bus.publish(channel::START);
    EXPECT_EQ(task->state(), "void");
}

TEST_F(BackgroundTaskTest, DestructorStopsAndJoinsTheWorker) {
    make(periodic(60, 15));
    task->start();
    settle(0);
    task.reset();
    auto ticks = handler.ticks();
    ASSERT_EQ(ticks.size(), 1u);  // the delay never ran out: only the final tick
    EXPECT_EQ(ticks[0].state, "shutdown");
    EXPECT_FALSE(ticks[0].timeout);
    EXPECT_EQ(handler.transitions().back(), "shutdown>void");
}

// The worker itself asks for the stop while it posts "ready": the stop of
// "startup" wins, and the worker leaves without a single tick.
TEST_F(BackgroundTaskTest, StopDuringStartupLeavesWithoutTicking) {
    bool stopped = false;
    handler.on_transition = [&](const std::string& state, const std::string&) {
        if (state == "startup" && !std::exchange(stopped, true)) task->stop();
        return false;
    };
    make(periodic(0));
    task->start();
    EXPECT_TRUE(task->join());
    EXPECT_EQ(task->state(), "void");
    EXPECT_EQ(handler.tick_count(), 0u);
    EXPECT_EQ(handler.transitions(),
              (Transitions{"void>startup", "startup>active", "startup>void"}));
}

// "stop" racing "start" from two threads, over fresh tasks: whichever wins,
// the task ends at rest, its worker is joined, and a task stopped in
// "startup" never ticked.
TEST_F(BackgroundTaskTest, StopRacingStartEndsAtRest) {
    int stopped_in_startup = 0;
    for (int round = 0; round < 200; ++round) {
        ScriptedHandler h(bus, clock);
        BackgroundTask t(bus, h, periodic(0, 3600), std::nullopt, "RACE", clock);
        std::latch go(2);
        std::thread starter([&] {
            go.arrive_and_wait();
            t.start();
        });
        std::thread stopper([&] {
            go.arrive_and_wait();
            t.stop();
        });
        starter.join();
        stopper.join();
        t.stop();
        ASSERT_TRUE(t.join(0));
        auto transitions = h.transitions();
        bool in_startup =
            std::find(transitions.begin(), transitions.end(), "startup>void") != transitions.end();
        if (in_startup) {
            ++stopped_in_startup;
            EXPECT_EQ(h.tick_count(), 0u) << "round " << round;
        }
    }
    RecordProperty("stopped_in_startup", stopped_in_startup);
}

// A handler may start its task again from the final tick: the worker that is
// winding down carries on, and no second worker appears.
TEST_F(BackgroundTaskTest, StartDuringShutdownKeepsTheSameWorker) {
    bool restarted = false;
    handler.on_tick = [&](const TickCall& call, size_t) {
        if (call.state == "shutdown" && !restarted) {
            restarted = true;
            task->start();
        }
    };
    make(periodic(60));
    task->start();
    settle(1);
    task->stop();  // returns once the state leaves "shutdown": here, for "active"
    EXPECT_EQ(task->state(), "active");
    settle(2);
    clock.advance(60);
    settle(3);
    task->stop();
    EXPECT_EQ(task->state(), "void");

    auto ticks = handler.ticks();
    ASSERT_EQ(ticks.size(), 4u);
    EXPECT_EQ(ticks[1].state, "shutdown");
    EXPECT_EQ(ticks[2].state, "active");
    EXPECT_TRUE(ticks[2].timeout);
    EXPECT_EQ(ticks[2].at, T0 + 60);
    for (const auto& t : ticks) EXPECT_EQ(t.thread, ticks[0].thread);
    EXPECT_EQ(handler.transitions(),
              (Transitions{"void>startup", "startup>active", "active>shutdown", "shutdown>active",
                           "active>shutdown", "shutdown>void"}));
    EXPECT_EQ(captured_log().messages(log::INFO_LEVEL, "Started ").size(), 2u);
}

// ---- pause and resume ------------------------------------------------------------

struct ModeCase {
    std::string name;
    std::vector<const char*> channels;
    Transitions transitions;
    std::string state;
};

std::ostream& operator<<(std::ostream& out, const ModeCase& c) {
    return out << c.name;
}

class ModeChanges : public BackgroundTaskTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeChanges, OnlyRealChangesCallTransition) {
    const auto& c = GetParam();
    make(periodic(60));
    task->subscribe();
    task->start();
    settle(1);
    handler.forget_transitions();
    for (const char* ch : c.channels) bus.publish(ch);
    EXPECT_EQ(handler.transitions(), c.transitions);
    EXPECT_EQ(task->state(), c.state);

    // A state change alone does not wake the worker; the next tick comes on
    // schedule and runs the work of the mode.
    settle(1);
    clock.advance(60);
    settle(2);
    EXPECT_EQ(tick(1).state, c.state);
    EXPECT_TRUE(tick(1).timeout);
    EXPECT_EQ(tick(1).at, T0 + 60);
    EXPECT_EQ(handler.passive_ticks(), c.state == "passive" ? 1 : 0);
    EXPECT_EQ(handler.active_ticks(), c.state == "active" ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeChanges,
    ::testing::Values(ModeCase{"pause", {channel::PAUSE}, {"active>passive"}, "passive"},
                      ModeCase{"pause_while_passive",
                               {channel::PAUSE, channel::PAUSE},
                               {"active>passive"},
                               "passive"},
                      ModeCase{"resume_while_active", {channel::RESUME}, {}, "active"},
                      ModeCase{"pause_resume_resume",
                               {channel::PAUSE, channel::RESUME, channel::RESUME},
                               {"active>passive", "passive>active"},
                               "active"}),
    [](const auto& p) { return p.param.name; });

// ---- early wakes -----------------------------------------------------------------

enum class Wake { Graceful, TransitionTrue };

struct WakeCase {
    std::string name;
    bool retry_mode;  // the first tick raises TaskRetry
    Wake wake;
    bool flag;         // of the early tick
    double next_wait;  // after the early tick
};

std::ostream& operator<<(std::ostream& out, const WakeCase& c) {
    return out << c.name;
}

class EarlyWake : public BackgroundTaskTest, public ::testing::WithParamInterface<WakeCase> {};

// The first tick comes at T0; the wake comes 20 s into the next wait (60 s
// normally, 100 s in retry mode).
TEST_P(EarlyWake, TicksAtOnce) {
    const auto& c = GetParam();
    handler.on_tick = [&](const TickCall&, size_t index) {
        if (index == 0 && c.retry_mode) throw TaskRetry("busy");
    };
    handler.on_transition = [](const std::string& state, const std::string& next) {
        return state == "passive" && next == "active";
    };
    make(periodic(60), periodic(100));
    task->subscribe();
    task->start();
    settle(1);
    clock.advance(20);
    if (c.wake == Wake::Graceful) {
        bus.publish(channel::GRACEFUL);
    } else {
        bus.publish(channel::PAUSE);  // answers false: no wake
        bus.publish(channel::RESUME);
    }
    settle(2);
    EXPECT_EQ(tick(1).at, T0 + 20);
    EXPECT_EQ(tick(1).timeout, c.flag);
    EXPECT_EQ(tick(1).state, "active");
    auto waits = scheduled_waits("T");
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[1], c.retry_mode ? 100 : 60);
    EXPECT_EQ(waits[2], c.next_wait);

    clock.advance(c.next_wait);
    settle(3);
    EXPECT_EQ(tick(2).at, T0 + 20 + c.next_wait);
    EXPECT_TRUE(tick(2).timeout);
    EXPECT_EQ(captured_log().messages(log::DEBUG_LEVEL, "Retrying ").size(),
              c.retry_mode ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyWake,
                         ::testing::Values(
                             // No work, and the next tick keeps its planned time T0 + 60.
                             WakeCase{"graceful_in_normal_wait", false, Wake::Graceful, false, 40},
                             // The retry happens at once; success returns to the normal schedule.
                             WakeCase{"graceful_in_retry_wait", true, Wake::Graceful, true, 60},
                             WakeCase{"transition_answering_true", false, Wake::TransitionTrue,
                                      false, 40}),
                         [](const auto& p) { return p.param.name; });

// ---- retries and errors --------------------------------------------------------------

enum class Outcome { Ok, Retry, Error };

struct RetryCase {
    std::string name;
    std::vector<Outcome> outcomes;            // of consecutive ticks
    std::vector<std::string> schedule_calls;  // "s<n>" normal, "r<n>" retry
};

std::ostream& operator<<(std::ostream& out, const RetryCase& c) {
    return out << c.name;
}

class RetryCounter : public BackgroundTaskTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryCounter, AsksTheRightScheduleForTheRightAttempt) {
    const auto& c = GetParam();
    std::mutex calls_mutex;
    std::vector<std::string> calls;
    auto recording = [&](char kind) {
        return [&, kind](int n) {
            std::lock_guard lock(calls_mutex);
            calls.push_back(kind + std::to_string(n));
            return 10.0;
        };
    };
    handler.on_tick = [&](const TickCall&, size_t index) {
        if (index >= c.outcomes.size()) return;
        if (c.outcomes[index] == Outcome::Retry) throw TaskRetry("later");
        if (c.outcomes[index] == Outcome::Error) throw std::runtime_error("broken");
    };
    make(recording('s'), recording('r'));
    task->start();
    for (size_t i = 0; i < c.outcomes.size(); ++i) {
        settle(i);
        clock.advance(10);
    }
    settle(c.outcomes.size());
    task->stop();
    for (const auto& t : handler.ticks()) {
        if (t.state == "active") {
            EXPECT_TRUE(t.timeout);
        }
    }
    task.reset();  // the schedules refer to this test's locals
    EXPECT_EQ(calls, c.schedule_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryCounter,
    ::testing::Values(RetryCase{"retries_then_success",
                                {Outcome::Retry, Outcome::Retry, Outcome::Retry, Outcome::Ok},
                                {"s0", "r1", "r2", "r3", "s1", "s1"}},
                      // An ordinary error ends retry mode: the counter starts over.
                      RetryCase{"error_ends_retry_mode",
                                {Outcome::Ok, Outcome::Retry, Outcome::Error, Outcome::Retry,
                                 Outcome::Retry},
                                {"s0", "s1", "r1", "s1", "r1", "r2", "s1"}}),
    [](const auto& p) { return p.param.name; });

// The certificate task's schedule while its handler keeps raising TaskRetry.
TEST_F(BackgroundTaskTest, CertificateRetriesBackOffToTheCap) {
    handler.on_tick = [](const TickCall& call, size_t) {
        if (call.state == "active") throw TaskRetry("no certificate");
    };
    make(periodic(604800, 15), exponential(1800, 28800, 600, [] { return 0.5; }), "CERT");
    task->start();
    double elapsed = 0;
    const std::vector<double> expected{15, 2100, 3900, 7500, 14700, 28800, 28800};
    for (size_t i = 0; i < expected.size(); ++i) {
        settle(i);
        clock.advance(expected[i]);
        elapsed += expected[i];
    }
    settle(expected.size());
    EXPECT_EQ(tick(expected.size() - 1).at, T0 + elapsed);
    auto waits = scheduled_waits("CERT");
    waits.pop_back();  // the wait after the last tick
    EXPECT_EQ(waits, expected);
}

// ---- waits across a suspend ------------------------------------------------

// The real clock's waiting on a machine the test can put to sleep: the
// continuous time jumps, while the condition variable's timer (on the
// monotonic clock) never hears of it. The real clock slices its waits at
// 60 s; here at 20 ms, so a missed jump would show as a missing tick.
class SleepingMachineClock final : public Clock {
  public:
    double monotonic() const override { return real_.monotonic(); }
    double wall() const override { return real_.wall() + slept_.load(); }
    double continuous() const override { return real_.continuous() + slept_.load(); }
    bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                    double deadline, const std::function<bool()>& done) override {
        ++waiters_;
        const bool result = real_.wait_until(cv, lock, deadline, done);
        --waiters_;
        return result;
    }
    void suspend(double seconds) { slept_.store(slept_.load() + seconds); }
    int waiters() const { return waiters_.load(); }

  private:
    // The real waiting, reading the time through this clock.
    class Sliced final : public SystemClock {
      public:
        explicit Sliced(const SleepingMachineClock& owner) : SystemClock(0.02), owner_(owner) {}
        double continuous() const override {
            return SystemClock::continuous() + owner_.slept_.load();
        }

      private:
        const SleepingMachineClock& owner_;
    };
    Sliced real_{*this};
    std::atomic<double> slept_{0};
    std::atomic<int> waiters_{0};
};

// A weekly task whose first tick falls due while the machine sleeps ticks
// soon after it wakes, not a week of waking time later.
template <typename MachineClock>
void tick_due_during_a_suspend(MachineClock& clock) {
    constexpr double WEEK = 604800;
    test::Watchdog watchdog{60s, "suspend test"};
    Bus bus;
    ScriptedHandler handler{bus, clock};
    BackgroundTask task(bus, handler, periodic(WEEK, WEEK), std::nullopt, "CERT", clock);
    task.start();
    ASSERT_TRUE(wait_for([&] { return clock.waiters() == 1; }));
    const double awake_before = clock.monotonic();
    clock.suspend(WEEK + 1);
    ASSERT_TRUE(wait_for([&] { return handler.tick_count() == 1; }, 20s))
        << "the tick due during the suspend never came";
    EXPECT_TRUE(handler.ticks()[0].timeout);
    EXPECT_EQ(handler.ticks()[0].state, "active");
    EXPECT_LT(clock.monotonic() - awake_before, WEEK);
    task.stop();
}

TEST(TaskAcrossSuspend, ScheduleCountsTheTimeAsleep) {
    ManualClock clock{T0};
    tick_due_during_a_suspend(clock);
    EXPECT_EQ(clock.monotonic(), T0);  // no waking time passed at all
}

TEST(TaskAcrossSuspend, RealClockNoticesTheJumpWithinASlice) {
    SleepingMachineClock clock;
    tick_due_during_a_suspend(clock);
}

TEST_F(BackgroundTaskTest, OrdinaryErrorEveryCycleIsLoggedOncePerCycle) {
    handler.on_active = [] { throw std::runtime_error("disk full"); };
    make(periodic(60));
    task->start();
    for (size_t i = 1; i <= 3; ++i) {
        settle(i);
        clock.advance(60);
    }
    settle(4);
    auto errors = captured_log().messages(log::ERROR_LEVEL);
    EXPECT_EQ(errors, Transitions(4, "Encountered error in T tick callback"));
    for (const auto& r : captured_log().records()) {
        if (r.level == log::ERROR_LEVEL) {
            EXPECT_NE(r.traceback.find("disk full"), std::string::npos);
        }
    }
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tick(i).at, T0 + 60.0 * static_cast<double>(i));
        EXPECT_TRUE(tick(i).timeout);
    }
    EXPECT_EQ(task->state(), "active");
}

TEST_F(BackgroundTaskTest, TransitionErrorIsLoggedAndTheStateStillChanges) {
    handler.on_transition = [](const std::string&, const std::string&) -> bool {
        throw std::logic_error("bad handler");
    };
    make(periodic(60));
    task->start();
    EXPECT_EQ(task->state(), "active");
    settle(1);
    task->pause();
    EXPECT_EQ(task->state(), "passive");
    task->stop();
    EXPECT_EQ(task->state(), "void");
    EXPECT_EQ(captured_log().messages(log::ERROR_LEVEL),
              Transitions(5, "Encountered error in T state transition callback"));
}

TEST_F(BackgroundTaskTest, TaskExitFromTheFirstTickEndsTheTask) {
    handler.on_tick = [](const TickCall&, size_t index) {
        if (index == 0) throw TaskExit("nothing to do");
    };
    make(periodic(60));
    task->subscribe();
    bus.publish(channel::START);
    EXPECT_TRUE(task->join());
    EXPECT_EQ(handler.tick_count(), 1u);  // no final tick
    EXPECT_EQ(handler.transitions(),
              (Transitions{"void>startup", "startup>active", "active>shutdown", "shutdown>void"}));
    EXPECT_EQ(captured_log().messages(log::INFO_LEVEL, "Stopping "),
              (Transitions{"Stopping T tick because of nothing to do"}));

    // The engine's later stop finds nothing to do.
    bus.publish(channel::STOP);
    EXPECT_EQ(handler.transitions().size(), 4u);
    EXPECT_EQ(handler.tick_count(), 1u);

    // A later start makes a new worker.
    bus.publish(channel::START);
    EXPECT_EQ(task->state(), "active");
    settle(2);
    EXPECT_EQ(captured_log().messages(log::INFO_LEVEL, "Started ").size(), 2u);
    EXPECT_EQ(handler.transitions().at(4), "void>startup");
    bus.publish(channel::STOP);
    EXPECT_EQ(task->state(), "void");
}

// ---- calls from the task's own worker ------------------------------------------------

struct SelfCase {
    std::string name;
    std::function<void(Bus&, BackgroundTask&)> call;  // from the first tick
    std::string state_after;                          // seen in the tick right after
    std::string final_state;
    size_t ticks;  // in all, once the test has advanced 60 s
};

std::ostream& operator<<(std::ostream& out, const SelfCase& c) {
    return out << c.name;
}

class OwnWorker : public BackgroundTaskTest, public ::testing::WithParamInterface<SelfCase> {};

TEST_P(OwnWorker, NeverWaitsForItself) {
    const auto& c = GetParam();
    std::string state_after;
    handler.on_tick = [&](const TickCall&, size_t index) {
        if (index != 0) return;
        c.call(bus, *task);
        state_after = task->state();
    };
    make(periodic(60));
    task->subscribe();
    task->start();
    ASSERT_TRUE(wait_for([&] { return handler.tick_count() == 1; }));
    if (c.final_state == "void") {
        EXPECT_TRUE(task->join());
    } else {
        settle(1);  // no early wake from its own call
        clock.advance(60);
        settle(2);
        EXPECT_TRUE(tick(1).timeout);
        EXPECT_EQ(tick(1).at, T0 + 60);
    }
    EXPECT_EQ(state_after, c.state_after);
    EXPECT_EQ(task->state(), c.final_state);
    EXPECT_EQ(handler.tick_count(), c.ticks);
    task.reset();  // the hook refers to this test's locals
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnWorker,
    ::testing::Values(
        // Stopped from its own tick: no final tick.
        SelfCase{"publishes_stop", [](Bus& b, BackgroundTask&) { b.publish(channel::STOP); },
                 "shutdown", "void", 1},
        SelfCase{"publishes_pause", [](Bus& b, BackgroundTask&) { b.publish(channel::PAUSE); },
                 "passive", "passive", 2},
        SelfCase{"publishes_graceful",
                 [](Bus& b, BackgroundTask&) { b.publish(channel::GRACEFUL); }, "active", "active",
                 2},
        SelfCase{"joins", [](Bus&, BackgroundTask& self) { EXPECT_FALSE(self.join()); }, "active",
                 "active", 2}),
    [](const auto& p) { return p.param.name; });

// ---- the mailbox ---------------------------------------------------------------------

// While a tick runs, pause, resume and graceful from another thread return at
// once; the events take effect in arrival order when the tick ends, and the
// graceful ends the next wait at once.
TEST_F(BackgroundTaskTest, CallsDuringATickAreMailedNotBlocked) {
    std::latch in_tick(1), release(1);
    handler.on_tick = [&](const TickCall&, size_t index) {
        if (index != 0) return;
        in_tick.count_down();
        release.wait();
    };
    // start() returns only once the worker lets go of the task lock, so the
    // first tick comes after a delay.
    make(periodic(60, 5));
    task->start();
    settle(0);
    clock.advance(5);
    in_tick.wait();
    task->pause();
    task->resume();
    task->pause();
    task->graceful();
    EXPECT_EQ(handler.transitions(), (Transitions{"void>startup", "startup>active"}));
    EXPECT_EQ(task->state(), "active");
    release.count_down();

    settle(2);  // the early tick needs no clock movement
    EXPECT_EQ(handler.transitions(),
              (Transitions{"void>startup", "startup>active", "active>passive", "passive>active",
                           "active>passive"}));
    EXPECT_EQ(tick(1).state, "passive");
    EXPECT_FALSE(tick(1).timeout);
    EXPECT_EQ(tick(1).at, T0 + 5);
    EXPECT_EQ(scheduled_waits("T"), (std::vector<double>{5, 60, 60}));
    task.reset();  // the hook refers to this test's latches
}

// The two deliveries that would deadlock if a bus call waited for another
// task's tick: the certificate task publishes "graceful" and the monitor
// "pause", each from its own tick, at the same moment, round after round.
TEST_F(BackgroundTaskTest, TicksPublishingToEachOtherAtOnceDoNotDeadlock) {
    test::Watchdog hang{20s, "cross-publishing tasks"};
    constexpr size_t ROUNDS = 10;
    std::barrier<> both_in_tick(2);
    ScriptedHandler cert_handler(bus, clock);
    ScriptedHandler& monitor_handler = handler;
    auto publish_from_tick = [&](const char* ch) {
        return [&, ch](const TickCall& call, size_t) {
            if (!call.timeout) return;  // the monitor's early ticks
            both_in_tick.arrive_and_wait();
            bus.publish(ch);
        };
    };
    cert_handler.on_tick = publish_from_tick(channel::GRACEFUL);
    monitor_handler.on_tick = publish_from_tick(channel::PAUSE);
    // A delay before the first ticks: "start" returns only once each worker
    // sleeps, and neither tick may wait at the barrier before both started.
    BackgroundTask cert(bus, cert_handler, periodic(60, 5), std::nullopt, "CERT", clock);
    BackgroundTask& monitor = make(periodic(60, 5), std::nullopt, "MONITOR");
    cert.subscribe();
    monitor.subscribe();
    bus.publish(channel::START);
    ASSERT_TRUE(wait_for([&] { return clock.waiters() == 2; }));
    clock.advance(5);

    for (size_t round = 1; round <= ROUNDS; ++round) {
        // Each round: one tick of the certificate task; the monitor's tick
        // and the early tick the graceful gave it.
        ASSERT_TRUE(wait_for([&] {
            return cert_handler.tick_count() == round &&
                   monitor_handler.tick_count() == 2 * round && clock.waiters() == 2;
        })) << "round "
            << round;
        // No advance after the last round: a tick left waiting at the barrier
        // for a partner that was stopped meanwhile would never return.
        if (round < ROUNDS) clock.advance(60);
    }
    bus.publish(channel::STOP);

    EXPECT_EQ(cert.state(), "void");
    EXPECT_EQ(monitor.state(), "void");
    // The mailed pause reached the certificate task once its tick ended.
    EXPECT_EQ(cert_handler.transitions(),
              (Transitions{"void>startup", "startup>active", "active>passive", "passive>shutdown",
                           "shutdown>void"}));
    auto monitor_ticks = monitor_handler.ticks();
    EXPECT_EQ(monitor_ticks[1].state, "passive");
    EXPECT_FALSE(monitor_ticks[1].timeout);
    EXPECT_EQ(monitor_ticks[1].at, T0 + 5);
    auto cert_ticks = cert_handler.ticks();
    for (size_t i = 0; i < ROUNDS; ++i)
        EXPECT_EQ(cert_ticks[i].at, T0 + 5 + 60.0 * static_cast<double>(i));
    task.reset();  // the monitor's hook refers to this test's barrier
}

}  // namespace
}  // namespace tandril
