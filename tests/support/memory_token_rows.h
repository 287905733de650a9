/*
 * Implements TokenRows over a mutex-guarded vector that keeps rows in the order they were added.
 * Several rows may share a device_id: lookups go by the first match, while a write changes each
 * match. Adding checks nothing, so incomplete rows are stored too and show up in cfs_token_rows()
 * and raw().
 */
#pragma once
// Token rows held in memory, for tests of the keystore.

#include <mutex>

#include "storage/token_rows.h"

namespace tandril::storage {

class MemoryTokenRows final : public TokenRows {
  public:
    void add(TokenRow row) {
        std::lock_guard lock(mutex_);
        rows_.push_back(std::move(row));
    }
    std::optional<std::string> get_access_token_value(const std::string& device_id) override {
        std::lock_guard lock(mutex_);
        for (const auto& row : rows_) {
            if (row.device_id != device_id) continue;
            // An incomplete first match ends the search with nullopt, even if a later row with the
            // same id is complete.
            if (row.user_name.empty() || row.cfs_url.empty() || row.access_token.empty()) break;
            return row.access_token;
        }
        return std::nullopt;
    }
    void set_access_token_value(const std::string& device_id, const std::string& value) override {
        std::lock_guard lock(mutex_);
        for (auto& row : rows_) {
            // An unknown id changes nothing; no row is created for it.
            if (row.device_id == device_id) row.access_token = value;
        }
    }
    std::vector<TokenRow> cfs_token_rows() override {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    // The stored text of `device_id` as it is, empty when none.
    std::string raw(const std::string& device_id) {
        std::lock_guard lock(mutex_);
        for (const auto& row : rows_) {
            if (row.device_id == device_id) return row.access_token;
        }
        return {};
    }

  private:
    std::mutex mutex_;
    std::vector<TokenRow> rows_;
};

}  // namespace tandril::storage
