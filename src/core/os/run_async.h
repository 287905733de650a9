#pragma once
// run_async(): call a function on a new named thread and get its result
// later through an AsyncFuture, for work the caller does not want to wait for
// (device tracking, reports to the server).
//
//   auto sent = run_async("TRACKING _ASYNC", send_report, device);
//   ...
//   sent.get();  // the result, or the failure the function threw
//
// A future goes pending → running → finished, or pending → cancelled when
// cancel() comes before the thread starts the function. Failures of any type
// (also those not derived from std::exception) are kept and rethrown by
// get(). Nothing is logged: the caller decides what a failure means.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/os/thread_name.h"

namespace tandril {

// What get() throws for a future that was cancelled.
class AsyncCancelled : public std::logic_error {
  public:
    AsyncCancelled() : std::logic_error("the asynchronous call was cancelled") {}
};

enum class AsyncStatus { Pending, Running, Finished, Cancelled };

namespace detail {

// What the future and the thread share. Both hold it by shared_ptr, so a
// caller that drops its future never leaves the thread writing into freed
// memory, and a thread that outlives nothing the caller owns needs no join.
template <typename T>
class AsyncState {
  public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    // pending → running; false when the call was cancelled first.
    bool start() {
        std::lock_guard lock(mutex_);
        if (status_ != AsyncStatus::Pending) return false;
        status_ = AsyncStatus::Running;
        return true;
    }
    // pending → cancelled; false once the thread has started the function.
    bool cancel() {
        std::lock_guard lock(mutex_);
        if (status_ == AsyncStatus::Cancelled) return true;
        if (status_ != AsyncStatus::Pending) return false;
        status_ = AsyncStatus::Cancelled;
        changed_.notify_all();
        return true;
    }
    void finish(Value value) {
        std::lock_guard lock(mutex_);
        value_.emplace(std::move(value));
        status_ = AsyncStatus::Finished;
        changed_.notify_all();
    }
    void fail(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
        status_ = AsyncStatus::Finished;
        changed_.notify_all();
    }

    AsyncStatus status() const {
        std::lock_guard lock(mutex_);
        return status_;
    }
    // Blocks until the call finished or was cancelled.
    AsyncStatus wait() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
            return status_ == AsyncStatus::Finished || status_ == AsyncStatus::Cancelled;
        });
        return status_;
    }
    // The stored result after wait(); throws the stored failure, or
    // AsyncCancelled. The value never changes once finished, so the
    // reference stays valid while the state lives.
    const Value& result() const {
        if (wait() == AsyncStatus::Cancelled) throw AsyncCancelled();
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        return *value_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    AsyncStatus status_ = AsyncStatus::Pending;
    std::optional<Value> value_;
    std::exception_ptr failure_;
};

}  // namespace detail

template <typename T>
class AsyncFuture {
  public:
    explicit AsyncFuture(std::shared_ptr<detail::AsyncState<T>> state) : state_(std::move(state)) {}

    // Stops the call from starting; true when it will never run (also when
    // it was cancelled already), false once it is running or finished.
    bool cancel() { return state_->cancel(); }
    bool cancelled() const { return state_->status() == AsyncStatus::Cancelled; }
    bool running() const { return state_->status() == AsyncStatus::Running; }
    // Finished or cancelled.
    bool done() const {
        const AsyncStatus status = state_->status();
        return status == AsyncStatus::Finished || status == AsyncStatus::Cancelled;
    }
    AsyncStatus status() const { return state_->status(); }

    // Blocks until done(); throws what get() would throw.
    void wait() const { state_->result(); }
    // Blocks until done(); the function's result, its failure rethrown, or
    // AsyncCancelled.
    std::conditional_t<std::is_void_v<T>, void, std::add_lvalue_reference_t<const T>> get() const {
        if constexpr (std::is_void_v<T>) {
            state_->result();
        } else {
            return state_->result();
        }
    }

  private:
    std::shared_ptr<detail::AsyncState<T>> state_;
};

// The thread's half of one asynchronous call: runs the function once and
// stores what came of it in the future it shares. run_async() gives it to a
// new thread; a caller that wants to choose the thread itself (or the moment
// the call starts) can make one with make_async_job().
template <typename T, typename Fn>
class AsyncJob {
  public:
    explicit AsyncJob(Fn fn)
        : fn_(std::move(fn)), state_(std::make_shared<detail::AsyncState<T>>()) {}

    AsyncFuture<T> future() const { return AsyncFuture<T>(state_); }

    // Does nothing when the future was cancelled first; otherwise marks it
    // running, calls the function and stores its result or failure.
    void operator()() {
        if (!state_->start()) return;
        try {
            if constexpr (std::is_void_v<T>) {
                std::invoke(fn_);
                state_->finish(std::monostate{});
            } else {
                state_->finish(std::invoke(fn_));
            }
        } catch (...) {
            state_->fail(std::current_exception());
        }
    }

  private:
    Fn fn_;
    std::shared_ptr<detail::AsyncState<T>> state_;
};

// A job calling `fn` with copies of `args` (as std::thread would).
template <typename F, typename... Args>
auto make_async_job(F&& fn, Args&&... args) {
    using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
    auto call = [fn = std::forward<F>(fn), ... args = std::forward<Args>(args)]() mutable {
        return std::invoke(std::move(fn), std::move(args)...);
    };
    return AsyncJob<Result, decltype(call)>(std::move(call));
}

// Starts `fn(args...)` on a new thread named `thread_name` and returns at
// once. Throws std::system_error when no thread can be started.
template <typename F, typename... Args>
auto run_async(std::string thread_name, F&& fn, Args&&... args) {
    auto job = make_async_job(std::forward<F>(fn), std::forward<Args>(args)...);
    auto future = job.future();
    std::thread thread([name = std::move(thread_name), job = std::move(job)]() mutable {
        set_current_thread_name(name);
        job();
    });
    // Detached on purpose: like a daemon thread, a call still running must
    // not hold up the process at exit, and nobody needs to join it because
    // the job owns its function and shares the future's state by shared_ptr.
    thread.detach();
    return future;
}

}  // namespace tandril
