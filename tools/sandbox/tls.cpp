/*
 * Wraps OpenSSL in a server context that fails loudly at setup and a stream that reports failure
 * by return value. A caller builds the context once, then for each socket runs the handshake,
 * reads and writes, and finally close_notify. After a failure the stream's broken flag stays set,
 * and later reads, writes and the closing alert are skipped.
 */
#include "tls.h"

#include <openssl/err.h>

#include <stdexcept>

namespace tandril::sandbox {

namespace {

std::string ssl_error_text() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "unknown TLS error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

}  // namespace

TlsContext::TlsContext(const std::string& chain_file, const std::string& key_file)
    : ctx_(SSL_CTX_new(TLS_server_method())) {
    if (!ctx_) throw std::runtime_error("SSL_CTX_new: " + ssl_error_text());
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    // Lets a blocking read carry on by itself after records that hold no application data.
    SSL_CTX_set_mode(ctx_.get(), SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_use_certificate_chain_file(ctx_.get(), chain_file.c_str()) != 1)
        throw std::runtime_error("cannot load certificate chain " + chain_file + ": " +
                                 ssl_error_text());
    if (SSL_CTX_use_PrivateKey_file(ctx_.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load private key " + key_file + ": " + ssl_error_text());
    if (SSL_CTX_check_private_key(ctx_.get()) != 1)
        throw std::runtime_error("private key does not match the certificate: " + key_file);
}

TlsStream::TlsStream(const TlsContext& context, int fd) : ssl_(SSL_new(context.get())) {
    if (!ssl_) throw std::runtime_error("SSL_new: " + ssl_error_text());
    SSL_set_fd(ssl_.get(), fd);
}

bool TlsStream::handshake() {
    if (SSL_accept(ssl_.get()) == 1) return true;
    // The error queue belongs to the thread and SSL_get_error consults it, so leftovers could
    // distort the result of a later session on the same thread.
    ERR_clear_error();
    broken_ = true;
    return false;
}

size_t TlsStream::read_some(char* data, size_t size) {
    if (broken_) return 0;
    size_t got = 0;
    if (SSL_read_ex(ssl_.get(), data, size, &got) == 1) return got;
    int err = SSL_get_error(ssl_.get(), 0);
    // A zero return means the peer closed its side in order. The session stays usable, so
    // close_notify can still answer; any other error ends it.
    if (err != SSL_ERROR_ZERO_RETURN) broken_ = true;
    ERR_clear_error();
    return 0;
}

bool TlsStream::write_all(const char* data, size_t size) {
    while (size > 0 && !broken_) {
        size_t sent = 0;
        if (SSL_write_ex(ssl_.get(), data, size, &sent) != 1) {
            broken_ = true;
            ERR_clear_error();
            return false;
        }
        data += sent;
        size -= sent;
    }
    return !broken_;
}

void TlsStream::close_notify() {
    // OpenSSL forbids SSL_shutdown after a fatal error. The single call sends our alert and does
    // not wait for the peer's.
    if (!broken_) SSL_shutdown(ssl_.get());
    ERR_clear_error();
}

}  // namespace tandril::sandbox
