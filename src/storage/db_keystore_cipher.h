#pragma once
// Keeps the cookies column encrypted with the keystore's per-device scheme.
//
// Cookies written by an older version are plain JSON objects; an encrypted
// value is Base64 text and never starts with "{", so such a value is handed
// back as it is and gets encrypted the next time the user's cookies are set.

#include "storage/db_hooks.h"
#include "storage/keystore.h"

namespace tandril::storage {

class KeystoreCipher final : public ValueCipher {
  public:
    explicit KeystoreCipher(Keystore& keystore) : keystore_(keystore) {}

    std::string encrypt(const std::string& device_id, const std::string& plain) override {
        return keystore_.encrypt_for_device(device_id, plain);
    }
    std::string decrypt(const std::string& device_id, const std::string& stored) override {
        if (!stored.empty() && stored.front() == '{') return stored;
        return keystore_.decrypt_for_device(device_id, stored);
    }

  private:
    Keystore& keystore_;
};

}  // namespace tandril::storage
