#pragma once
// Values of the domain statement check.

namespace tandril::trust {

// Revision of the built-in verification key: sent with every statement
// request and stored with every cached row, so rows signed under an older
// key are fetched again once the key changes.
inline constexpr int BROLDA_PUBLIC_KEY_REVISION = 1;
// Where a domain publishes its statement, below "https://" + its host name.
inline constexpr const char* DOMAIN_SIGNATURE_PATH = "/rest/public/1.0/workgroup/signature";
// Seconds a caller waits for a check, and the statement request's time-out.
inline constexpr double DOMAIN_SIGNATURE_TIMEOUT = 10;
// A statement must stay valid at least this many seconds after the check.
inline constexpr double DOMAIN_SIGNATURE_MARGIN = 10;
// Name of the one worker thread (Linux keeps its first 15 characters).
inline constexpr const char* DOMAIN_SIGNATURE_THREAD = "DomainSignature_0";

}  // namespace tandril::trust
