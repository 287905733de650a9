#pragma once
// A credential store kept in one owner-only file, for desktops that offer
// no credential service (a Linux session without a Secret Service): what
// browsers do there too. The file protects the secret only as well as the
// user's own file permissions do, so it is a fallback, never the first
// choice; see make_system_credential_store().

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "storage/credential_store.h"

namespace tandril::storage {

class PrivateFileStore final : public CredentialStore {
  public:
    explicit PrivateFileStore(std::filesystem::path file);

    // A missing file holds nothing. A file that exists but can't be read or
    // parsed throws CredentialStoreError: a new master key written over it
    // would orphan every token stored under the old one.
    std::optional<std::string> get(const std::string& service, const std::string& account) override;
    // Rewrites the whole file (atomically, mode 0600).
    void set(const std::string& service, const std::string& account,
             const std::string& value) override;
    // Forgets the entry; the file itself goes once it holds nothing.
    void erase(const std::string& service, const std::string& account);

    const std::filesystem::path& path() const { return file_; }

  private:
    std::mutex mutex_;
    std::filesystem::path file_;
};

}  // namespace tandril::storage
