/*
 * Lets one request per key through at a time with a mutex per key, while the gate's own mutex
 * guards the slot map, the user counts and the shared answers.
 */
#include "api/edit_gate.h"

namespace tandril::api {

EditGate::Pass::Pass(EditGate& gate, Key key) : gate_(gate), key_(std::move(key)) {
    {
        std::lock_guard lock(gate_.mutex_);
        Slot& slot = gate_.slots_[key_];
        waited_ = slot.users > 0;
        ++slot.users;
        mutex_ = slot.mutex;
    }
    // Taken only after the gate's mutex is released: a waiter still holding that one would keep
    // the current holder from sharing its answer or leaving, a deadlock.
    mutex_->lock();
}

EditGate::Pass::~Pass() {
    mutex_->unlock();
    std::lock_guard lock(gate_.mutex_);
    auto it = gate_.slots_.find(key_);
    // The count includes waiters, so the answer stays until the last of them has left.
    if (it != gate_.slots_.end() && --it->second.users == 0) gate_.slots_.erase(it);
}

std::optional<Json> EditGate::Pass::overlapping_answer() const {
    if (!waited_) return std::nullopt;
    std::lock_guard lock(gate_.mutex_);
    const auto it = gate_.slots_.find(key_);
    return it == gate_.slots_.end() ? std::nullopt : it->second.answer;
}

void EditGate::Pass::share(const Json& answer) {
    std::lock_guard lock(gate_.mutex_);
    const auto it = gate_.slots_.find(key_);
    if (it != gate_.slots_.end()) it->second.answer = answer;
}

}  // namespace tandril::api
