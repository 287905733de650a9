// Open-file detection: a file another process holds open in the temporary
// folder is seen as open, and no longer once that process has gone. On Linux
// so is a file whose edit folder holds any entry another process has open,
// or a known editor's lock file. The scan is reused for 10 s, so the tests
// move an injected clock instead of sleeping.

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

    // A fresh scan: the clock moves past the 10 s the last one is kept.
    bool locked_after_rescan(const fs::path& path) {
        clock.advance(10.5);
        return platform.is_file_locked(path);
    }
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

// An edit folder as the agent leaves it: the edited file alone with the
// information file, in a folder of its own below the temporary folder.
class EditFolder : public OpenFiles {
  protected:
    void SetUp() override {
        fs::create_directories(folder);
        write_file(file, "the user's text");
        write_file(folder / "README.txt", "information");
    }
    const fs::path folder = temp / "k3J9xQ";
    const fs::path file = folder / "report.txt";
};

TEST_F(EditFolder, NothingHeldAndNoLockFileIsNotOpen) {
    EXPECT_FALSE(platform.is_file_locked(file));
    write_file(folder / "__td_upload_copy", "copy");
    write_file(folder / "report (copy).txt", "another save");
    EXPECT_FALSE(locked_after_rescan(file));
}

// vim holds only its swap file open, LibreOffice often nothing at all.
TEST_F(EditFolder, AnotherProcessHoldingAnyEntryOfTheFolderMakesTheFileOpen) {
    const auto sibling = folder / "scratch.bin";
    write_file(sibling, "x");
    const fs::path other_folder = temp / "Zz81aB";
    fs::create_directories(other_folder);
    write_file(other_folder / "notes.txt", "x");
    EXPECT_FALSE(platform.is_file_locked(file));

    auto child = hold_open(sibling, logs / "ready", logs.path());
    EXPECT_TRUE(locked_after_rescan(file));
    EXPECT_TRUE(platform.is_file_locked(temp / "K3J9XQ" / "REPORT.TXT"));
    // Only the folder of the held entry: the file in the next edit folder is
    // closed.
    EXPECT_FALSE(platform.is_file_locked(other_folder / "notes.txt"));

    child->signal(SIGKILL);
    ASSERT_TRUE(child->wait(std::chrono::seconds(10)).has_value());
    EXPECT_FALSE(locked_after_rescan(file));
}

TEST_F(EditFolder, AHeldSiblingIsSeenThroughASymbolicLinkToo) {
    write_file(folder / ".report.txt.swx", "x");  // not a name vim uses
    fs::create_directory_symlink(temp.path(), other / "via");
    auto child = hold_open(folder / ".report.txt.swx", logs / "ready", logs.path());
    EXPECT_TRUE(locked_after_rescan(other / "via" / "k3J9xQ" / "report.txt"));
}

// A file open directly in the temporary folder (not an edit folder) says
// nothing about the files beside it or in the edit folders below it.
TEST_F(EditFolder, AFileHeldInTheTemporaryFolderItselfOpensNothingElse) {
    write_file(temp / "agent.db", "x");
    write_file(temp / "other.txt", "x");
    auto child = hold_open(temp / "agent.db", logs / "ready", logs.path());
    EXPECT_FALSE(locked_after_rescan(file));
    EXPECT_FALSE(platform.is_file_locked(temp / "other.txt"));
    EXPECT_TRUE(platform.is_file_locked(temp / "agent.db"));
}

// The agent reads the local copy and writes and sends its upload copy in its
// own process while uploading; that is no application holding the file.
TEST_F(EditFolder, TheAgentsOwnUploadCopyOpenInThisProcessIsNotOpen) {
    const auto copy = folder / "__td_upload_copy";
    std::ofstream writing(copy, std::ios::binary);
    writing << "copy";
    writing.flush();
    std::ifstream reading(file, std::ios::binary);
    ASSERT_TRUE(writing.is_open() && reading.is_open());
    EXPECT_FALSE(locked_after_rescan(file));
    // The same entries held by another process do count.
    auto child = hold_open(copy, logs / "ready", logs.path());
    EXPECT_TRUE(locked_after_rescan(file));
}

// Editors that close the file keep a lock or swap file beside it; it counts
// with no process holding anything.
struct LockCase {
    const char* edited;
    const char* beside;
    bool open;
};

const LockCase kLocks[] = {
    {"report.txt", ".report.txt.swp", true},       // vim
    {"report.txt", ".report.txt.swo", true},       // a second vim
    {"report.txt", ".report.txt.swa", true},       // the last one before "sv"
    {".bashrc", ".bashrc.swp", true},              // vim adds no second dot
    {"report.txt", ".~lock.report.txt#", true},    // LibreOffice
    {"report.txt", ".report.txt.kate-swp", true},  // Kate
    {"report.txt", ".report.txt.swq", false},
    {"report.txt", "report.txt.swp", false},
    {"report.txt", ".other.txt.swp", false},
    {"report.txt", ".~lock.other.txt#", false},
    {"report.txt", "#report.txt#", false},  // Emacs's auto-save: unsaved changes, not a hold
    {"report.txt", "4913", false},
    {"report.txt", ".REPORT.TXT.swp", false},
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.edited << " beside " << c.beside;
}

class EditorLockFile : public OpenFiles, public ::testing::WithParamInterface<LockCase> {};

TEST_P(EditorLockFile, BesideTheFileMakesItOpen) {
    const auto& c = GetParam();
    const auto folder = temp / "p0Q1r2";
    fs::create_directories(folder);
    write_file(folder / c.edited, "x");
    EXPECT_FALSE(platform.is_file_locked(folder / c.edited));
    write_file(folder / c.beside, "lock");
    EXPECT_EQ(locked_after_rescan(folder / c.edited), c.open);
    fs::remove(folder / c.beside);
    EXPECT_FALSE(locked_after_rescan(folder / c.edited));
}

INSTANTIATE_TEST_SUITE_P(Names, EditorLockFile, ::testing::ValuesIn(kLocks));

// Emacs's lock is a symbolic link to "user@host.pid:boot", which does not exist.
// The folder is listed once per scan, so the answer changes with the next
// scan, like the rest.
TEST_F(EditFolder, EmacsLockLinkBesideTheFileMakesItOpen) {
    EXPECT_FALSE(platform.is_file_locked(file));
    fs::create_symlink("someone@host.4242:1765800000", folder / ".#report.txt");
    EXPECT_FALSE(platform.is_file_locked(file));
    EXPECT_TRUE(locked_after_rescan(file));
    fs::remove(folder / ".#report.txt");
    EXPECT_TRUE(platform.is_file_locked(file));
    EXPECT_FALSE(locked_after_rescan(file));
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
