// Open-file detection: a file another process holds open in the temporary
// folder is seen as open, and no longer once that process has gone. The
// scan is reused for 10 s, so the test moves an injected clock instead of
// sleeping.

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/clock.h"
#include "editing/platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tandril::test::ChildProcess;
using tandril::test::TempDir;
using tandril::test::write_file;

// A shell that opens `file` on descriptor 3, says so through `marker`, then
// becomes `sleep` with the descriptor still open.
std::unique_ptr<ChildProcess> hold_open(const fs::path& file, const fs::path& marker,
                                        const fs::path& logs) {
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec 3<\"$0\"; : > \"$1\"; exec sleep 60",
                                 file.string(), marker.string()},
        std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, logs);
    EXPECT_TRUE(tandril::test::wait_for([&] { return fs::exists(marker); }))
        << "child never opened the file";
    return child;
}

class OpenFiles : public ::testing::Test {
  protected:
    TempDir temp;
    TempDir other;
    TempDir logs;
    tandril::ManualClock clock;
    tandril::Platform platform{clock, [this] { return temp.path(); }};
};

TEST_F(OpenFiles, HeldFileIsOpenUntilItsProcessEndsAndTheScanIsRedone) {
    const auto file = temp / "Report.docx";
    write_file(file, "x");
    EXPECT_FALSE(platform.is_file_locked(file));

    auto child = hold_open(file, logs / "ready", logs.path());
    // The first scan is still fresh: the answer may lag by up to 10 s.
    EXPECT_FALSE(platform.is_file_locked(file));
    clock.advance(10);
    EXPECT_FALSE(platform.is_file_locked(file));
    clock.advance(0.5);
    EXPECT_TRUE(platform.is_file_locked(file));
    // The same scan answers for other names, with case and normalisation ignored.
    EXPECT_TRUE(platform.is_file_locked(temp / "REPORT.DOCX"));
    EXPECT_FALSE(platform.is_file_locked(temp / "Other.docx"));

    child->signal(SIGKILL);
    ASSERT_TRUE(child->wait(std::chrono::seconds(10)).has_value());
    EXPECT_TRUE(platform.is_file_locked(file));
    clock.advance(11);
    EXPECT_FALSE(platform.is_file_locked(file));
}

TEST_F(OpenFiles, FilesOutsideTheTemporaryFolderAreNotCollected) {
    const auto outside = other / "Report.docx";
    write_file(outside, "x");
    auto child = hold_open(outside, logs / "ready", logs.path());
    EXPECT_FALSE(platform.is_file_locked(outside));
}

TEST_F(OpenFiles, PathThroughASymbolicLinkIsRecognised) {
    const auto file = temp / "a.txt";
    write_file(file, "x");
    fs::create_directory_symlink(temp.path(), other / "via");
    auto child = hold_open(file, logs / "ready", logs.path());
    EXPECT_TRUE(platform.is_file_locked(other / "via" / "a.txt"));
}

TEST(PlatformFacts, DescribeThisSystem) {
    EXPECT_EQ(tandril::Platform::get_name(), "");
    EXPECT_EQ(tandril::get_platform_name(), "");
    EXPECT_EQ(tandril::Platform::get_bitness(), sizeof(void*) == 8 ? "64bit" : "32bit");
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(tandril::Platform::get_os_version(), names.release);
}

}  // namespace
