#pragma once
// Edit locks per cloud path. A lock lives for the lapse time its holder asked
// for; presenting its token renews it, anyone else gets 423 until it lapses.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "clock.h"

namespace tandril::sandbox {

struct LockInfo {
    std::string token;
    std::string owner;  // user name of the OAuth token that took it
    int64_t taken = 0;  // sandbox clock, seconds since the epoch
    int64_t expires = 0;
    int timeout = 0;
};

struct LockResult {
    int status = 200;  // 200, 404 (unlock: no live lock), 423 (held by someone else)
    LockInfo lock;
};

class LockTable {
  public:
    explicit LockTable(Clock& clock) : clock_(clock) {}
    LockResult lock(const std::string& path, const std::string& owner, const std::string& token,
                    int timeout);
    LockResult unlock(const std::string& path, const std::string& token);
    std::optional<LockInfo> current(const std::string& path) const;
    // Lets the lock of `path` (or every lock when empty) lapse now.
    size_t expire(const std::string& path);
    nlohmann::json list() const;

  private:
    Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, LockInfo> locks_;  // includes lapsed ones until replaced
};

nlohmann::json to_json(const LockInfo& lock, int64_t now);

}  // namespace tandril::sandbox
