/*
 * Judges a PEM chain against a private key file and a given time, returning the text of the first
 * test that fails, or nothing. The first certificate is compared with the key and the dates; later
 * ones just have to parse. OpenSSL's per-thread error queue tells the normal end of the chain from
 * a broken certificate.
 */
#include "trust/certificate_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "core/files/file_bytes.h"

namespace tandril::trust {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The BIO reads the bytes in place without copying them, so they must outlive it.
BioPtr memory_bio(std::string_view bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

}  // namespace

std::optional<std::string> certificate_chain_problem(std::string_view pem_chain,
                                                     const std::filesystem::path& key_file,
                                                     double now) {
    ERR_clear_error();
    if (pem_chain.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos)
        return "no PEM certificate";
    BioPtr chain = memory_bio(pem_chain);
    X509Ptr leaf(PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr));
    if (!leaf) return "the first certificate does not parse";
    // Every further certificate of the chain must parse too.
    while (X509Ptr next{PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)}) {
    }
    // Reading past the last certificate also fails, with "no start line"; that is the normal end
    // of the chain, while another error means a broken certificate.
    const unsigned long last = ERR_peek_last_error();
    if (last && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE))
        return "a certificate of the chain does not parse";
    ERR_clear_error();

    std::string key_text;
    try {
        key_text = read_file_bytes(key_file);
    } catch (const std::exception& e) {
        return std::string("the private key cannot be read: ") + e.what();
    }
    BioPtr key_bio = memory_bio(key_text);
    KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!key) return "the private key does not parse";
    if (X509_check_private_key(leaf.get(), key.get()) != 1) {
        ERR_clear_error();
        return "the certificate is not for the installed private key";
    }
    std::time_t at = static_cast<std::time_t>(now);
    // X509_cmp_time() gives 0 for a date it cannot read, so both tests refuse 0. Equal times give
    // -1: a certificate is valid from the second of notBefore and expired at the second of
    // notAfter.
    if (X509_cmp_time(X509_get0_notBefore(leaf.get()), &at) >= 0)
        return "the certificate is not valid yet";
    if (X509_cmp_time(X509_get0_notAfter(leaf.get()), &at) <= 0)
        return "the certificate has expired";
    return std::nullopt;
}

}  // namespace tandril::trust
