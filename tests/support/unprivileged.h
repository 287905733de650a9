#pragma once
// Runs a piece of a test as an ordinary user. CI runs the tests as root, for
// whom file permissions do not apply: a test of what happens when a folder
// cannot be read or written would check nothing there.

#include <filesystem>
#include <functional>

namespace tandril::test {

// The exit status run_unprivileged gives when the body threw a
// std::system_error.
inline constexpr int kUnprivilegedThrew = 97;

// Runs `body` in a forked child that, when the tests run as root, first
// becomes the user "nobody" (uid and gid 65534, no supplementary groups).
// Returns the body's result (0 to 95), kUnprivilegedThrew when it threw a
// std::system_error, 98 for any other exception, 99 when the user could not
// be changed, -1 when the child did not exit normally.
int run_unprivileged(const std::function<int()>& body);

// Hands `path` and everything below it to the user run_unprivileged runs as,
// so that the body meets the permissions the test set as their owner would.
// Nothing to do when the tests do not run as root.
void give_to_unprivileged(const std::filesystem::path& path);

}  // namespace tandril::test
