/*
 * Moves the life cycle forwards only, from Created to Exited, publishing on the bus between the
 * state changes. The state mutex is never held during a delivery, so exit() can run while start()
 * is still publishing.
 */
#include "engine/engine.h"

namespace tandril {

void Engine::start() {
    {
        std::lock_guard lock(state_mutex_);
        if (state_ != State::Created) return;
        state_ = State::Starting;
    }
    bus_.log("Bus STARTING");
    // Settles "starting" however the delivery ends, an exception included.
    struct Settle {
        Engine& engine;
        // True only for the call that finds Starting; the destructor's later call then changes
        // nothing, and an Exiting set by exit() is kept.
        bool settled() {
            std::lock_guard lock(engine.state_mutex_);
            if (engine.state_ != State::Starting) return false;
            engine.state_ = State::Started;
            return true;
        }
        ~Settle() { settled(); }
    } settle{*this};
    bool delivered = bus_.publish(channel::START, [this] { return state() == State::Starting; });
    bus_.log(delivered && settle.settled() ? "Bus STARTED" : "Bus start cut short by an exit");
}

void Engine::exit() {
    {
        std::lock_guard lock(state_mutex_);
        // The second caller returns at once, perhaps before the first has finished.
        if (state_ == State::Exiting || state_ == State::Exited) return;
        state_ = State::Exiting;
    }
    try {
        bus_.log("Bus STOPPING");
        bus_.publish(channel::STOP);
        bus_.log("Bus STOPPED");
        bus_.log("Bus EXITING");
        bus_.publish(channel::EXIT);
        bus_.log("Bus EXITED");
    } catch (...) {
        bus_.log("Error while the bus was exiting", log::ERROR_LEVEL, true);
        // A throwing "stop" subscriber means "exit" is not published, but Exited is still set, or
        // block() would wait for ever.
        std::lock_guard lock(state_mutex_);
        state_ = State::Exited;
        state_cv_.notify_all();
        throw;
    }
    std::lock_guard lock(state_mutex_);
    state_ = State::Exited;
    state_cv_.notify_all();
}

void Engine::block() {
    std::unique_lock lock(state_mutex_);
    // The condition is tested before waiting, so a block() that comes after the exit returns
    // immediately.
    state_cv_.wait(lock, [this] { return state_ == State::Exited; });
}

Engine::State Engine::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

}  // namespace tandril
