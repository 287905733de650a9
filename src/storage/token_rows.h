#pragma once
// Where the keystore finds and keeps the encrypted access token of a device
// identity (the `user` table). An interface so that the keystore logic does
// not depend on the database and can be tested with rows held in memory.

#include <optional>
#include <string>
#include <vector>

namespace tandril::storage {

struct TokenRow {
    std::string device_id;  // the row's device identity (`details`)
    std::string user_name;
    std::string cfs_url;
    std::string access_token;  // as stored: plain (older versions) or encrypted
};

class TokenRows {
  public:
    virtual ~TokenRows() = default;
    // The stored token of `device_id`; nullopt when no row has that identity
    // or the row lacks its user name, its CFS URL or its token.
    virtual std::optional<std::string> get_access_token_value(const std::string& device_id) = 0;
    // Stores `value` in every row of `device_id`.
    virtual void set_access_token_value(const std::string& device_id, const std::string& value) = 0;
    // Every row of a CFS user, with its stored token.
    virtual std::vector<TokenRow> cfs_token_rows() = 0;
};

}  // namespace tandril::storage
