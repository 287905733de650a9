#pragma once
// The job a background task runs. The handler never sees threads: it answers
// ticks and state changes, always in one thread at a time.

#include <string>

#include "engine/bus.h"

namespace tandril {

namespace task_state {
// Not VOID: <windows.h> defines that word as a macro.
inline constexpr const char* VOID_STATE = "void";
inline constexpr const char* STARTUP = "startup";
inline constexpr const char* ACTIVE = "active";
inline constexpr const char* PASSIVE = "passive";
inline constexpr const char* SHUTDOWN = "shutdown";
}  // namespace task_state

class TaskHandler {
  public:
    explicit TaskHandler(Bus& bus) : bus_(bus) {}
    virtual ~TaskHandler() = default;
    TaskHandler(const TaskHandler&) = delete;
    TaskHandler& operator=(const TaskHandler&) = delete;

    // Called on every state change before the new state is stored; true
    // wakes the worker at once.
    virtual bool transition(const std::string& /*state*/, const std::string& /*next_state*/) {
        return false;
    }
    // Called once per cycle. `timeout` is true when the wait ran its full
    // course (or in retry mode); false for early wakes and the final tick.
    virtual void tick(const std::string& state, bool timeout) {
        if (!timeout) return;
        if (state == task_state::ACTIVE) {
            tick_active();
        } else if (state == task_state::PASSIVE) {
            tick_passive();
        }
    }
    virtual void tick_active() = 0;
    virtual void tick_passive() {}

  protected:
    Bus& bus() { return bus_; }

  private:
    Bus& bus_;
};

}  // namespace tandril
