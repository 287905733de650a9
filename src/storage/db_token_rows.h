/*
 * Adapts the database to the interface through which the keystore reads and writes tokens. Token
 * text passes through unchanged in both directions, since sealing and opening it is the keystore's
 * work.
 */
#pragma once
// The user table as the keystore's token rows.

#include "storage/db.h"
#include "storage/token_rows.h"

namespace tandril::storage {

class DbTokenRows final : public TokenRows {
  public:
    explicit DbTokenRows(Database& db) : db_(db) {}

    std::optional<std::string> get_access_token_value(const std::string& device_id) override {
        DeviceUser user = db_.get_user_with_device_id(device_id);
        // A row lacking its user name, URL or token counts as having no token, which
        // Keystore::get_access_token reports as kTokenNotFound.
        bool complete = user.username && !user.username->empty() && user.fs_url &&
                        !user.fs_url->empty() && user.access_token && !user.access_token->empty();
        if (!complete) return std::nullopt;
        return user.access_token;
    }
    void set_access_token_value(const std::string& device_id, const std::string& value) override {
        db_.update_user_with_device_id(value, device_id);
    }
    std::vector<TokenRow> cfs_token_rows() override {
        std::vector<TokenRow> rows;
        for (const UserRow& user : db_.get_all_cfs_users()) {
            // A null token becomes "", which import_access_tokens skips.
            rows.push_back(
                TokenRow{user.details, user.username, user.fs_url, user.access_token.value_or("")});
        }
        return rows;
    }

  private:
    Database& db_;
};

}  // namespace tandril::storage
