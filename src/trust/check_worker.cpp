/*
 * Runs queued checks on one thread and hands each answer back to the caller that waits for it.
 * submit() queues a check and also returns it, so both sides share it; the worker thread takes it
 * out and runs it. A check goes from Queued to Running to Done, or from Queued to Cancelled, under
 * its own mutex. The queue and the stop flag have a separate one.
 */
#include "trust/check_worker.h"

#include "core/os/thread_name.h"

namespace tandril::trust {

bool PendingCheck::wait_until(Clock& clock, double deadline) {
    std::unique_lock lock(mutex_);
    return clock.wait_until(changed_, lock, deadline,
                            [this] { return state_ == State::Done || state_ == State::Cancelled; });
}

bool PendingCheck::cancel() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Queued) {
        state_ = State::Cancelled;
        changed_.notify_all();
    }
    return state_ == State::Cancelled;
}

bool PendingCheck::get() const {
    std::lock_guard lock(mutex_);
    if (state_ == State::Cancelled) throw CheckCancelled();
    if (failure_) std::rethrow_exception(failure_);
    return answer_;
}

void PendingCheck::run() {
    {
        std::lock_guard lock(mutex_);
        // Cancelled after the worker took it from the queue but before it started: the check must
        // not run.
        if (state_ != State::Queued) return;
        state_ = State::Running;
    }
    // The check runs without the lock, so a caller can give up waiting (and
    // try to cancel) while it is still busy.
    bool answer = false;
    std::exception_ptr failure;
    try {
        answer = check_();
    } catch (...) {
        failure = std::current_exception();
    }
    // Answer, failure and state change under one lock, so a waiter that sees Done also sees the
    // result.
    std::lock_guard lock(mutex_);
    answer_ = answer;
    failure_ = failure;
    state_ = State::Done;
    changed_.notify_all();
}

CheckWorker::CheckWorker(std::string thread_name)
    : thread_([this, name = std::move(thread_name)] { run(name); }) {}

CheckWorker::~CheckWorker() {
    // The thread ends once it sees the stop flag, so joining without this would block for good.
    shutdown();
    thread_.join();
}

std::shared_ptr<PendingCheck> CheckWorker::submit(std::function<bool()> check) {
    auto pending = std::make_shared<PendingCheck>(std::move(check));
    {
        std::lock_guard lock(mutex_);
        if (stopping_) throw WorkerShutDown();
        queue_.push_back(pending);
    }
    wake_.notify_one();
    return pending;
}

void CheckWorker::shutdown() {
    // Swapped out so that the checks are cancelled after the queue's mutex is released.
    std::deque<std::shared_ptr<PendingCheck>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (const auto& pending : dropped) pending->cancel();
}

bool CheckWorker::stopped() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void CheckWorker::run(const std::string& thread_name) {
    set_current_thread_name(thread_name);
    for (;;) {
        std::shared_ptr<PendingCheck> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        next->run();
    }
}

}  // namespace tandril::trust
