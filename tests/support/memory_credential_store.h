#pragma once
// A credential store held in memory, for tests. It counts the writes so a
// test can tell how often the master key was created.

#include <map>
#include <mutex>
#include <utility>

#include "storage/credential_store.h"

namespace tandril::storage {

class MemoryCredentialStore final : public CredentialStore {
  public:
    std::optional<std::string> get(const std::string& service,
                                   const std::string& account) override {
        std::lock_guard lock(mutex_);
        auto it = entries_.find({service, account});
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& service, const std::string& account,
             const std::string& value) override {
        std::lock_guard lock(mutex_);
        entries_[{service, account}] = value;
        ++writes_;
    }
    void erase(const std::string& service, const std::string& account) {
        std::lock_guard lock(mutex_);
        entries_.erase({service, account});
    }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    int writes_ = 0;
};

}  // namespace tandril::storage
