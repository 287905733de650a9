#pragma once
// A pool of exactly one named thread that runs yes-or-no checks one at a
// time in the order they were handed in. A caller waits for its answer with
// a deadline on an injected clock and may cancel a check that has not
// started; a check already running is never interrupted.
//
// Lifetime: the thread starts with the worker. shutdown() (the "exit"
// message) returns at once: queued checks are cancelled, the running one
// finishes. The destructor shuts down and joins, so nothing the checks use
// may be destroyed before the worker.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/os/clock.h"

namespace tandril::trust {

// What submit() throws once the worker has been shut down.
class WorkerShutDown : public std::runtime_error {
  public:
    WorkerShutDown() : std::runtime_error("cannot schedule new checks after shutdown") {}
};

// What PendingCheck::get() throws for a check that was cancelled.
class CheckCancelled : public std::runtime_error {
  public:
    CheckCancelled() : std::runtime_error("the check was cancelled") {}
};

// One check handed to the worker, shared by the caller and the worker.
class PendingCheck {
  public:
    explicit PendingCheck(std::function<bool()> check) : check_(std::move(check)) {}

    // Waits until the check has an answer (or failed, or was cancelled), or
    // until `deadline` on `clock`'s continuous scale. True when it is done.
    bool wait_until(Clock& clock, double deadline);
    // Keeps a check that has not started from ever running; true when it
    // will not run, false once it is running or done.
    bool cancel();
    // The answer; rethrows the check's failure; CheckCancelled when it was
    // cancelled. Call after wait_until() said done.
    bool get() const;

    // The worker's side.
    void run();

  private:
    enum class State { Queued, Running, Done, Cancelled };

    std::function<bool()> check_;
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any changed_;
    State state_ = State::Queued;
    bool answer_ = false;
    std::exception_ptr failure_;
};

class CheckWorker {
  public:
    explicit CheckWorker(std::string thread_name);
    ~CheckWorker();
    CheckWorker(const CheckWorker&) = delete;
    CheckWorker& operator=(const CheckWorker&) = delete;

    // Queues `check`; throws WorkerShutDown after shutdown().
    std::shared_ptr<PendingCheck> submit(std::function<bool()> check);
    // Stops taking checks and cancels the queued ones without waiting for
    // the running one. Safe to call more than once, from any thread.
    void shutdown();
    // Whether shutdown() has been called.
    bool stopped() const;

  private:
    void run(const std::string& thread_name);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<PendingCheck>> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tandril::trust
