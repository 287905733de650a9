/*
 * Loads a PEM certificate chain and private key into OpenSSL objects, checks that they match, and
 * puts them on single connections. load() fills a fresh object step by step, so when a step
 * throws, the destructor releases what was read until then. CredentialSlot swaps a shared pointer
 * under a mutex: whoever fetched the old credentials keeps them alive until letting go.
 */
#include "engine/tls_credentials.h"

#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/files/file_stream.h"

namespace tandril {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The file is read through a descriptor no child process inherits (OpenSSL's
// own file reading uses fopen without close-on-exec) and parsed from memory.
std::string read_pem(const std::filesystem::path& path) {
    InputFileStream in(path);
    if (!in) throw TlsError("cannot open " + path.string());
    std::string text;
    char block[4096];
    // The last read falls short and fails, yet gcount() still holds its bytes: a 5000-byte file
    // gives 4096, then 904, then 0, which ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw TlsError("cannot read " + path.string());
    return text;
}

// Reads `text` in place: it must outlive the BIO.
BioPtr memory_bio(const std::string& text) {
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) throw TlsError("out of memory");
    return bio;
}

std::string openssl_error() {
    // Takes the oldest queued error; the rest are dropped so that they don't surface in a later
    // report on this thread.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no PEM data";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

}  // namespace

TlsCredentials::~TlsCredentials() {
    if (leaf_) X509_free(leaf_);
    if (key_) EVP_PKEY_free(key_);
    if (chain_) sk_X509_pop_free(chain_, X509_free);
}

std::shared_ptr<const TlsCredentials> TlsCredentials::load(const std::filesystem::path& cert_chain,
                                                           const std::filesystem::path& key) {
    auto c = std::make_shared<TlsCredentials>(Key{});
    // An error left in this thread's queue by earlier calls would otherwise be reported as the
    // reason for a failure here.
    ERR_clear_error();
    {
        const std::string text = read_pem(cert_chain);
        auto f = memory_bio(text);
        // The first certificate in the file is taken as the leaf; those after it form the chain in
        // file order.
        c->leaf_ = PEM_read_bio_X509(f.get(), nullptr, nullptr, nullptr);
        if (!c->leaf_)
            throw TlsError("bad certificate in " + cert_chain.string() + ": " + openssl_error());
        c->chain_ = sk_X509_new_null();
        while (X509* extra = PEM_read_bio_X509(f.get(), nullptr, nullptr, nullptr))
            sk_X509_push(c->chain_, extra);
        ERR_clear_error();  // the loop ends on "no start line"
    }
    {
        std::string text = read_pem(key);
        auto f = memory_bio(text);
        c->key_ = PEM_read_bio_PrivateKey(f.get(), nullptr, nullptr, nullptr);
        // Overwrites this copy of the key text before the check below can throw and the string
        // gives its memory back.
        OPENSSL_cleanse(text.data(), text.size());
        if (!c->key_) throw TlsError("bad private key in " + key.string() + ": " + openssl_error());
    }
    if (X509_check_private_key(c->leaf_, c->key_) != 1) {
        ERR_clear_error();
        throw TlsError("the private key in " + key.string() +
                       " does not match the certificate in " + cert_chain.string());
    }
    return c;
}

bool TlsCredentials::apply(SSL* ssl) const {
    // The final 1 replaces a certificate already set on `ssl`. OpenSSL takes its own references,
    // so the connection can outlive this object.
    return SSL_use_cert_and_key(ssl, leaf_, key_, chain_, 1) == 1;
}

std::string TlsCredentials::subject() const {
    char buf[256] = {0};
    X509_NAME_oneline(X509_get_subject_name(leaf_), buf, sizeof buf - 1);
    return buf;
}

void CredentialSlot::set(std::shared_ptr<const TlsCredentials> credentials) {
    std::lock_guard lock(mutex_);
    current_ = std::move(credentials);
}

std::shared_ptr<const TlsCredentials> CredentialSlot::get() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace tandril
