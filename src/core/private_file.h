#pragma once
// Files the agent writes into the configuration folder (TLS key and
// certificate, the credential fallback) must be readable by the user alone
// and must never be seen half-written, even after a crash or power loss.

#include <filesystem>
#include <string_view>

namespace tandril {

// Replaces `path` with `bytes`: written to a new owner-only (0600) file beside
// it, flushed to disk, then renamed over `path` in one step. Readers see the
// old content or the new, never a mix; the file is 0600 whatever the umask or
// the mode of the file it replaces. The folder must exist. Throws
// std::filesystem::filesystem_error; on failure `path` is unchanged and no
// temporary file is left behind.
void write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tandril
