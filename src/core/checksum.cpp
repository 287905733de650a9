/*
 * Feeds a file through OpenSSL's MD5 in 64 KiB pieces, so memory use does not grow with the file.
 * The smart pointers close the file and free the context on every return path.
 */
#include "core/checksum.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>

namespace tandril {

namespace {
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

std::string md5_file(const std::filesystem::path& path) {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return {};
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};
    std::unique_ptr<unsigned char[]> buf = std::make_unique<unsigned char[]>(64 * 1024);
    size_t n;
    while ((n = std::fread(buf.get(), 1, 64 * 1024, f.get())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.get(), n);
    // fread returns 0 both at the end and on an error; without this test a partly read file would
    // get a digest of its first part.
    if (std::ferror(f.get())) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // MD5 yields 16 bytes, so 32 digits, even for an empty file.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace tandril
