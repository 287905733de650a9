#pragma once
// When each file was last locked on the server, by file token, so that a
// lock is renewed before it lapses. Local wall-clock times; never persisted:
// after a restart every open file is locked again at once. Used by the
// monitor thread only.

#include <cstdint>
#include <unordered_map>

#include "core/os/clock.h"

namespace tandril::editing {

class LockCache {
  public:
    explicit LockCache(const Clock& clock) : clock_(clock) {}

    // True when the file was never locked here, or last locked more than
    // LOCK_REFRESH_INTERVAL (540 s) ago.
    bool need_lock_refresh(std::uint32_t file_token) const;
    void update_lock_refresh_timestamp(std::uint32_t file_token);

  private:
    const Clock& clock_;
    std::unordered_map<std::uint32_t, double> last_lock_;
};

}  // namespace tandril::editing
