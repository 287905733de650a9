#pragma once
// The server engine: owns the bus and runs the process life cycle (start,
// exit, graceful).

#include <condition_variable>
#include <mutex>

#include "engine/bus.h"

namespace tandril {

class Engine {
  public:
    enum class State { Created, Starting, Started, Exiting, Exited };

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Bus& bus() { return bus_; }

    // Publishes "start" in the calling thread. Does nothing after exit();
    // an exit() that comes in while "start" is being published (a signal
    // during a slow start) ends the delivery: the subscribers not reached
    // yet are not started at all.
    void start();
    // Publishes "stop" then "exit" in the calling thread (any thread); a
    // second call while or after exiting does nothing. Wakes block(). It
    // does not wait for a start in progress, whose subscriber may hold the
    // starting thread for the process's whole life (a tray's message loop),
    // so a subscriber must take a stop that comes before its own start:
    // the start that follows is then a no-op.
    void exit();
    // Publishes "graceful".
    void graceful() { bus_.graceful(); }
    // Waits until exit() has finished publishing.
    void block();
    State state() const;

  private:
    Bus bus_;
    mutable std::mutex state_mutex_;
    std::condition_variable state_cv_;
    State state_ = State::Created;
};

}  // namespace tandril
