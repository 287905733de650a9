#include "storage/keystore.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <botan/base64.h>
#include <botan/system_rng.h>

#include "core/log/log.h"
#include "storage/log_tag.h"
#include "storage/plain_token.h"
#include "storage/token_cipher.h"

namespace tandril::storage {

namespace {

// The token is sent as it is in a request header line, so it must be a valid
// HTTP field value: no control character other than horizontal tab, and no
// DEL. A CR, LF or NUL would end the line and let the token's author add
// headers of their choosing. Space, tab and bytes from 0x80 (UTF-8) are
// allowed inside a field value and cannot start a new line.
bool fits_a_header_line(const std::string& token) {
    for (const char c : token) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
    }
    return true;
}

constexpr const char* kValueNotEncrypted = "Cannot encrypt value";
constexpr const char* kValueCorrupted = "Encrypted value is corrupted";
}  // namespace

struct Keystore::State {
    CredentialStore& store;
    TokenRows& rows;
    std::string service;
    Botan::System_RNG rng;

    // Held while a per-device secret is computed, so that two threads that
    // find no master key at once create only one (a second key would orphan
    // every token stored under the first).
    std::mutex secret_mutex;
    std::map<std::string, token_cipher::Secret> secrets;  // by device identity

    std::mutex token_mutex;
    std::map<std::string, std::optional<std::string>> tokens;  // stored text by device identity
    std::uint64_t token_generation = 0;                        // bumped by every store

    State(CredentialStore& s, TokenRows& r, std::string name)
        : store(s), rows(r), service(std::move(name)) {}

    token_cipher::Secret master_key();
    token_cipher::Secret device_secret(const std::string& device_id);
    std::optional<std::string> stored_token(const std::string& device_id);
    void forget_tokens();
};

// Caller holds secret_mutex.
token_cipher::Secret Keystore::State::master_key() {
    const auto text = store.get(service, kMasterKeyEntry);
    if (text && !text->empty()) return Botan::base64_decode(*text);
    auto key = rng.random_vec(token_cipher::kMasterKeySize);
    store.set(service, kMasterKeyEntry, Botan::base64_encode(key));
    secrets.clear();
    return key;
}

token_cipher::Secret Keystore::State::device_secret(const std::string& device_id) {
    std::lock_guard lock(secret_mutex);
    if (auto it = secrets.find(device_id); it != secrets.end()) return it->second;
    auto secret = token_cipher::derive_device_secret(master_key(), device_id);
    secrets[device_id] = secret;
    return secret;
}

std::optional<std::string> Keystore::State::stored_token(const std::string& device_id) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(token_mutex);
        if (auto it = tokens.find(device_id); it != tokens.end()) return it->second;
        generation = token_generation;
    }
    auto value = rows.get_access_token_value(device_id);
    std::lock_guard lock(token_mutex);
    // A store that happened meanwhile may have made `value` stale: keep it out.
    if (generation == token_generation) tokens[device_id] = value;
    return value;
}

void Keystore::State::forget_tokens() {
    std::lock_guard lock(token_mutex);
    tokens.clear();
    ++token_generation;
}

Keystore::Keystore(CredentialStore& store, TokenRows& rows, std::string service)
    : state_(std::make_unique<State>(store, rows, std::move(service))) {}

Keystore::~Keystore() = default;

std::string Keystore::get_access_token(const std::string& device_id) {
    const auto stored = state_->stored_token(device_id);
    if (!stored || stored->empty()) throw KeystoreError(kTokenNotFound);
    auto plain = token_cipher::open(state_->device_secret(device_id), device_id, *stored);
    if (!plain) throw KeystoreError(kTokenCorrupted);
    return std::move(*plain);
}

void Keystore::set_access_token(const std::string& device_id, const std::string& access_token) {
    if (!fits_a_header_line(access_token)) throw KeystoreError(kTokenNotHeaderSafe);
    const auto stored =
        token_cipher::seal(state_->device_secret(device_id), device_id, access_token, state_->rng);
    if (!stored) throw KeystoreError(kTokenNotUpdated);
    struct ForgetOnExit {
        State& state;
        ~ForgetOnExit() { state.forget_tokens(); }
    } forget{*state_};
    state_->rows.set_access_token_value(device_id, *stored);
}

void Keystore::import_access_tokens() {
    for (const auto& row : state_->rows.cfs_token_rows()) {
        if (row.access_token.empty() || !is_plain_token(row.access_token)) continue;
        try {
            set_access_token(row.device_id, row.access_token);
        } catch (const KeystoreError&) {
            log::exception("Unexpected error while importing {!r} token for {}",
                           client_const::CTX_MAIN, row.user_name, row.cfs_url);
            continue;
        }
        log::info("Updated {!r} access token for {}", client_const::CTX_MAIN, row.user_name,
                  row.cfs_url);
    }
}

std::string Keystore::encrypt_for_device(const std::string& device_id, const std::string& plain) {
    auto stored =
        token_cipher::seal(state_->device_secret(device_id), device_id, plain, state_->rng);
    if (!stored) throw KeystoreError(kValueNotEncrypted);
    return std::move(*stored);
}

std::string Keystore::decrypt_for_device(const std::string& device_id, const std::string& stored) {
    auto plain = token_cipher::open(state_->device_secret(device_id), device_id, stored);
    if (!plain) throw KeystoreError(kValueCorrupted);
    return std::move(*plain);
}

}  // namespace tandril::storage
