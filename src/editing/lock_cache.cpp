/*
 * Ages each file token's lock by the wall clock.
 */
#include "editing/lock_cache.h"

#include "editing/edit_cycle_const.h"

namespace tandril::editing {

bool LockCache::need_lock_refresh(std::uint32_t file_token) const {
    const auto it = last_lock_.find(file_token);
    if (it == last_lock_.end()) return true;
    // Strictly older: a lock stamped at 1000 is due after 1540, not at it.
    return clock_.wall() - client_const::LOCK_REFRESH_INTERVAL > it->second;
}

void LockCache::update_lock_refresh_timestamp(std::uint32_t file_token) {
    last_lock_[file_token] = clock_.wall();
}

}  // namespace tandril::editing
