#include "api/edit_gate.h"

namespace tandril::api {

EditGate::Pass::Pass(EditGate& gate, std::pair<std::string, std::string> key)
    : gate_(gate), key_(std::move(key)) {
    {
        std::lock_guard lock(gate_.mutex_);
        Slot& slot = gate_.slots_[key_];
        ++slot.users;
        mutex_ = slot.mutex;
    }
    mutex_->lock();
}

EditGate::Pass::~Pass() {
    mutex_->unlock();
    std::lock_guard lock(gate_.mutex_);
    auto it = gate_.slots_.find(key_);
    if (it != gate_.slots_.end() && --it->second.users == 0) gate_.slots_.erase(it);
}

}  // namespace tandril::api
