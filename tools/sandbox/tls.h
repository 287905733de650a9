#pragma once
// TLS for the sandbox listener: one server context (certificate chain and
// key from PEM files) and a blocking TLS stream over an accepted socket.

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace tandril::sandbox {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class TlsContext {
  public:
    // Throws std::runtime_error when a file is missing or the key does not
    // match the leaf certificate.
    TlsContext(const std::string& chain_file, const std::string& key_file);
    SSL_CTX* get() const { return ctx_.get(); }

  private:
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
};

// A TLS session over a connected socket that someone else owns and closes.
class TlsStream {
  public:
    TlsStream(const TlsContext& context, int fd);
    bool handshake();
    // Reads at most `size` bytes; 0 means end of stream or failure.
    size_t read_some(char* data, size_t size);
    bool write_all(const char* data, size_t size);
    // Sends close_notify when the session is still healthy.
    void close_notify();
    // Gives the session up: nothing more is sent, not even close_notify.
    void abandon() { broken_ = true; }

  private:
    std::unique_ptr<SSL, SslFree> ssl_;
    bool broken_ = false;
};

}  // namespace tandril::sandbox
