#pragma once
// Control signals a task handler's tick may raise. They deliberately do not
// derive from std::exception, so a handler's `catch (const std::exception&)`
// lets them through to the task's worker.

#include <string>

namespace tandril {

class TaskSignal {
  public:
    explicit TaskSignal(std::string reason) : reason_(std::move(reason)) {}
    virtual ~TaskSignal() = default;
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// Stop this task for good.
class TaskExit : public TaskSignal {
  public:
    using TaskSignal::TaskSignal;
};

// Take the next wait from the retry schedule.
class TaskRetry : public TaskSignal {
  public:
    using TaskSignal::TaskSignal;
};

}  // namespace tandril
