#pragma once
// The server engine: owns the bus, keeps the registry of long-lived plug-ins
// under fixed names, and runs the process life cycle (start, exit, graceful).

#include <any>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/bus.h"

namespace tandril {

// Registry names of the engine's long-lived plug-ins.
namespace registry {
inline constexpr const char* MONITOR = "monitor";
inline constexpr const char* SYSTRAY = "systray";
inline constexpr const char* NOTIFY = "notify";
inline constexpr const char* TRACKING = "tracking";
inline constexpr const char* SERVER_SETTINGS = "server_settings";
inline constexpr const char* SIGNATURE = "signature";
inline constexpr const char* CERT = "cert";
inline constexpr const char* SUPERVISOR = "supervisor";
inline constexpr const char* SENTRY = "sentry";
}  // namespace registry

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

    template <typename T>
    void put(const std::string& name, T& object) {
        std::lock_guard lock(registry_mutex_);
        registry_[name] = &object;
    }
    // The plug-in registered under `name`, or nullptr.
    template <typename T>
    T* get(const std::string& name) const {
        std::lock_guard lock(registry_mutex_);
        auto it = registry_.find(name);
        if (it == registry_.end()) return nullptr;
        if (auto** p = std::any_cast<T*>(&it->second)) return *p;
        return nullptr;
    }

  private:
    Bus bus_;
    mutable std::mutex registry_mutex_;
    std::map<std::string, std::any> registry_;
    mutable std::mutex state_mutex_;
    std::condition_variable state_cv_;
    State state_ = State::Created;
};

}  // namespace tandril
