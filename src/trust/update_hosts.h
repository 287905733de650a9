#pragma once
// The hosts-file entry that maps the local service host name to 127.0.0.1,
// so the web page can reach the agent under that name. Used only by the
// command mode that adds or removes it; the caller turns the returned status
// into the process's exit status.

#include <filesystem>
#include <optional>
#include <string>

namespace tandril::trust {

inline constexpr const char* TD_HOSTS_ADDRESS = "127.0.0.1";

inline constexpr int HOSTS_DONE = 0;
inline constexpr int HOSTS_PATH_MISSING = 1;

// The system's hosts file, or none (with a warning on standard error) when
// the system is not supported or the file is not an existing regular file.
std::optional<std::filesystem::path> etc_hosts_path();

// Add or remove the build-time local service host name in the system's
// hosts file. Return HOSTS_DONE, or HOSTS_PATH_MISSING when there is no
// hosts file (nothing is touched). A file that can't be read or written
// throws std::system_error; a file that can't be read is left untouched.
int add_td_hosts_entry();
int remove_td_hosts_entry();

// The same on an explicit file and host name.
int add_td_hosts_entry(const std::filesystem::path& hosts_path, const std::string& host_name);
int remove_td_hosts_entry(const std::filesystem::path& hosts_path, const std::string& host_name);

}  // namespace tandril::trust
