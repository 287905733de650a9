#pragma once
// cached(fn): a function without arguments whose first successful result is
// kept and returned by every later call. For facts that do not change while
// the process runs (the configuration, platform facts).
//
//   static const auto os_name = cached([] { return query_os_name(); });
//   os_name();  // computes
//   os_name();  // returns the stored result
//
// A first call that throws stores nothing, so the next call tries again.
// Computing takes no lock, so a slow computation never blocks other callers
// and cannot deadlock on locks `fn` takes itself; two threads making the
// first call together may both compute, and the first result stored wins.
// Only the store is guarded (a short mutex), which keeps concurrent use free
// of data races. Copies share the stored result.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tandril {

template <typename F>
class Cached {
  public:
    using Result = std::decay_t<std::invoke_result_t<F&>>;
    static_assert(!std::is_void_v<Result>, "cached() needs a function that returns a value");

    explicit Cached(F fn) : state_(std::make_shared<State>(std::move(fn))) {}

    Result operator()() const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value) return *state_->value;
        }
        Result computed = std::invoke(state_->fn);
        std::lock_guard lock(state_->mutex);
        if (!state_->value) state_->value.emplace(std::move(computed));
        return *state_->value;
    }

    bool has_value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }

    // Forgets the stored result; the next call computes again.
    void reset() const {
        std::lock_guard lock(state_->mutex);
        state_->value.reset();
    }

  private:
    struct State {
        explicit State(F f) : fn(std::move(f)) {}
        F fn;
        std::mutex mutex;
        std::optional<Result> value;
    };
    std::shared_ptr<State> state_;
};

template <typename F>
Cached<std::decay_t<F>> cached(F&& fn) {
    return Cached<std::decay_t<F>>(std::forward<F>(fn));
}

}  // namespace tandril
