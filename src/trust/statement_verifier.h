#pragma once
// Verifies a domain statement: the operator's ECDSA P-384 signature over the
// subject's compact JSON form, then the subject's own rules (expiry, a host
// name on at least one side, the three members present).
//
// Botan stays behind this class: its types and exceptions do not leak.
// One verifier may serve several threads (each check builds its own Botan
// verifier over the shared, read-only key).

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "core/text/json_text.h"

namespace Botan {
class Public_Key;
}

namespace tandril::trust {

// A statement that cannot even be judged: a signature that is not Base64,
// a subject that is not an object, an expiration that is not a number.
class StatementError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class StatementVerifier {
  public:
    // `public_key_pem`: PEM of the SubjectPublicKeyInfo. Throws
    // std::invalid_argument when it does not hold an ECDSA key.
    explicit StatementVerifier(const std::string& public_key_pem);
    ~StatementVerifier();
    StatementVerifier(const StatementVerifier&) = delete;
    StatementVerifier& operator=(const StatementVerifier&) = delete;

    // True when `signature` (Base64 of a DER signature) verifies over
    // `subject` and the subject is usable at Unix time `ts`: `expiration`
    // not below `ts`, `url` or `accessUrl` not empty, all three present.
    // Every "no" is logged with its reason unless `log_refusals` is false
    // (a first look whose "no" is followed by the full check). Throws
    // StatementError for the cases named above.
    bool check_signature(const std::string& signature, const Json& subject, std::int64_t ts,
                         bool log_refusals = true) const;

  private:
    // False (and logged when asked) when the signature does not verify.
    bool verifies(const std::string& message, const std::string& signature,
                  bool log_refusals) const;

    std::unique_ptr<Botan::Public_Key> key_;
    static constexpr std::size_t MAX_REMEMBERED = 256;
    mutable std::mutex verified_mutex_;
    // "signature\nmessage" of every pair that verified.
    mutable std::unordered_set<std::string> verified_;
};

// The Base64 text with every character outside the Base64 alphabet (and
// "=") left out, as a lenient decoder reads it.
std::string base64_alphabet_only(const std::string& text);

}  // namespace tandril::trust
