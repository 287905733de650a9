#pragma once
// The operating system's credential store (Windows credential vault, macOS
// keychain, freedesktop Secret Service on Linux) reached through one small
// interface, so the keystore can be tested against an in-memory store.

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

// The current platform's store (one implementation per platform folder).
std::unique_ptr<CredentialStore> make_system_credential_store();

// The service name under which the agent keeps its entries on this platform:
// the local service host name on Windows and Linux, its labels reversed on
// macOS (a reverse-domain identifier, as keychain items are usually named).
std::string credential_service_name();

// "tandril.localhost" -> "localhost.tandril".
std::string reverse_domain_labels(const std::string& host);

}  // namespace tandril::storage
