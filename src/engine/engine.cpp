#include "engine/engine.h"

namespace tandril {

void Engine::start() {
    {
        std::lock_guard lock(state_mutex_);
        if (state_ != State::Created) return;
        state_ = State::Started;
    }
    bus_.log("Bus STARTING");
    bus_.publish(channel::START);
    bus_.log("Bus STARTED");
}

void Engine::exit() {
    {
        std::lock_guard lock(state_mutex_);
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
    state_cv_.wait(lock, [this] { return state_ == State::Exited; });
}

Engine::State Engine::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

}  // namespace tandril
