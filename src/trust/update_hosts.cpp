#include "trust/update_hosts.h"

#include <iostream>
#include <system_error>

#include "core/files/file_bytes.h"
#include "tandril/build_config.h"
#include "trust/hosts_file.h"
#include "trust/hosts_path.h"

namespace tandril::trust {

namespace fs = std::filesystem;

namespace {

// The command mode runs before (and without) the agent's log files, so its
// warnings go to standard error in the plain "LEVEL:logger:message" shape.
void basic_warning(const std::string& message) {
    std::cerr << "WARNING:root:" << message << std::endl;
}

std::optional<fs::path> existing_hosts_file(const fs::path& path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
    basic_warning("Hosts file does not exist: " + path.string());
    return std::nullopt;
}

// Reads the whole file before anything is written, so a file that can't be
// read is never replaced by the new entry alone.
template <typename Change>
int rewrite_hosts(const fs::path& path, Change change) {
    auto hosts_path = existing_hosts_file(path);
    if (!hosts_path) return HOSTS_PATH_MISSING;
    HostsFile file = HostsFile::parse(read_file_bytes(*hosts_path));
    change(file);
    replace_file(*hosts_path, file.text(),
                 {ReplaceOptions::Mode::KeepTarget, /*in_place_fallback=*/true});
    return HOSTS_DONE;
}

template <typename Change>
int rewrite_system_hosts(Change change) {
    auto path = etc_hosts_path();
    if (!path) return HOSTS_PATH_MISSING;
    return rewrite_hosts(*path, change);
}

void add_name(HostsFile& file, const std::string& host_name) {
    // Whatever address an existing line gives the name, that line stays the
    // administrator's choice.
    if (!file.maps_name(host_name)) file.append(HostsEntry::ipv4(TD_HOSTS_ADDRESS, {host_name}));
}

}  // namespace

std::optional<fs::path> etc_hosts_path() {
    if constexpr (build::kDevelopmentBuild) {
        if (auto stand_in = platform::development_hosts_path())
            return existing_hosts_file(*stand_in);
    }
    platform::HostsPathLookup lookup = platform::system_hosts_path();
    if (!lookup.path) {
        basic_warning("OS " + lookup.os_name + " not supported");
        return std::nullopt;
    }
    return existing_hosts_file(*lookup.path);
}

int add_td_hosts_entry(const fs::path& hosts_path, const std::string& host_name) {
    return rewrite_hosts(hosts_path, [&](HostsFile& file) { add_name(file, host_name); });
}

int remove_td_hosts_entry(const fs::path& hosts_path, const std::string& host_name) {
    return rewrite_hosts(hosts_path, [&](HostsFile& file) { file.remove_name(host_name); });
}

int add_td_hosts_entry() {
    return rewrite_system_hosts([](HostsFile& file) { add_name(file, build::kLocalHost); });
}

int remove_td_hosts_entry() {
    return rewrite_system_hosts([](HostsFile& file) { file.remove_name(build::kLocalHost); });
}

}  // namespace tandril::trust
