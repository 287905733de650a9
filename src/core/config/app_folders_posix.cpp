// Shared by Linux and macOS: the user's home folder and owner-only folders.

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/config/app_folders.h"

namespace fs = std::filesystem;

namespace tandril::platform {

namespace {

// The user database's home for this user; used when HOME is unset or empty
// (services, launch daemons, sudo -H, cron).
std::string passwd_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || !*found->pw_dir) return {};
    return found->pw_dir;
}

}  // namespace

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::string home = passwd_home();
    if (home.empty())
        throw std::runtime_error("no home folder: HOME is not set and the user has none");
    return home;
}

bool make_private_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        // The umask can only have removed bits; set the mode outright so the
        // folder is never more or less than owner-only.
        if (::chmod(path.c_str(), 0700) != 0) {
            throw fs::filesystem_error("cannot set the mode of folder", path,
                                       std::error_code(errno, std::generic_category()));
        }
        return true;
    }
    const int error = errno;
    std::error_code ignored;
    if (error == EEXIST && fs::is_directory(path, ignored)) return false;
    throw fs::filesystem_error("cannot create folder", path,
                               std::error_code(error, std::generic_category()));
}

}  // namespace tandril::platform
