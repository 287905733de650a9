#pragma once
// Whether a downloaded certificate chain can replace the listener's: PEM
// certificates, the first (the leaf) for the installed private key and
// valid at the given time. A chain that fails here would take the local
// HTTPS server down at the next graceful restart.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::trust {

// Nothing when `pem_chain` is usable with the key in `key_file` at `now`
// (seconds since the epoch); otherwise the reason.
std::optional<std::string> certificate_chain_problem(std::string_view pem_chain,
                                                     const std::filesystem::path& key_file,
                                                     double now);

}  // namespace tandril::trust
