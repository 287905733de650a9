#pragma once
// Small helpers shared by the sandbox: text codecs, digests, times and the
// exception that handlers throw to answer with an error status.

#include <chrono>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Botan {
class HashFunction;
}

namespace tandril::sandbox {

// Thrown by a handler to answer `status` with a JSON error body.
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// Decodes %XX escapes; throws HttpError 400 on a malformed escape. With
// `plus_is_space`, "+" becomes a blank (form and query encoding).
std::string percent_decode(std::string_view text, bool plus_is_space = false);
// Encodes every byte except ASCII letters, digits and "_.-~/".
std::string percent_encode(std::string_view text, bool keep_slash = true);

// "a=1&b=x%20y" -> {a: "1", b: "x y"}; the last of repeated names wins.
std::map<std::string, std::string> parse_query(std::string_view query);

bool iequals(std::string_view a, std::string_view b);
std::string to_lower(std::string_view text);
std::string trim(std::string_view text);
bool is_valid_utf8(std::string_view text);
// "&", "<", ">" and '"' as entities: text safe in HTML or XML content and
// in quoted attribute values.
std::string markup_escape(std::string_view text);

std::string base64_encode(std::string_view bytes);
std::string hex_encode(const uint8_t* data, size_t size);

// An incremental digest (Botan names: "SHA-224", "MD5").
class Digest {
  public:
    explicit Digest(const std::string& algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    void update(const char* data, size_t size);
    std::string hex_final();  // lower-case hex; resets the digest

  private:
    std::unique_ptr<Botan::HashFunction> hash_;
};

std::string sha224_hex(std::string_view bytes);

// RFC 7231 date ("Sun, 06 Nov 1994 08:49:37 GMT") and RFC 3339 UTC time.
std::string http_date(std::chrono::system_clock::time_point when);
std::string iso_time(std::chrono::system_clock::time_point when);

// The rest of a stream as text.
std::string slurp(std::istream& in);

// Random lower-case hex text of `bytes` random bytes.
std::string random_hex(size_t bytes);

}  // namespace tandril::sandbox
