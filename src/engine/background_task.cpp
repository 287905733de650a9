#include "engine/background_task.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/log/format_value.h"
#include "core/os/thread_name.h"
#include "engine/task_signals.h"

namespace tandril {

namespace {

struct Row {
    TaskState state;
    TaskEvent event;
    TaskStep step;
};

// Every (state, event) pair not listed leaves the state as it is and does
// nothing.
constexpr Row STATE_MACHINE[] = {
    {TaskState::Void, TaskEvent::Start, {TaskAction::StartWorker, TaskState::Startup}},
    {TaskState::Startup, TaskEvent::Ready, {TaskAction::None, TaskState::Active}},
    {TaskState::Startup, TaskEvent::Stop, {TaskAction::StopWorker, TaskState::Void}},
    {TaskState::Active, TaskEvent::Stop, {TaskAction::StopWorker, TaskState::Shutdown}},
    {TaskState::Active, TaskEvent::Pause, {TaskAction::None, TaskState::Passive}},
    {TaskState::Passive, TaskEvent::Resume, {TaskAction::None, TaskState::Active}},
    {TaskState::Passive, TaskEvent::Stop, {TaskAction::StopWorker, TaskState::Shutdown}},
    {TaskState::Shutdown, TaskEvent::Gone, {TaskAction::None, TaskState::Void}},
    {TaskState::Shutdown, TaskEvent::Start, {TaskAction::StartWorker, TaskState::Active}},
};

}  // namespace

const char* task_state_name(TaskState state) {
    switch (state) {
        case TaskState::Void:
            return task_state::VOID_STATE;
        case TaskState::Startup:
            return task_state::STARTUP;
        case TaskState::Active:
            return task_state::ACTIVE;
        case TaskState::Passive:
            return task_state::PASSIVE;
        case TaskState::Shutdown:
            return task_state::SHUTDOWN;
    }
    return "?";
}

const char* task_event_name(TaskEvent event) {
    switch (event) {
        case TaskEvent::Start:
            return "start";
        case TaskEvent::Stop:
            return "stop";
        case TaskEvent::Pause:
            return "pause";
        case TaskEvent::Resume:
            return "resume";
        case TaskEvent::Ready:
            return "ready";
        case TaskEvent::Gone:
            return "gone";
    }
    return "?";
}

TaskStep task_step(TaskState state, TaskEvent event) {
    auto row = std::find_if(std::begin(STATE_MACHINE), std::end(STATE_MACHINE),
                            [&](const Row& r) { return r.state == state && r.event == event; });
    return row == std::end(STATE_MACHINE) ? TaskStep{TaskAction::None, state} : row->step;
}

BackgroundTask::BackgroundTask(Bus& bus, TaskHandler& handler, Schedule schedule,
                               std::optional<Schedule> retry, std::string name, Clock& clock)
    : bus_(bus),
      handler_(handler),
      schedule_(std::move(schedule)),
      retry_(retry ? std::move(*retry) : schedule_),
      name_(std::move(name)),
      clock_(clock) {}

BackgroundTask::~BackgroundTask() {
    unsubscribe();
    {
        TaskLock lock(mutex_);
        // Destroying a task from its own worker cannot join that worker.
        if (is_worker()) return;
    }
    // A handler may start the task again from its final tick; stop until it
    // rests, so that no worker outlives the task.
    for (;;) {
        stop();
        TaskLock lock(mutex_);
        if (state_.load() == TaskState::Void && !alive_ && !worker_.joinable()) return;
    }
}

// ---- operations --------------------------------------------------------

void BackgroundTask::start() {
    TaskLock lock(mutex_);
    drain_mailbox();
    post(TaskEvent::Start, !is_worker());
    if (is_worker()) return;
    ready_.wait(lock, [this] { return state_.load() != TaskState::Startup; });
}

void BackgroundTask::stop() {
    TaskLock lock(mutex_);
    drain_mailbox();
    post(TaskEvent::Stop, !is_worker());
    if (is_worker()) return;
    ready_.wait(lock, [this] { return state_.load() != TaskState::Shutdown; });
    reap(lock);
}

void BackgroundTask::pause() {
    deliver(TaskEvent::Pause);
}

void BackgroundTask::resume() {
    deliver(TaskEvent::Resume);
}

void BackgroundTask::graceful() {
    TaskLock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another thread holds the task: most likely the worker in a tick.
        // Its next sleep ends at once.
        request_wake();
        return;
    }
    drain_mailbox();
    // From the worker itself there is no sleep to cut short.
    if (alive_ && !is_worker()) request_wake();
}

bool BackgroundTask::join(std::optional<double> timeout) {
    TaskLock lock(mutex_);
    if (is_worker()) return state_.load() == TaskState::Void;
    auto rests = [this] { return state_.load() == TaskState::Void && !alive_; };
    if (timeout) {
        clock_.wait_until(ready_, lock, clock_.continuous() + *timeout, rests);
    } else {
        ready_.wait(lock, rests);
    }
    if (rests() && worker_.joinable()) worker_.join();
    return state_.load() == TaskState::Void;
}

void BackgroundTask::subscribe() {
    using Operation = void (BackgroundTask::*)();
    static constexpr std::pair<const char*, Operation> WIRING[] = {
        {channel::START, &BackgroundTask::start},       {channel::STOP, &BackgroundTask::stop},
        {channel::GRACEFUL, &BackgroundTask::graceful}, {channel::PAUSE, &BackgroundTask::pause},
        {channel::RESUME, &BackgroundTask::resume},
    };
    std::lock_guard lock(subscriptions_mutex_);
    if (!subscriptions_.empty()) return;
    for (const auto& [channel_name, operation] : WIRING) {
        subscriptions_.push_back(
            bus_.subscribe(channel_name, [this, op = operation] { (this->*op)(); }));
    }
}

void BackgroundTask::unsubscribe() {
    std::lock_guard lock(subscriptions_mutex_);
    for (auto id : subscriptions_) bus_.unsubscribe(id);
    subscriptions_.clear();
}

// ---- events --------------------------------------------------------------

// pause/resume: posted at once when the task lock is free or ours, left in
// the mailbox when another thread (a tick, most likely) holds it.
void BackgroundTask::deliver(TaskEvent event) {
    TaskLock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
        drain_mailbox();
        post(event, !is_worker());
        return;
    }
    {
        std::lock_guard mail(mail_mutex_);
        mailbox_.push_back(event);
    }
    pause_.notify_all();
}

// Under the task lock. `wake_on_true`: whether a transition answering true
// wakes the worker; false for the worker's own events, since the worker is
// not asleep while it posts them.
void BackgroundTask::post(TaskEvent event, bool wake_on_true) {
    const TaskState current = state_.load();
    const TaskStep step = task_step(current, event);
    perform(step.action, current);
    if (step.next == current) return;
    ready_.notify_all();
    bool wake = false;
    try {
        // The handler still sees the old state during the call.
        wake = handler_.transition(task_state_name(current), task_state_name(step.next));
    } catch (...) {
        bus_.log("Encountered error in " + name_ + " state transition callback", log::ERROR_LEVEL,
                 true);
    }
    if (wake && wake_on_true) request_wake();
    // A transition callback that posted an event of its own (re-entering the
    // lock) has moved the state on already; that later change stands.
    if (state_.load() == current) state_.store(step.next);
}

void BackgroundTask::perform(TaskAction action, TaskState from) {
    switch (action) {
        case TaskAction::StartWorker:
            start_worker(from);
            break;
        case TaskAction::StopWorker:
            stop_worker();
            break;
        case TaskAction::None:
            break;
    }
}

void BackgroundTask::start_worker(TaskState from) {
    running_ = true;
    // Coming from "shutdown", the worker winding down has not left its loop
    // and carries on with the running flag set again. The same holds for a
    // worker stopped in "startup" before it first took the lock. A new
    // thread is made only when none is alive.
    if (from == TaskState::Void && !alive_) {
        // A worker that ended earlier (TaskExit) has already let go of the
        // lock for the last time, so joining it here cannot wait on us.
        if (worker_.joinable()) worker_.join();
        worker_ = std::thread([this] { worker_main(); });
        worker_id_ = worker_.get_id();
        alive_ = true;
    }
    bus_.log("Started " + name_ + " task");
}

void BackgroundTask::stop_worker() {
    running_ = false;
    if (!is_worker()) request_wake();
    // Written when the stop is asked for, before the worker has ended.
    bus_.log("Stopped " + name_ + " task");
}

void BackgroundTask::request_wake() {
    {
        std::lock_guard mail(mail_mutex_);
        wake_ = true;
    }
    pause_.notify_all();
}

std::optional<TaskEvent> BackgroundTask::take_mail() {
    std::lock_guard mail(mail_mutex_);
    if (mailbox_.empty()) return std::nullopt;
    TaskEvent event = mailbox_.front();
    mailbox_.pop_front();
    return event;
}

// Under the task lock. Mailed events always come from a thread other than
// the worker.
void BackgroundTask::drain_mailbox() {
    while (auto event = take_mail()) post(*event, true);
}

bool BackgroundTask::is_worker() const {
    return alive_ && worker_id_ == std::this_thread::get_id();
}

// Under the task lock, after a stop from another thread: when the task rests,
// join its thread. A worker stopped in "startup" may not have run yet; the
// wait lets it take the lock, find nothing to do and end.
void BackgroundTask::reap(TaskLock& lock) {
    ready_.wait(lock, [this] { return !alive_ || state_.load() != TaskState::Void; });
    if (!alive_ && worker_.joinable()) worker_.join();
}

// ---- worker ----------------------------------------------------------------

void BackgroundTask::worker_main() {
    set_current_thread_name(name_);
    TaskLock lock(mutex_);
    {
        // A wake asked for before this worker ran found no sleep to cut short.
        std::lock_guard mail(mail_mutex_);
        wake_ = false;
    }
    post(TaskEvent::Ready, false);
    int attempt = 1;
    double wait = schedule_(0);
    while (running_) run_cycle(lock, attempt, wait);
    post(TaskEvent::Gone, false);
    alive_ = false;
    worker_id_ = {};
    ready_.notify_all();
}

// One cycle: sleep, tick, then choose the next wait. `attempt` is 1 outside
// retry mode and counts consecutive retries above it.
void BackgroundTask::run_cycle(TaskLock& lock, int& attempt, double& wait) {
    bus_.log("Scheduling next " + name_ + " tick after " + FormatValue(wait).str() + " seconds",
             log::DEBUG_LEVEL);
    // Waits are measured on the clock that counts suspended time, so a tick
    // due while the machine slept comes as soon as it wakes.
    const double began = clock_.continuous();
    const bool timed_out = sleep_until(lock, began + wait);
    const TickOutcome outcome = run_tick(running_ && (timed_out || attempt > 1));
    drain_mailbox();
    switch (outcome) {
        case TickOutcome::Retry:
            wait = retry_(attempt);
            ++attempt;
            return;
        case TickOutcome::Exit:
            post(TaskEvent::Stop, false);
            return;
        case TickOutcome::Completed:
            break;
    }
    double next = schedule_(1);
    // An early wake outside retry mode keeps the next tick at its planned time.
    if (!timed_out && attempt == 1) next = std::max(0.0, began + next - clock_.continuous());
    wait = next;
    attempt = 1;
}

// Sleeps on the pause condition until `deadline` or a wake request. Returns
// true when the deadline passed ("timed out"), false for an early wake.
// Mailed events are posted whenever the worker wakes; they alone do not end
// the sleep.
bool BackgroundTask::sleep_until(TaskLock& lock, double deadline) {
    for (;;) {
        {
            std::unique_lock mail(mail_mutex_);
            // Take the mailbox mutex before letting go of the task lock: a
            // sender that changes the mailbox after this point finds the
            // worker asleep and its notify wakes it.
            lock.unlock();
            // The clock sleeps in slices and looks at its time after each, so
            // a deadline that passed during a suspend is not slept past.
            clock_.wait_until(pause_, mail, deadline,
                              [this] { return wake_ || !mailbox_.empty(); });
        }
        lock.lock();
        drain_mailbox();
        std::lock_guard mail(mail_mutex_);
        const bool woken = std::exchange(wake_, false);
        // A wake that comes when the time is up anyway is absorbed by the
        // full tick that follows.
        if (clock_.continuous() >= deadline) return true;
        if (woken) return false;
    }
}

BackgroundTask::TickOutcome BackgroundTask::run_tick(bool timeout) {
    try {
        handler_.tick(task_state_name(state_.load()), timeout);
    } catch (const TaskRetry& retry) {
        bus_.log("Retrying " + name_ + " tick because of " + retry.reason(), log::DEBUG_LEVEL);
        return TickOutcome::Retry;
    } catch (const TaskExit& exit) {
        bus_.log("Stopping " + name_ + " tick because of " + exit.reason(), log::INFO_LEVEL);
        return TickOutcome::Exit;
    } catch (...) {
        bus_.log("Encountered error in " + name_ + " tick callback", log::ERROR_LEVEL, true);
    }
    return TickOutcome::Completed;
}

}  // namespace tandril
