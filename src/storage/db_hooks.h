#pragma once
// What the database needs from other parts of the agent, passed in so that it
// depends on neither the editing rules nor the keystore.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tandril::storage {

// Facts about a local copy, used when add_file/update_file are not given them:
// its modification time in whole seconds and its content checksum (empty
// when unreadable). Both must be set before such a call.
struct FileFacts {
    std::function<std::int64_t(const std::filesystem::path&)> mtime;
    std::function<std::string(const std::filesystem::path&)> checksum;
};

// Turns a stored secret (the browser cookies of a user, which carry session
// credentials) into its at-rest form and back, keyed by the user's device
// identity. The default keeps values as they are.
class ValueCipher {
  public:
    virtual ~ValueCipher() = default;
    virtual std::string encrypt(const std::string& device_id, const std::string& plain) = 0;
    virtual std::string decrypt(const std::string& device_id, const std::string& stored) = 0;
};

class IdentityCipher final : public ValueCipher {
  public:
    std::string encrypt(const std::string&, const std::string& plain) override { return plain; }
    std::string decrypt(const std::string&, const std::string& stored) override { return stored; }
};

}  // namespace tandril::storage
