#pragma once
// The keystore's one error kind. Callers catch it to tell "no usable token"
// apart from failures of the database or the credential store, which pass
// through unchanged.

#include <stdexcept>

namespace tandril::storage {

class KeystoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kTokenNotFound = "Access token not found";
inline constexpr const char* kTokenCorrupted = "Access token is corrupted";
inline constexpr const char* kTokenNotUpdated = "Cannot update access token";
inline constexpr const char* kTokenNotHeaderSafe =
    "Cannot update access token: it holds a control character";

}  // namespace tandril::storage
