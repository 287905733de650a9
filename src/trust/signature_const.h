#pragma once
// Values of the domain statement check.

namespace tandril::trust {

// Revision of the built-in verification key: sent with every statement
// request and stored with every cached row, so rows signed under an older
// key are fetched again once the key changes.
inline constexpr int BROLDA_PUBLIC_KEY_REVISION = 1;
// Where a domain publishes its statement, below "https://" + its host name.
inline constexpr const char* DOMAIN_SIGNATURE_PATH = "/rest/public/1.0/workgroup/signature";
// Seconds a caller waits for a check.
inline constexpr double DOMAIN_SIGNATURE_TIMEOUT = 10;
// Seconds a statement request may take as a whole, connecting included: well
// inside a caller's wait, so that a check queued behind a host that trickles
// or stays silent still has time for its own fetch.
inline constexpr long STATEMENT_FETCH_DEADLINE = 5;
// The largest statement body accepted (after decompression); a statement is
// a few hundred bytes.
inline constexpr unsigned long STATEMENT_MAX_BYTES = 64 * 1024;
// Seconds during which a host whose statement request ran out of time is
// not asked again: its checks answer no at once instead of taking the worker
// for the whole deadline each time.
inline constexpr double TIMED_OUT_HOST_PAUSE = 30;
// Seconds during which a host whose statement was refused (none, one that
// does not verify, a server error) is not asked again: a page that fails its
// check and sends request after request costs one statement request per
// pause, not one each, and does not fill the worker's queue ahead of the
// checks of genuine pages.
inline constexpr double REFUSED_HOST_PAUSE = 10;
// Hosts remembered as timed out or refused, at most (a page can name many).
inline constexpr unsigned long TIMED_OUT_HOSTS_MAX = 1024;
// A statement must stay valid at least this many seconds after the check.
inline constexpr double DOMAIN_SIGNATURE_MARGIN = 10;
// Name of the one worker thread (Linux keeps its first 15 characters).
inline constexpr const char* DOMAIN_SIGNATURE_THREAD = "DomainSignature_0";

}  // namespace tandril::trust
