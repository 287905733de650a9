// The hosts commands of the real binary and their exit statuses: 0 done, 1
// no hosts file, 74 a hosts file that cannot be read or written. A
// development build takes the file from TANDRIL_DEV_HOSTS_FILE, so the
// system's own file is never touched here.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tandril/build_config.h"
#include "test_support.h"

namespace tandril::test {
namespace {

constexpr int kDone = 0;
constexpr int kNoHostsFile = 1;
constexpr int kIoError = 74;

struct CommandResult {
    int status;
    std::string err;
};

CommandResult hosts_command(const std::string& flag, const fs::path& hosts_file) {
    CommandResult run{};
    run.status = run_command({binary("tandril").string(), flag},
                             {{"TANDRIL_DEV_HOSTS_FILE", hosts_file.string()}}, nullptr, &run.err);
    return run;
}

fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions();
}

class HostsCommand : public testing::Test {
  protected:
    void SetUp() override {
        // Without the stand-in variable the commands would edit /etc/hosts.
        if constexpr (!build::kDevelopmentBuild) GTEST_SKIP() << "not a development build";
        system_hosts_before_ = read_file("/etc/hosts");
    }
    void TearDown() override {
        if constexpr (build::kDevelopmentBuild) {
            EXPECT_EQ(read_file("/etc/hosts"), system_hosts_before_) << "the system's file changed";
        }
    }

    TempDir dir_;
    std::string system_hosts_before_;
};

TEST_F(HostsCommand, WritableFileGetsTheEntryAddedAndRemovedKeepingItsMode) {
    const fs::path hosts = dir_ / "hosts";
    const std::string original = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n";
    const std::string entry = std::string("127.0.0.1\t") + build::kLocalHost + "\n";
    write_file(hosts, original);
    ASSERT_EQ(::chmod(hosts.c_str(), 0640), 0);
    const fs::perms mode = mode_of(hosts);

    for (int i = 0; i < 2; ++i) {  // the second add finds the entry and adds none
        SCOPED_TRACE(i);
        CommandResult add = hosts_command("--add_tandril_hosts", hosts);
        EXPECT_EQ(add.status, kDone) << add.err;
        EXPECT_EQ(read_file(hosts), original + entry);
        EXPECT_EQ(mode_of(hosts), mode);
    }

    CommandResult rm = hosts_command("--rm_tandril_hosts", hosts);
    EXPECT_EQ(rm.status, kDone) << rm.err;
    EXPECT_EQ(read_file(hosts), original);
    EXPECT_EQ(mode_of(hosts), mode);
}

struct FailureCase {
    const char* name;
    // The path the command is pointed at, made in the given folder.
    std::function<fs::path(const fs::path& dir)> make;
    int status;
    std::string err;  // what standard error holds ({path}: the path)
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The I/O failures must fail for root as well, since the tests run as root
// in CI: no permission bit stops root, so they use files that the kernel
// itself refuses to read or write.
const FailureCase kFailures[] = {
    {"missing_file", [](const fs::path& dir) { return dir / "hosts"; }, kNoHostsFile,
     "WARNING:root:Hosts file does not exist: {path}"},
    {"directory",
     [](const fs::path& dir) {
         fs::create_directory(dir / "hosts");
         return dir / "hosts";
     },
     kNoHostsFile, "WARNING:root:Hosts file does not exist: {path}"},
    // A regular file whose first page is never mapped: reading fails (EIO).
    {"unreadable_file", [](const fs::path&) { return fs::path("/proc/self/mem"); }, kIoError,
     "tandril: cannot update the hosts file: "},
    // A regular file that reads fine, in a folder where no replacement can be
    // made, and that has no write operation at all.
    {"unwritable_file", [](const fs::path&) { return fs::path("/proc/version"); }, kIoError,
     "tandril: cannot update the hosts file: "},
};

class HostsCommandFailure : public HostsCommand, public testing::WithParamInterface<FailureCase> {};

TEST_P(HostsCommandFailure, ExitStatusAndMessage) {
    const FailureCase& c = GetParam();
    const fs::path path = c.make(dir_.path());
    const bool existed = fs::exists(path);
    std::string expected_err = c.err;
    if (auto at = expected_err.find("{path}"); at != std::string::npos)
        expected_err.replace(at, 6, path.string());

    for (const char* flag : {"--add_tandril_hosts", "--rm_tandril_hosts"}) {
        SCOPED_TRACE(flag);
        CommandResult run = hosts_command(flag, path);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(expected_err), std::string::npos) << run.err;
        EXPECT_EQ(fs::exists(path), existed) << "nothing is created";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostsCommandFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tandril::test
