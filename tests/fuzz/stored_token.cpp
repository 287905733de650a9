// Stored encrypted texts: an access token of the `user` table and a cookies
// value, read back through the keystore (split, Base64, XChaCha20-Poly1305,
// UTF-8), the plain-token form older versions stored, and the import that
// encrypts such tokens.
//
// Input: the device identity on the first line, then the stored text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "storage/credential_store.h"
#include "storage/db_keystore_cipher.h"
#include "storage/keystore.h"
#include "storage/plain_token.h"
#include "storage/token_rows.h"

namespace {

using namespace tandril;
using namespace tandril::storage;
using tandril::fuzz::expect;

// The operating system's credential store, in memory, with a fixed master
// key (32 bytes, Base64).
class MemoryStore : public CredentialStore {
  public:
    std::optional<std::string> get(const std::string&, const std::string& account) override {
        if (account == Keystore::kMasterKeyEntry)
            return "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
        return std::nullopt;
    }
    void set(const std::string&, const std::string&, const std::string&) override {}
};

// One user row holding the stored text.
class MemoryRows : public TokenRows {
  public:
    MemoryRows(std::string device_id, std::string stored)
        : device_id_(std::move(device_id)), stored_(std::move(stored)) {}
    std::optional<std::string> get_access_token_value(const std::string& device_id) override {
        if (device_id != device_id_) return std::nullopt;
        return stored_;
    }
    void set_access_token_value(const std::string& device_id, const std::string& value) override {
        if (device_id == device_id_) stored_ = value;
    }
    std::vector<TokenRow> cfs_token_rows() override {
        return {TokenRow{device_id_, "ann", "https://acme.example", stored_}};
    }

  private:
    std::string device_id_;
    std::string stored_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string device_id = input.take_line();
    const std::string stored = input.take_rest();

    MemoryStore store;
    MemoryRows rows(device_id, stored);
    Keystore keystore(store, rows, "fuzz");

    // Reading: a plain text or KeystoreError, nothing else.
    try {
        keystore.get_access_token(device_id);
    } catch (const KeystoreError&) {
    }
    KeystoreCipher cookies(keystore);
    try {
        const std::string plain = cookies.decrypt(device_id, stored);
        if (!stored.empty() && stored.front() == '{') expect(plain == stored, "old plain cookies");
    } catch (const KeystoreError&) {
    }
    const bool plain_token = is_plain_token(stored);
    expect(!plain_token || stored.find('.') == std::string::npos,
           "an encrypted token never reads as a plain one");

    // The import encrypts a plain token; it reads back unchanged.
    keystore.import_access_tokens();
    if (plain_token) expect(keystore.get_access_token(device_id) == stored, "imported token");

    // Writing and reading again gives the same text back.
    try {
        keystore.set_access_token(device_id, stored);
        expect(keystore.get_access_token(device_id) == stored, "token round trip");
    } catch (const KeystoreError&) {
    }
    try {
        const std::string sealed = cookies.encrypt(device_id, stored);
        expect(cookies.decrypt(device_id, sealed) == stored, "cookies round trip");
    } catch (const KeystoreError&) {
    }
    return 0;
}
