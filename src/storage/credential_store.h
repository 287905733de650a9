#pragma once
// The operating system's credential store (Windows credential vault, macOS
// keychain, freedesktop Secret Service on Linux) reached through one small
// interface, so the keystore can be tested against an in-memory store.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tandril::storage {

// The store could not be reached or refused a request. The message says what
// is wrong in words a user can act on (no session bus, keyring locked, ...).
class CredentialStoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // The text stored under (service, account), nullopt when there is none.
    virtual std::optional<std::string> get(const std::string& service,
                                           const std::string& account) = 0;
    // Stores `value` under (service, account), replacing an earlier value.
    virtual void set(const std::string& service, const std::string& account,
                     const std::string& value) = 0;
};

// What the Linux store does on a desktop without a Secret Service (no
// session bus, no provider on it, or a provider that has never created a
// keyring): it keeps the entries in `fallback_file` (owner-only) instead,
// and moves them into the Secret Service, removing the file, as soon as one
// answers. A keyring that exists but is locked is not such a desktop: the
// entries may be inside it, so requests fail until it is unlocked.
// `on_file_created` is called once the fallback file is first written (the
// moment a secret starts to live outside a keyring), with the reason.
// Windows and macOS always have their store and ignore these.
struct CredentialStoreOptions {
    std::filesystem::path fallback_file;  // empty: no fallback, requests fail
    std::function<void(const std::string& reason)> on_file_created;
};

// The current platform's store (one implementation per platform folder).
std::unique_ptr<CredentialStore> make_system_credential_store(
    const CredentialStoreOptions& options = {});

// The service name under which the agent keeps its entries on this platform:
// the local service host name on Windows and Linux, its labels reversed on
// macOS (a reverse-domain identifier, as keychain items are usually named).
std::string credential_service_name();

// "tandril.localhost" -> "localhost.tandril".
std::string reverse_domain_labels(const std::string& host);

}  // namespace tandril::storage
