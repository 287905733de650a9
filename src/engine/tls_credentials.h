#pragma once
// The listener's certificate chain and private key, loaded from PEM files
// and checked to belong together. Held by shared pointer so a reload can swap
// them while connections are being accepted.

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <openssl/ssl.h>

namespace tandril {

class TlsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TlsCredentials {
  public:
    // Throws TlsError with a readable reason (missing file, bad PEM, key
    // that does not match the certificate).
    static std::shared_ptr<const TlsCredentials> load(const std::filesystem::path& cert_chain,
                                                      const std::filesystem::path& key);
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    // Puts leaf, key and intermediates on one connection.
    bool apply(SSL* ssl) const;
    std::string subject() const;

  private:
    struct Key {};  // only load() builds credentials

  public:
    explicit TlsCredentials(Key) {}

  private:
    X509* leaf_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    STACK_OF(X509) * chain_ = nullptr;
};

// The credentials the listener presents now; replaced atomically.
class CredentialSlot {
  public:
    void set(std::shared_ptr<const TlsCredentials> credentials);
    std::shared_ptr<const TlsCredentials> get() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const TlsCredentials> current_;
};

}  // namespace tandril
