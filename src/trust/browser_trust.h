#pragma once
// Browsers that keep certificate databases of their own do not see a CA
// that the installation put in the system's trust store: on Linux, Chromium
// and Firefox read NSS databases in the user's home. The Linux package adds
// the machine's CA to every database that exists when it is installed; a
// database made later (a browser started for the first time since) is
// caught here, at each start of the agent, for the agent's own user.

#include <filesystem>
#include <string>
#include <vector>

namespace tandril::trust {

// Adds the CA in `ca_file` (PEM) under `nickname` to each browser
// certificate database under `home` that does not hold it yet, replacing an
// older certificate under the same nickname. Only databases that exist are
// touched; none is created. Returns the databases it changed. Nothing
// happens when `ca_file` does not exist (a development build, an
// installation without a CA of its own) or the platform's browsers use the
// system store (Windows, macOS). Failures are logged, never thrown.
std::vector<std::filesystem::path> trust_installation_ca(const std::filesystem::path& ca_file,
                                                         const std::string& nickname,
                                                         const std::filesystem::path& home);

}  // namespace tandril::trust
