// Programs the agent starts: nothing of the agent's signal set-up and none
// of its descriptors reach them, they are never left as zombies, and on
// Windows their command line splits back into the same arguments.

#include "core/os/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/signal_watcher.h"
#include "core/files/unique_fd.h"
#include "test_support.h"

namespace tandril {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The agent's own state while it starts a program: its watched signals
// blocked in the calling thread, SIGPIPE ignored, and descriptors of every
// kind open without close-on-exec. Undone at the end of the test.
class AgentLikeProcess {
  public:
    AgentLikeProcess() {
        pthread_sigmask(SIG_SETMASK, nullptr, &saved_mask_);
        SignalWatcher::block_signals();
        saved_pipe_ = ::signal(SIGPIPE, SIG_IGN);
        held_.emplace_back(::open("/dev/null", O_RDONLY));
        int pipe_ends[2];
        if (::pipe(pipe_ends) == 0) {
            held_.emplace_back(pipe_ends[0]);
            held_.emplace_back(pipe_ends[1]);
        }
        held_.emplace_back(::socket(AF_INET, SOCK_STREAM, 0));
    }
    ~AgentLikeProcess() {
        ::signal(SIGPIPE, saved_pipe_);
        pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    }
    AgentLikeProcess(const AgentLikeProcess&) = delete;
    AgentLikeProcess& operator=(const AgentLikeProcess&) = delete;

    // Whether each descriptor really lacks close-on-exec.
    bool all_inheritable() const {
        for (const auto& fd : held_)
            if (!fd.valid() || (::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC)) return false;
        return !held_.empty();
    }

  private:
    sigset_t saved_mask_{};
    void (*saved_pipe_)(int) = SIG_DFL;
    std::vector<UniqueFd> held_;
};

const fs::path proc_of(std::int64_t pid) {
    return "/proc/" + std::to_string(pid);
}

// A line of /proc/<pid>/status, e.g. "SigBlk" gives "0000000000000000".
std::string status_field(std::int64_t pid, const std::string& name) {
    std::istringstream lines(test::read_file(proc_of(pid) / "status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            auto value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "missing";
}

std::set<std::string> open_descriptors(std::int64_t pid) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(proc_of(pid) / "fd", ec))
        out.insert(entry.path().filename().string());
    return out;
}

// The child is `sleep` itself, looked at from outside through /proc: a
// shell reporting on itself would show its own redirections.
TEST(SpawnDetached, ChildGetsNoMaskNoIgnoredSignalsAndOnlyStandardDescriptors) {
    std::int64_t pid = 0;
    {
        AgentLikeProcess agent;
        ASSERT_TRUE(agent.all_inheritable());
        pid = spawn_detached({"sleep", "60"});
    }
    ASSERT_GT(pid, 0);
    const std::set<std::string> standard{"0", "1", "2"};
    // A leaked descriptor stays for the program's life; wait out only what
    // `sleep` itself opens and closes while it starts.
    EXPECT_TRUE(test::wait_for([&] { return open_descriptors(pid) == standard; }, 10s))
        << "descriptors: " << ::testing::PrintToString(open_descriptors(pid));
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    // Signals 1-31 at their defaults (the two above them are glibc's own,
    // which its posix_spawn leaves ignored in every child by design).
    const unsigned long ignored = std::stoul(status_field(pid, "SigIgn"), nullptr, 16);
    EXPECT_EQ(ignored & 0x7fffffffUL, 0UL) << status_field(pid, "SigIgn");

    // SIGTERM ends it (nothing blocks it), and the reaper collects it: no
    // zombie stays behind in the process table.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    EXPECT_TRUE(test::wait_for([&] { return !fs::exists(proc_of(pid)); }, 20s))
        << "process " << pid << " still in the process table: " << status_field(pid, "State");
}

TEST(SpawnDetached, ArgumentsReachTheProgramUnchangedAndNoShellIsInvolved) {
    test::TempDir dir;
    const fs::path out = dir / "args";
    const std::vector<std::string> args{"two words", "$HOME", "'quoted'", "a;b", ""};
    std::vector<std::string> argv{
        "/bin/sh", "-c",
        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.part\"; "
        "mv \"$0.part\" \"$0\"",
        out.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    spawn_detached(argv);
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(out); }, 20s));
    EXPECT_EQ(test::read_file(out), "[two words]\n[$HOME]\n['quoted']\n[a;b]\n[]\n");
}

TEST(SpawnDetached, MissingProgramIsAnError) {
    EXPECT_THROW(spawn_detached({"/nonexistent/tandril-no-such-program"}), std::system_error);
    EXPECT_THROW(spawn_detached({}), std::invalid_argument);
}

struct QuoteCase {
    const char* name;
    std::vector<std::string> argv;
    const char* command_line;
};

class WindowsCommandLine : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
    EXPECT_EQ(windows_command_line(GetParam().argv), GetParam().command_line);
}

// Expected forms follow the C runtime's documented splitting rules.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsCommandLine,
    ::testing::Values(QuoteCase{"plain", {"notepad.exe", "a.txt"}, "notepad.exe a.txt"},
                      QuoteCase{"spaces",
                                {"C:\\Program Files\\App\\app.exe", "my file.docx"},
                                "\"C:\\Program Files\\App\\app.exe\" \"my file.docx\""},
                      QuoteCase{"empty_argument", {"app", ""}, "app \"\""},
                      QuoteCase{"quote_inside", {"app", "say \"hi\""}, "app \"say \\\"hi\\\"\""},
                      QuoteCase{"backslashes_alone_stay", {"app", "C:\\dir\\"}, "app C:\\dir\\"},
                      QuoteCase{"trailing_backslash_in_quotes_doubled",
                                {"app", "C:\\my dir\\"},
                                "app \"C:\\my dir\\\\\""},
                      QuoteCase{
                          "backslashes_before_quote", {"app", "a\\\"b"}, "app \"a\\\\\\\"b\""},
                      QuoteCase{"tab", {"app", "a\tb"}, "app \"a\tb\""},
                      // The C runtime gives these back unchanged; only cmd.exe
                      // would read them as commands, and runs_through_cmd
                      // keeps every argument away from it.
                      QuoteCase{"cmd_characters_reach_a_program_unchanged",
                                {"app.exe", "a&calc&.docx", "100%x%^!.txt"},
                                "app.exe a&calc&.docx 100%x%^!.txt"}),
    [](const auto& p) { return std::string(p.param.name); });

struct ProgramCase {
    const char* program;
    bool through_cmd;
};

class RunsThroughCmd : public ::testing::TestWithParam<ProgramCase> {};

// A batch file (or cmd.exe) reads its command line by cmd's rules, so a file
// name "a&calc&.docx" would run calc: such a program is refused for
// open_command on Windows, in whatever spelling Windows would still run.
TEST_P(RunsThroughCmd, BatchFilesAndCmdInAnySpelling) {
    EXPECT_EQ(runs_through_cmd(GetParam().program), GetParam().through_cmd) << GetParam().program;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunsThroughCmd,
    ::testing::Values(
        ProgramCase{"open.bat", true}, ProgramCase{"open.cmd", true}, ProgramCase{"OPEN.BAT", true},
        ProgramCase{"Open.Cmd", true}, ProgramCase{"C:\\Tools\\open.bat", true},
        ProgramCase{"C:/Tools/open.cmd", true}, ProgramCase{"\\\\server\\share\\open.bat", true},
        ProgramCase{"open.bat.", true}, ProgramCase{"open.bat . .", true},
        ProgramCase{"open.cmd::$DATA", true}, ProgramCase{"open.bat:x", true},
        ProgramCase{"cmd", true}, ProgramCase{"CMD.EXE", true},
        ProgramCase{"C:\\Windows\\System32\\cmd.exe", true}, ProgramCase{"cmd.exe.", true},
        ProgramCase{"notepad.exe", false}, ProgramCase{"notepad", false},
        ProgramCase{"C:\\Program Files\\App\\app.exe", false},
        ProgramCase{"C:\\bat\\app.exe", false}, ProgramCase{"cmd.bat.exe", false},
        ProgramCase{"batch", false}, ProgramCase{"x.batx", false}, ProgramCase{"x.cmdline", false},
        ProgramCase{"mycmd.exe", false}, ProgramCase{"/usr/bin/libreoffice", false}));

}  // namespace
}  // namespace tandril
