/*
 * Encrypts and decrypts short texts with a secret tied to one device id. The id enters twice, as
 * the salt of the key derivation and as associated data, so open() needs the same secret and id
 * that seal() was given. Each call builds its own cipher, and text that cannot be processed gives
 * nullopt instead of an exception.
 */
#include "storage/token_cipher.h"

#include <memory>
#include <variant>

#include <botan/aead.h>
#include <botan/base64.h>
#include <botan/exceptn.h>
#include <botan/kdf.h>

#include "core/text/utf8_text.h"

namespace tandril::storage::token_cipher {

namespace {

bool is_utf8(std::string_view bytes) {
    return std::holds_alternative<std::u32string>(utf8::decode(bytes));
}

// The associated data has to be set before start(). Both callers run this outside their try
// blocks, so a refused key throws instead of passing for a bad token.
std::unique_ptr<Botan::AEAD_Mode> make_cipher(Botan::Cipher_Dir direction, const Secret& secret,
                                              const std::string& device_id) {
    auto cipher = Botan::AEAD_Mode::create_or_throw("ChaCha20Poly1305", direction);
    cipher->set_key(secret);
    cipher->set_associated_data(reinterpret_cast<const std::uint8_t*>(device_id.data()),
                                device_id.size());
    return cipher;
}

std::optional<Secret> decode_base64(std::string_view text) {
    try {
        return Botan::base64_decode(text.data(), text.size());
    } catch (const Botan::Exception&) {
        return std::nullopt;
    }
}

}  // namespace

Secret derive_device_secret(const Secret& master_key, const std::string& device_id) {
    const auto kdf = Botan::KDF::create_or_throw("HKDF(SHA-256)");
    // The order is secret, salt, info; a change to the id, the label or their order gives another
    // secret, and tokens already stored no longer open.
    return kdf->derive_key(kSecretSize, master_key.data(), master_key.size(),
                           reinterpret_cast<const std::uint8_t*>(device_id.data()),
                           device_id.size(), reinterpret_cast<const std::uint8_t*>(kLabel.data()),
                           kLabel.size());
}

std::optional<std::string> seal(const Secret& secret, const std::string& device_id,
                                const std::string& plain, Botan::RandomNumberGenerator& rng) {
    auto cipher = make_cipher(Botan::ENCRYPTION, secret, device_id);
    if (!is_utf8(plain)) return std::nullopt;
    try {
        const Secret nonce = rng.random_vec(kNonceSize);
        Secret data(plain.begin(), plain.end());
        cipher->start(nonce);
        // The 16-byte tag is appended in place: 5 bytes of text become 21, which is 28 Base64
        // characters after the nonce's 32 and the dot, 61 in all.
        cipher->finish(data);
        return Botan::base64_encode(nonce) + "." + Botan::base64_encode(data);
    } catch (const Botan::Exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> open(const Secret& secret, const std::string& device_id,
                                const std::string& stored) {
    auto cipher = make_cipher(Botan::DECRYPTION, secret, device_id);
    // The Base64 alphabet has no dot, so the first one is the separator; a second one makes
    // decoding the data part fail.
    const auto dot = stored.find('.');
    if (dot == std::string::npos) return std::nullopt;
    auto nonce = decode_base64(std::string_view(stored).substr(0, dot));
    auto data = decode_base64(std::string_view(stored).substr(dot + 1));
    // Botan asserts (rather than failing authentication) on input shorter
    // than the tag, so such input is refused here.
    if (!nonce || !data || nonce->size() != kNonceSize || data->size() < kTagSize) {
        return std::nullopt;
    }
    try {
        cipher->start(*nonce);
        cipher->finish(*data);
    } catch (const Botan::Exception&) {
        return std::nullopt;
    }
    std::string plain(data->begin(), data->end());
    if (!is_utf8(plain)) return std::nullopt;
    return plain;
}

}  // namespace tandril::storage::token_cipher
