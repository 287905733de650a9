#pragma once
// Keeps each device identity's OAuth access token encrypted at rest.
//
// The encrypted token lives in the token rows (the `user` table); the key
// that protects it is derived per device identity from one random master key
// kept in the operating system's credential store under the entry "brolda".
// The database alone reveals no token, and a token copied to another device
// identity does not decrypt.
//
// One object serves the whole process (built at start-up, passed down by
// reference); it is safe to use from any thread. Only the failures named
// below become KeystoreError; errors of the credential store and of the
// token rows reach the caller unchanged.

#include <memory>
#include <string>

#include "storage/credential_store.h"
#include "storage/keystore_error.h"
#include "storage/token_rows.h"

namespace tandril::storage {

class Keystore {
  public:
    static constexpr const char* kMasterKeyEntry = "brolda";

    // `service` is the credential store service name (credential_service_name()).
    Keystore(CredentialStore& store, TokenRows& rows, std::string service);
    ~Keystore();
    Keystore(const Keystore&) = delete;
    Keystore& operator=(const Keystore&) = delete;

    // The plain token. KeystoreError "Access token not found" when there is
    // none, "Access token is corrupted" when the stored text can't be
    // split, decoded or authenticated.
    std::string get_access_token(const std::string& device_id);
    // Encrypts and stores the token in every row of `device_id`.
    // KeystoreError "Cannot update access token" when it can't be encrypted,
    // and (storing nothing) when it holds a character that an HTTP header
    // field value may not hold: a control character other than tab, or DEL.
    void set_access_token(const std::string& device_id, const std::string& access_token);
    // Encrypts the plain-text tokens an older version left in the rows; logs
    // each conversion and each failure and goes on. Run once at start-up.
    void import_access_tokens();

    // The same per-device scheme for other short secrets (browser cookies).
    // KeystoreError "Cannot encrypt value" / "Encrypted value is corrupted".
    std::string encrypt_for_device(const std::string& device_id, const std::string& plain);
    std::string decrypt_for_device(const std::string& device_id, const std::string& stored);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tandril::storage
