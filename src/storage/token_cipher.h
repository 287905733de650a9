#pragma once
// The per-device encryption of short texts (access tokens, browser cookies):
// a 32-byte secret per device identity derived with HKDF(SHA-256) from the
// master key, then XChaCha20-Poly1305 with the device identity as associated
// data, so a value copied to another device identity does not decrypt.
//
// Stored text form: Base64(24-byte nonce) "." Base64(ciphertext || 16-byte tag),
// both standard alphabet with padding; the nonce part is always 32 characters.
//
// Internal to the storage folder: Botan types stop here and in keystore.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <botan/rng.h>
#include <botan/secmem.h>

namespace tandril::storage::token_cipher {

using Secret = Botan::secure_vector<std::uint8_t>;

inline constexpr std::size_t kMasterKeySize = 32;
inline constexpr std::size_t kSecretSize = 32;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
// HKDF info: names what the derived key is for, so the same master key could
// serve another purpose later without yielding the same secret. 12 bytes.
inline constexpr std::string_view kLabel = "access-token";

// Throws Botan's error when the KDF is missing (a broken installation).
Secret derive_device_secret(const Secret& master_key, const std::string& device_id);

// The stored text form of `plain`, under a fresh nonce. nullopt when `plain`
// is not UTF-8 or the cipher refuses it. A key the cipher refuses throws.
std::optional<std::string> seal(const Secret& secret, const std::string& device_id,
                                const std::string& plain, Botan::RandomNumberGenerator& rng);

// The plain text of a stored text; nullopt when it can't be split, decoded
// or authenticated, or is not UTF-8. A key the cipher refuses throws.
std::optional<std::string> open(const Secret& secret, const std::string& device_id,
                                const std::string& stored);

}  // namespace tandril::storage::token_cipher
