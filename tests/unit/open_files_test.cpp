// Open-file detection: a file another process holds open in the temporary
// folder is seen as open, and no longer once that process has gone. On Linux
// a process seen with a file (holding any entry of its edit folder, naming
// it on its command line, or named by the Emacs lock link beside it) keeps
// it open for as long as it runs, and a lock or swap file whose editor is
// gone counts for nothing. The scan is reused for 10 s, so the tests move an
// injected clock instead of sleeping.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/os/clock.h"
#include "editing/open_file_detection.h"
#include "editing/open_files.h"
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

// Whether the command line of `pid` names `path` yet (a child between fork
// and exec still shows its parent's).
bool names(pid_t pid, const fs::path& path) {
    const std::string line = tandril::test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return line.find(path.string() + std::string(1, '\0')) != std::string::npos;
}

// A shell that runs until the test ends it, with `paths` among its
// arguments (it stays: its command is not the last one it runs).
std::unique_ptr<ChildProcess> naming(const std::vector<fs::path>& paths, const fs::path& logs) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "sleep 600; :"};
    for (const auto& p : paths) argv.push_back(p.string());
    auto child = std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, logs);
    EXPECT_TRUE(tandril::test::wait_for([&] { return names(child->pid(), paths.front()); }));
    return child;
}

// A process that runs until the test ends it and has no file of its own.
std::unique_ptr<ChildProcess> idle_process(const fs::path& logs) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sleep", "600"},
                                          std::map<std::string, std::string>{}, logs);
}

// The id of a process that has ended and been reaped.
pid_t ended_pid(const fs::path& logs) {
    ChildProcess child({"/bin/true"}, {}, logs);
    EXPECT_TRUE(child.wait(std::chrono::seconds(10)).has_value());
    return child.pid();
}

// The lock Emacs keeps beside a file while its buffer has unsaved changes:
// a symbolic link (or, where links cannot be made, a small file) to
// "user@host.PID:BOOT", the host with dots of its own. `age` moves the
// time the lock was made into the past.
void emacs_lock(const fs::path& file, pid_t pid, bool as_link, int age = 0) {
    const fs::path lock = file.parent_path() / (".#" + file.filename().string());
    const std::string text = "someone@host.example.org." + std::to_string(pid) + ":1765800000";
    if (as_link) {
        fs::create_symlink(text, lock);
    } else {
        write_file(lock, text);
    }
    if (age == 0) return;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - age;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// What an editor leaves beside the file, and which process (if any) is
// behind it. Only a live process that was behind it when it appeared keeps
// the file open.
enum class Behind { Nobody, Ended, Reused, Running };

struct LeftoverCase {
    const char* name;
    const char* beside;  // the name beside "report.txt"; empty: an Emacs lock
    bool emacs_link;     // the Emacs lock as a link (else as a file)
    Behind behind;
    bool open;
};

const LeftoverCase kLeftovers[] = {
    // Left by a vim killed with its terminal, a LibreOffice or a Kate that
    // crashed: nobody holds anything.
    {"vim_swap", ".report.txt.swp", false, Behind::Nobody, false},
    {"second_vim_swap", ".report.txt.swo", false, Behind::Nobody, false},
    {"libreoffice_lock", ".~lock.report.txt#", false, Behind::Nobody, false},
    {"kate_swap", ".report.txt.kate-swp", false, Behind::Nobody, false},
    // vim holds its swap file open for the whole session.
    {"vim_swap_held", ".report.txt.swp", false, Behind::Running, true},
    {"emacs_link_ended", "", true, Behind::Ended, false},
    {"emacs_file_ended", "", false, Behind::Ended, false},
    // A process that started after the lock was made only has the id of
    // the Emacs that made it.
    {"emacs_link_reused_id", "", true, Behind::Reused, false},
    {"emacs_link_running", "", true, Behind::Running, true},
    {"emacs_file_running", "", false, Behind::Running, true},
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
    *os << c.name;
}

class Leftover : public OpenFiles, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftover, BesideTheFileCountsOnlyWithItsProcessRunning) {
    const auto& c = GetParam();
    const auto folder = temp / "p0Q1r2";
    fs::create_directories(folder);
    const auto file = folder / "report.txt";
    write_file(file, "x");
    EXPECT_FALSE(platform.is_file_locked(file));

    std::unique_ptr<ChildProcess> process;
    if (*c.beside) {
        write_file(folder / c.beside, "swap");
        if (c.behind == Behind::Running)
            process = hold_open(folder / c.beside, logs / "ready", logs.path());
    } else if (c.behind == Behind::Ended) {
        emacs_lock(file, ended_pid(logs.path()), c.emacs_link);
    } else {
        process = idle_process(logs.path());
        ASSERT_TRUE(tandril::test::wait_for(
            [&] { return tandril::platform::process_start(process->pid()).has_value(); }));
        emacs_lock(file, process->pid(), c.emacs_link, c.behind == Behind::Reused ? 3600 : 0);
    }
    EXPECT_EQ(locked_after_rescan(file), c.open);
    EXPECT_EQ(platform.is_file_locked(file), c.open);

    // Once the process has gone, whatever it left counts for nothing.
    process.reset();
    EXPECT_FALSE(locked_after_rescan(file));
}

INSTANTIATE_TEST_SUITE_P(Editors, Leftover, ::testing::ValuesIn(kLeftovers),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// How a process was seen with the file: each keeps the file open after the
// process lets go of it, for as long as the process runs.
enum class Seen { HoldingTheFile, HoldingASwapFile, NamingItOnItsCommandLine, InAnEmacsLock };

struct SeenCase {
    const char* name;
    Seen seen;
};

void PrintTo(const SeenCase& c, std::ostream* os) {
    *os << c.name;
}

class SeenWithTheFile : public EditFolder, public ::testing::WithParamInterface<SeenCase> {
  protected:
    // A shell that opens `entry`, says so, and on the word lets go of it and
    // lives on as `sleep` (the same process).
    std::unique_ptr<ChildProcess> hold_then_let_go(const fs::path& entry) {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "exec 3<\"$0\"; : > \"$1\"; "
                                     "while [ ! -e \"$2\" ]; do sleep 0.02; done; "
                                     "exec 3<&-; : > \"$3\"; exec sleep 600",
                                     entry.string(), (logs / "held").string(),
                                     (logs / "let-go").string(), (logs / "closed").string()},
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, logs.path());
        EXPECT_TRUE(tandril::test::wait_for([&] { return fs::exists(logs / "held"); }));
        return child;
    }
    void let_go() {
        write_file(logs / "let-go", "");
        EXPECT_TRUE(tandril::test::wait_for([&] { return fs::exists(logs / "closed"); }));
    }
};

TEST_P(SeenWithTheFile, KeepsItOpenUntilTheProcessEnds) {
    std::unique_ptr<ChildProcess> process;
    switch (GetParam().seen) {
        case Seen::HoldingTheFile:
            process = hold_then_let_go(file);
            break;
        case Seen::HoldingASwapFile:
            write_file(folder / ".report.txt.swp", "swap");
            process = hold_then_let_go(folder / ".report.txt.swp");
            break;
        case Seen::NamingItOnItsCommandLine:
            process = naming({file}, logs.path());
            break;
        case Seen::InAnEmacsLock:
            process = idle_process(logs.path());
            ASSERT_TRUE(tandril::test::wait_for(
                [&] { return tandril::platform::process_start(process->pid()).has_value(); }));
            emacs_lock(file, process->pid(), true);
            break;
    }
    EXPECT_TRUE(locked_after_rescan(file));

    // An editor that has read the file, a save that removed the lock: the
    // process has the file in a buffer still.
    switch (GetParam().seen) {
        case Seen::HoldingTheFile:
        case Seen::HoldingASwapFile:
            let_go();
            break;
        case Seen::InAnEmacsLock:
            fs::remove(folder / ".#report.txt");
            break;
        case Seen::NamingItOnItsCommandLine:
            break;
    }
    EXPECT_TRUE(locked_after_rescan(file));
    EXPECT_TRUE(locked_after_rescan(file));
    // Only this file: the next edit folder knows nothing of the process.
    const fs::path other_folder = temp / "Zz81aB";
    fs::create_directories(other_folder);
    write_file(other_folder / "report.txt", "x");
    EXPECT_FALSE(platform.is_file_locked(other_folder / "report.txt"));

    process.reset();
    EXPECT_FALSE(locked_after_rescan(file));
}

INSTANTIATE_TEST_SUITE_P(Ways, SeenWithTheFile,
                         ::testing::Values(SeenCase{"holding_the_file", Seen::HoldingTheFile},
                                           SeenCase{"holding_a_swap_file", Seen::HoldingASwapFile},
                                           SeenCase{"naming_it_on_its_command_line",
                                                    Seen::NamingItOnItsCommandLine},
                                           SeenCase{"in_an_emacs_lock", Seen::InAnEmacsLock}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A command line may name anything; only a path inside an edit folder is a
// file under edit, and only that one file.
TEST_F(EditFolder, ANameOnACommandLineOpensOnlyThatFile) {
    write_file(folder / "other.txt", "x");
    write_file(temp / "agent.txt", "x");
    const auto process = naming({folder / "other.txt", temp / "agent.txt", folder}, logs.path());
    EXPECT_TRUE(locked_after_rescan(folder / "other.txt"));
    EXPECT_FALSE(platform.is_file_locked(file));
    EXPECT_FALSE(platform.is_file_locked(temp / "agent.txt"));
}

// A process is known by its id and its start: a zombie (ended, not yet
// reaped) and an id with another start are no running process.
TEST(ProcessStart, KnowsARunningProcessByItsStart) {
    const auto self = tandril::platform::process_start(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(tandril::platform::process_start(::getpid()), self);

    TempDir logs;
    ChildProcess child({"/bin/sleep", "600"}, {}, logs.path());
    ASSERT_TRUE(tandril::test::wait_for(
        [&] { return tandril::platform::process_start(child.pid()).has_value(); }));
    EXPECT_GE(*tandril::platform::process_start(child.pid()), *self);

    // Ended, not reaped: /proc still lists it.
    ::kill(child.pid(), SIGKILL);
    ASSERT_TRUE(tandril::test::wait_for([&] {
        const std::string stat =
            tandril::test::read_file("/proc/" + std::to_string(child.pid()) + "/stat");
        return stat.find(") Z ") != std::string::npos;
    }));
    EXPECT_FALSE(tandril::platform::process_start(child.pid()).has_value());
    ASSERT_TRUE(child.wait(std::chrono::seconds(10)).has_value());
    EXPECT_FALSE(tandril::platform::process_start(child.pid()).has_value());
    EXPECT_FALSE(tandril::platform::process_start(0).has_value());
}

}  // namespace
