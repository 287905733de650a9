/*
 * Runs a test body in a forked child that first gives up root, reporting back through the exit
 * status alone, and hands files to the same uid and gid beforehand.
 */
#include "unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tandril::test {

namespace {
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
}  // namespace

int run_unprivileged(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The groups and gid go first, because after setuid the process may no longer change them.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(99);
        }
        int rc = 98;
        try {
            rc = body();
        } catch (const std::system_error&) {
            rc = kUnprivilegedThrew;
        } catch (...) {
            rc = 98;
        }
        // No destructors, no atexit handlers: they belong to the parent.
        ::_exit(rc);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void give_to_unprivileged(const std::filesystem::path& path) {
    if (::geteuid() != 0) return;
    namespace fs = std::filesystem;
    const auto own = [](const fs::path& p) {
        if (::lchown(p.c_str(), kNobody, kNogroup) != 0)
            throw std::system_error(errno, std::generic_category(), "lchown " + p.string());
    };
    own(path);
    // symlink_status does not follow links, so a path that is a link to a folder changes owner
    // itself, but its target is not walked.
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) own(entry.path());
}

}  // namespace tandril::test
