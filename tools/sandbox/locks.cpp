/*
 * Keeps at most one lock per path in a map guarded by one mutex, and the token decides who may
 * renew or release it. A lock is live while its expiry is later than the clock's current second.
 * Lapsed entries stay in the map and count as absent, except that lock() still recognises their
 * token.
 */
#include "locks.h"

#include "util.h"

namespace tandril::sandbox {

nlohmann::json to_json(const LockInfo& lock, int64_t now) {
    return {{"lock_token", lock.token}, {"owner", lock.owner},     {"taken", lock.taken},
            {"expires", lock.expires},  {"timeout", lock.timeout}, {"live", lock.expires > now}};
}

LockResult LockTable::lock(const std::string& path, const std::string& owner,
                           const std::string& token, int timeout) {
    std::lock_guard guard(mutex_);
    const int64_t now = clock_.now_s();
    auto it = locks_.find(path);
    const bool live = it != locks_.end() && it->second.expires > now;
    // Even the same owner gets 423 without the token. The refusal carries the lock that is in the
    // way.
    if (live && (token.empty() || token != it->second.token)) return {423, it->second};
    LockInfo info;
    // A renewal keeps its token, also when the lock lapsed in between and
    // nobody else took it; any other request gets a fresh token.
    const bool same = it != locks_.end() && !token.empty() && token == it->second.token;
    info.token = same ? token : random_hex(16);
    info.owner = owner;
    // Taken at 1000 with a timeout of 60 and renewed at 1030, a lock keeps taken = 1000 and
    // expires at 1090. Renewed at 1060 it has already lapsed, so taken becomes 1060.
    info.taken = same && live ? it->second.taken : now;
    info.expires = now + timeout;
    info.timeout = timeout;
    locks_[path] = info;
    return {200, info};
}

LockResult LockTable::unlock(const std::string& path, const std::string& token) {
    std::lock_guard guard(mutex_);
    auto it = locks_.find(path);
    // A lapsed lock gives 404 even for the right token, and its entry stays.
    if (it == locks_.end() || it->second.expires <= clock_.now_s()) return {404, {}};
    if (it->second.token != token) return {423, it->second};
    // Copied before erase() destroys the entry.
    LockResult result{200, it->second};
    locks_.erase(it);
    return result;
}

std::optional<LockInfo> LockTable::current(const std::string& path) const {
    std::lock_guard guard(mutex_);
    auto it = locks_.find(path);
    if (it == locks_.end() || it->second.expires <= clock_.now_s()) return std::nullopt;
    return it->second;
}

size_t LockTable::expire(const std::string& path) {
    std::lock_guard guard(mutex_);
    const int64_t now = clock_.now_s();
    size_t count = 0;
    for (auto& [key, info] : locks_) {
        if ((path.empty() || key == path) && info.expires > now) {
            // An expiry equal to now already counts as lapsed. The entry and token remain, so the
            // former holder can still renew if nobody else took the path.
            info.expires = now;
            ++count;
        }
    }
    return count;
}

nlohmann::json LockTable::list() const {
    std::lock_guard guard(mutex_);
    const int64_t now = clock_.now_s();
    nlohmann::json out = nlohmann::json::object();
    // Lapsed locks are listed too, with live = false, all judged against the same clock reading.
    for (const auto& [path, info] : locks_) out[path] = to_json(info, now);
    return out;
}

}  // namespace tandril::sandbox
