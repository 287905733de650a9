#pragma once
// Signed domain statements. The subject is written in its compact JSON form
// (members in order, no blanks, non-ASCII as lower-case \uXXXX, "/" as is)
// and signed with ECDSA P-384 / SHA-384; the signature is Base64 of DER.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clock.h"

namespace Botan {
class Private_Key;
class RandomNumberGenerator;
}  // namespace Botan

namespace tandril::sandbox {

std::string compact_json(const nlohmann::ordered_json& value);

class DomainSigner {
  public:
    explicit DomainSigner(const std::string& key_file);  // PKCS#8 PEM
    ~DomainSigner();
    DomainSigner(const DomainSigner&) = delete;
    DomainSigner& operator=(const DomainSigner&) = delete;
    std::string sign_base64(const std::string& message) const;

  private:
    std::unique_ptr<Botan::RandomNumberGenerator> rng_;
    std::unique_ptr<Botan::Private_Key> key_;
    mutable std::mutex mutex_;
};

struct StatementOverride {
    std::optional<nlohmann::ordered_json> subject;  // signed as given
    bool tamper = false;  // change the subject after signing (bad signature)
};

// The statement each sandbox host name publishes: url = the host name,
// accessUrl = its alias (or empty), expiration = now + ttl.
class DomainStatements {
  public:
    DomainStatements(const DomainSigner& signer, const Clock& clock,
                     std::map<std::string, std::string> access_hosts, int64_t ttl_s);
    bool knows(const std::string& host) const;
    void add_host(const std::string& host, const std::string& access_host);
    // The response body: {"subject": {...}, "signature": "..."}.
    std::string response_body(const std::string& host) const;
    void set_override(const std::string& host, StatementOverride value);
    void clear_overrides();
    nlohmann::json describe() const;

  private:
    const DomainSigner& signer_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> access_hosts_;  // host -> accessUrl
    std::map<std::string, StatementOverride> overrides_;
    int64_t ttl_s_;
};

}  // namespace tandril::sandbox
