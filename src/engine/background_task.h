#pragma once
// A background task: a bus plug-in that owns one worker thread and calls a
// TaskHandler on a schedule. It starts and stops with the engine ("start",
// "stop"), turns passive and active on "pause" and "resume", wakes early on
// "graceful", waits on its retry schedule when a tick raises TaskRetry and
// ends itself when a tick raises TaskExit.
//
// Locking, and why no two tasks can wait on each other
// ----------------------------------------------------
// Each task has one re-entrant task lock. The worker holds it for its whole
// life and lets go only while it sleeps between cycles, so a tick and a state
// change of one task never overlap and a handler needs no lock against its
// own ticks. A call from the worker itself (a handler publishing "pause" or
// "stop" for its own task from its tick) re-enters the lock and never waits
// for itself.
//
// Ticks publish on the bus, and the bus delivers in the publisher's thread.
// If every delivery took the receiving task's lock, two workers publishing
// at the same moment (the certificate task "graceful" while the monitor
// ticks, the monitor "pause" while the certificate task ticks) would each
// hold their own lock and wait for the other's: a deadlock. So:
//
// - start() and stop() take the task lock and block. They must wait for the
//   worker anyway, and only the engine's start-up and exit call them, never
//   a tick of another task.
// - pause(), resume() and graceful() never block on another thread's tick.
//   They try the lock: if it is free (the worker sleeps), the event is posted
//   at once in the caller's thread. If another thread holds it, the event is
//   left in a mailbox ("graceful" only raises the wake flag) and the worker
//   is notified. Whoever holds the task lock next posts the mailbox's events
//   in arrival order before anything else: the worker right after its tick
//   and whenever it wakes, start() and stop() and the direct path of the
//   three calls above before their own event.
// - A mailed event wakes the worker to be posted, but by itself it does not
//   end the wait early; it does if its transition answers true. A mailed
//   "graceful" does, on the next wait if the worker was busy in a tick.
//
// No wake-up can be lost. The mailbox, the wake flag and the pause condition
// share one mailbox mutex: a sender changes them only while holding it, and
// the worker holds it from the moment it looks at them until the condition
// has atomically released it and put the worker to sleep. A sender therefore
// either changes them before the worker looks (and the worker does not
// sleep) or after the worker sleeps (and its notify wakes it). The worker
// takes the mailbox mutex before it lets go of the task lock and lets go of
// the mailbox mutex before it takes the task lock again, and no one takes the
// task lock while holding the mailbox mutex, so the two locks never cross.
//
// The state machine and the worker loop follow the tables below
// (task_step) and the comments in background_task.cpp.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/os/clock.h"
#include "engine/bus.h"
#include "engine/schedules.h"
#include "engine/task_handler.h"

namespace tandril {

enum class TaskState { Void, Startup, Active, Passive, Shutdown };
enum class TaskEvent { Start, Stop, Pause, Resume, Ready, Gone };
enum class TaskAction { None, StartWorker, StopWorker };

struct TaskStep {
    TaskAction action;
    TaskState next;
    bool operator==(const TaskStep&) const = default;
};

// The names the handler sees ("void", "startup", ...).
const char* task_state_name(TaskState state);
const char* task_event_name(TaskEvent event);

// The task's state machine: what `event` does in `state`.
TaskStep task_step(TaskState state, TaskEvent event);

class BackgroundTask {
  public:
    BackgroundTask(Bus& bus, TaskHandler& handler, Schedule schedule,
                   std::optional<Schedule> retry = std::nullopt,
                   std::string name = "BackgroundTask", Clock& clock = SystemClock::instance());
    // Unsubscribes, stops the worker (with its final tick) and joins it.
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Bus "start": starts the worker; returns once it runs (or a stop came
    // in between).
    void start();
    // Bus "stop": the worker makes one last tick and ends; returns once it
    // has ended. A no-op for a task that is not running.
    void stop();
    // Bus "pause" / "resume": passive and active mode. Never block.
    void pause();
    void resume();
    // Bus "graceful": wakes the worker early. Never blocks.
    void graceful();
    // Waits until the task rests in "void" (its worker has ended), or until
    // `timeout` seconds have passed; answers whether it rests.
    bool join(std::optional<double> timeout = std::nullopt);

    // Subscribes start, stop, graceful, pause and resume to the bus channels
    // of those names (default priority); unsubscribe() undoes it.
    void subscribe();
    void unsubscribe();

    std::string state() const { return task_state_name(state_.load()); }
    const std::string& name() const { return name_; }

  private:
    enum class TickOutcome { Completed, Retry, Exit };
    using TaskLock = std::unique_lock<std::recursive_mutex>;

    void deliver(TaskEvent event);
    void post(TaskEvent event, bool wake_on_true);
    void perform(TaskAction action, TaskState from);
    void start_worker(TaskState from);
    void stop_worker();
    void request_wake();
    std::optional<TaskEvent> take_mail();
    void drain_mailbox();
    bool is_worker() const;
    void reap(TaskLock& lock);

    void worker_main();
    void run_cycle(TaskLock& lock, int& attempt, double& wait);
    bool sleep_until(TaskLock& lock, double deadline);
    TickOutcome run_tick(bool timeout);

    Bus& bus_;
    TaskHandler& handler_;
    const Schedule schedule_;
    const Schedule retry_;
    const std::string name_;
    Clock& clock_;

    // The task lock and the condition that start, stop and join wait on.
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any ready_;
    std::atomic<TaskState> state_{TaskState::Void};  // written under mutex_
    bool running_ = false;                           // under mutex_
    bool alive_ = false;         // a worker thread exists and has not finished (under mutex_)
    std::thread worker_;         // under mutex_
    std::thread::id worker_id_;  // under mutex_; empty while no worker is alive

    // The mailbox; the pause condition (the worker's sleep) waits on its
    // mutex. Recursive only because the clock's wait takes that lock type.
    std::recursive_mutex mail_mutex_;
    std::condition_variable_any pause_;
    std::deque<TaskEvent> mailbox_;  // under mail_mutex_
    bool wake_ = false;              // under mail_mutex_

    std::mutex subscriptions_mutex_;
    std::vector<Bus::SubscriptionId> subscriptions_;
};

}  // namespace tandril
