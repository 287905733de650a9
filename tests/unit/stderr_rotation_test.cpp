// The system log when standard error points at it: text written to the
// descriptor passes no writer, yet the file rotates at 5 MiB and what comes
// after (a crash message included) lands in the new file. Each case runs in a
// forked child, since it takes over that process's standard error.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/log/log.h"
#include "test_support.h"

namespace tandril {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

constexpr std::uint64_t FIVE_MIB = 5 * 1024 * 1024;
constexpr const char* AFTER = "written after the rotation";

enum class Trigger { LogEntry, Timer };
enum class Ending { Text, Terminate };

struct RotationCase {
    const char* name;
    Trigger trigger;
    Ending ending;
};

// Exit statuses of the child that say what went wrong there.
constexpr int NO_ROTATION = 3;

// Whether descriptor 2 is the file at `path` (and not one renamed away).
bool stderr_is(const fs::path& path) {
    struct stat fd_stat {};
    struct stat path_stat {};
    return ::fstat(STDERR_FILENO, &fd_stat) == 0 && ::stat(path.c_str(), &path_stat) == 0 &&
           fd_stat.st_dev == path_stat.st_dev && fd_stat.st_ino == path_stat.st_ino;
}

// In the child: standard error becomes system.log (agent defaults: 5 MiB,
// five backups), 6 MiB go to it in 64 KiB writes as a chatty library would
// write them, then the child waits for the rotation and writes once more.
[[noreturn]] void child(const fs::path& dir, const RotationCase& c) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    log::Options options;
    options.stderr_rotation_check = c.trigger == Trigger::Timer ? 20ms : 1h;
    log::init(log::INFO_LEVEL, dir, options);
    std::string chunk(64 * 1024 - 1, 'x');
    chunk += '\n';
    for (int i = 0; i < 96; ++i) std::fwrite(chunk.data(), 1, chunk.size(), stderr);
    std::fflush(stderr);
    if (c.trigger == Trigger::LogEntry) log::info("an ordinary entry", "TEST ");
    // Rotation renames the file first and points descriptor 2 at the new one
    // after: it is over once descriptor 2 is the file named system.log.
    const bool rotated = test::wait_for(
        [&] { return fs::exists(dir / "system.log.1") && stderr_is(dir / "system.log"); }, 20s);
    if (!rotated) ::_exit(NO_ROTATION);
    if (c.ending == Ending::Terminate) {
        // The runtime's own last words go to descriptor 2.
        try {
            throw std::runtime_error(AFTER);
        } catch (...) {
            std::terminate();
        }
    }
    std::fprintf(stderr, "%s\n", AFTER);
    std::fflush(stderr);
    ::_exit(0);
}

// The child's wait status, or nullopt when it did not end in time (it is
// killed then).
std::optional<int> wait_child(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    const bool ended =
        test::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit, 10ms);
    if (ended) return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

class StderrRotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(StderrRotation, FloodRotatesAndLaterTextLandsInTheNewFile) {
    const auto& c = GetParam();
    TempDir dir;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child(dir.path(), c);

    const auto status = wait_child(pid, 60s);
    ASSERT_TRUE(status) << "the child did not end";
    if (c.ending == Ending::Terminate) {
        ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
        EXPECT_EQ(WTERMSIG(*status), SIGABRT);
    } else {
        ASSERT_TRUE(WIFEXITED(*status));
        ASSERT_NE(WEXITSTATUS(*status), NO_ROTATION) << "system.log never rotated";
        ASSERT_EQ(WEXITSTATUS(*status), 0);
    }

    const fs::path current = dir / "system.log";
    const fs::path backup = dir / "system.log.1";
    ASSERT_TRUE(fs::exists(backup));
    const auto rotated_at = fs::file_size(backup);
    RecordProperty("rotated_at_bytes", std::to_string(rotated_at));
    std::cout << "system.log.1 holds " << rotated_at << " bytes\n";
    EXPECT_GE(rotated_at, FIVE_MIB);
    EXPECT_EQ(read_file(backup).find(AFTER), std::string::npos);
    const std::string now = read_file(current);
    EXPECT_LT(now.size(), FIVE_MIB);
    EXPECT_NE(now.find(AFTER), std::string::npos) << now.substr(0, 400);
    if (c.ending == Ending::Terminate) {
        EXPECT_NE(now.find("terminate called"), std::string::npos) << now.substr(0, 400);
    }
    EXPECT_FALSE(fs::exists(dir / "system.log.2"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StderrRotation,
    ::testing::Values(RotationCase{"error_log_entry_checks_the_size", Trigger::LogEntry,
                                   Ending::Text},
                      RotationCase{"timer_checks_the_size", Trigger::Timer, Ending::Text},
                      RotationCase{"crash_text_after_rotation", Trigger::Timer, Ending::Terminate}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tandril
