// No lost edits: the agent (edit_crash_driver, the editing engine in a
// process of its own) is ended without any clean-up just before one durable
// step of an upload, a lock, an unlock, a delete or a rescue, the stand-in
// application is closed, and the agent is started again on the same home.
// Whatever the step, every state the user saved last must end as the newest
// version on the server, still under edit (row and local copy), or in the
// failed-uploads folder on the Desktop, and nothing may be left behind that
// the agent no longer knows about.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "sandbox_harness.h"
#include "saved_work_check.h"

namespace tandril::sandbox_test {
namespace {

namespace fs = std::filesystem;

// When the Desktop cannot take a rescue (a file stands where its folder
// should be).
enum class Blocked { Never, FirstRun, Restart };

// Where the state saved last in the scenario ends.
using Ends = SavedPlace;

struct CrashCase {
    const char* name;
    const char* scenario;  // edit_crash_driver --scenario
    const char* crash;     // STEP[@N]; empty: a run without a crash
    bool heal;             // the server's fault is gone at the restart
    Ends ends;
    // The Desktop on another file system than the edit folders: a rescue
    // copies, flushes and removes instead of renaming.
    bool desktop_elsewhere = false;
    // The restart is ended too, at this step, before the last start.
    const char* restart_crash = "";
    // The application stays open across the crash and saves after the
    // restart (otherwise the user closes it while the agent is down).
    bool app_stays_open = false;
    Blocked desktop_blocked = Blocked::Never;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

// A folder on another file system than the test's temporary folder (the
// shared-memory file system), removed with its content.
class OtherVolumeDir {
  public:
    OtherVolumeDir() {
        std::string pattern = "/dev/shm/tandril-crash-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~OtherVolumeDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    OtherVolumeDir(const OtherVolumeDir&) = delete;
    OtherVolumeDir& operator=(const OtherVolumeDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

class CrashPoint : public ::testing::TestWithParam<CrashCase> {
  protected:
    // Runs the driver to its end; returns its exit status.
    int run_driver(std::vector<std::string> args) {
        args.insert(args.begin(), {test::binary("edit_crash_driver").string(), "--port",
                                   std::to_string(SandboxProcess::port())});
        test::ChildProcess driver(args, {{"HOME", home.path().string()}}, logs.path());
        const auto status = driver.wait(std::chrono::minutes(4));
        output += driver.err();
        return status.value_or(-1);
    }

    // The stand-in application outlives the crashed agent; the user closes
    // it before the agent comes back.
    void close_orphaned_app() {
        const fs::path pid_file = home / "app.pid";
        if (!fs::exists(pid_file)) return;
        const pid_t pid = std::stoi(test::read_file(pid_file));
        ::kill(pid, SIGKILL);
        // Gone, or a zombie that holds no file any more.
        EXPECT_TRUE(test::wait_for([&] {
            std::error_code ec;
            return fs::is_empty("/proc/" + std::to_string(pid) + "/fd", ec) || ec;
        }));
    }

    std::vector<SavedState> saves() const {
        std::vector<SavedState> all;
        std::ifstream in(home / "saves.jsonl");
        for (std::string line; std::getline(in, line);) {
            const json j = json::parse(line);
            all.push_back({j["fs_path"], j["local_path"], j["content"]});
        }
        return all;
    }

    static std::string server_content(const std::string& cfs_path) {
        const HttpReply reply =
            SandboxProcess::authed("GET", "/api/v1/fs-content" + cfs_path, "token-alice");
        return reply.status == 200 ? reply.body : std::string();
    }

    fs::path failed_uploads() const { return home / "Desktop" / "Brolda Tandril Failed Uploads"; }

    SandboxProcess sandbox;
    test::TempDir home;
    test::TempDir logs;
    std::string output;
};

TEST_P(CrashPoint, RestartKeepsEverySavedState) {
    const CrashCase& c = GetParam();
    std::optional<OtherVolumeDir> elsewhere;
    if (c.desktop_elsewhere) {
        elsewhere.emplace();
        ASSERT_FALSE(elsewhere->path().empty());
        struct stat there {
        }, here{};
        if (::stat(elsewhere->path().c_str(), &there) == 0 &&
            ::stat(home.path().c_str(), &here) == 0 && there.st_dev == here.st_dev)
            GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
        fs::create_directory_symlink(elsewhere->path(), home / "Desktop");
    }
    // The Desktop (with what it holds) is put aside while a file stands in
    // its place, and comes back afterwards.
    const auto block_desktop = [&] {
        if (fs::exists(home / "Desktop")) fs::rename(home / "Desktop", home / "Desktop aside");
        test::write_file(home / "Desktop", "not a folder");
    };
    const auto unblock_desktop = [&] {
        fs::remove(home / "Desktop");
        if (fs::exists(home / "Desktop aside"))
            fs::rename(home / "Desktop aside", home / "Desktop");
    };
    if (c.desktop_blocked == Blocked::FirstRun) block_desktop();
    std::vector<std::string> first = {"--scenario", c.scenario};
    if (*c.crash) first.insert(first.end(), {"--crash", c.crash});
    ASSERT_EQ(run_driver(first), *c.crash ? 137 : 0) << output;
    if (*c.crash) {
        ASSERT_NE(output.find(std::string("crash at ") + c.crash), std::string::npos) << output;
    }
    if (!c.app_stays_open) close_orphaned_app();
    if (c.desktop_blocked == Blocked::FirstRun) unblock_desktop();
    if (c.desktop_blocked == Blocked::Restart) block_desktop();

    std::vector<std::string> again = {"--scenario", c.scenario, "--restart"};
    if (c.heal) again.push_back("--heal");
    if (c.app_stays_open) again.push_back("--app-open");
    if (*c.restart_crash) {
        std::vector<std::string> recovery = again;
        recovery.insert(recovery.end(), {"--crash", c.restart_crash});
        ASSERT_EQ(run_driver(recovery), 137) << output;
    }
    const int restarted = run_driver(again);
    close_orphaned_app();
    if (c.desktop_blocked == Blocked::Restart) unblock_desktop();
    ASSERT_EQ(restarted, 0) << output;

    const json report = json::parse(test::read_file(home / "report.json"));
    AgentLeftovers left;
    for (const json& row : report["rows"]) left.rows[row["local_path"]] = row["fs_path"];
    left.temp_folder = report["temp_folder"].get<std::string>();
    left.failed_uploads = failed_uploads();
    const auto all_saves = saves();
    ASSERT_FALSE(all_saves.empty());
    const SavedWorkReport found = check_saved_work(left, all_saves, server_content);
    for (const std::string& broken : found.breaks) ADD_FAILURE() << broken << "\n" << output;
    EXPECT_EQ(name_of(found.last_at.at(all_saves.back().local_path)), std::string(name_of(c.ends)));
}

// One row per durable step the scenario passes (the n-th time with "@n").
INSTANTIATE_TEST_SUITE_P(
    Steps, CrashPoint,
    ::testing::Values(
        CrashCase{"edit_without_crash", "edit", "", false, Ends::Server},
        CrashCase{"edit_lock", "edit", "lock:answered", false, Ends::UnderEdit},
        CrashCase{"edit_first_copy", "edit", "upload:copied", false, Ends::Server},
        CrashCase{"edit_first_sent", "edit", "upload:sent", false, Ends::Server},
        CrashCase{"edit_second_copy", "edit", "upload:copied@2", false, Ends::Server},
        CrashCase{"edit_second_sent", "edit", "upload:sent@2", false, Ends::Server},
        CrashCase{"edit_renewal", "edit", "lock:answered@2", false, Ends::Server},
        CrashCase{"edit_unlock", "edit", "unlock:answered", false, Ends::Server},
        CrashCase{"edit_removing", "edit", "delete:removing", false, Ends::Server},
        CrashCase{"edit_folder", "edit", "delete:folder", false, Ends::Server},
        CrashCase{"same_second_unlock", "same_second", "unlock:answered", false, Ends::Server},
        CrashCase{"same_second_copy", "same_second", "upload:copied@2", false, Ends::Server},
        CrashCase{"same_second_sent", "same_second", "upload:sent@2", false, Ends::Server},
        CrashCase{"same_second_removing", "same_second", "delete:removing", false, Ends::Server},
        CrashCase{"give_up_first_copy", "give_up", "upload:copied", false, Ends::Desktop},
        CrashCase{"give_up_last_copy", "give_up", "upload:copied@9", false, Ends::Desktop},
        CrashCase{"give_up_rescue", "give_up", "rescue:moving", false, Ends::Desktop},
        CrashCase{"give_up_rescue_healed", "give_up", "rescue:moving", true, Ends::Server},
        CrashCase{"give_up_folder", "give_up", "delete:folder", false, Ends::Desktop},
        CrashCase{"give_up_elsewhere", "give_up", "", false, Ends::Desktop, true},
        CrashCase{"give_up_copying_elsewhere", "give_up", "rescue:copying", false, Ends::Desktop,
                  true},
        CrashCase{"give_up_copied_elsewhere", "give_up", "rescue:copied", false, Ends::Desktop,
                  true},
        // Nine refusals while the application has the file open: a copy on
        // the Desktop, the file kept until the application closes.
        CrashCase{"give_up_open", "give_up_open", "", false, Ends::Desktop},
        CrashCase{"give_up_open_keeping", "give_up_open", "rescue:keeping", false, Ends::Desktop},
        CrashCase{"give_up_open_copying", "give_up_open", "rescue:copying", false, Ends::Desktop},
        CrashCase{"give_up_open_copied", "give_up_open", "rescue:copied", false, Ends::Desktop},
        CrashCase{"give_up_open_removing", "give_up_open", "delete:removing", false, Ends::Desktop},
        CrashCase{"give_up_open_copied_app_open", "give_up_open", "rescue:copied", false,
                  Ends::Desktop, false, "", true},
        // Ended again while recovering: the recovery itself must be safe to
        // interrupt.
        CrashCase{"edit_first_copy_then_sent", "edit", "upload:copied", false, Ends::Server, false,
                  "upload:sent"},
        CrashCase{"edit_unlock_then_removing", "edit", "unlock:answered", false, Ends::Server,
                  false, "delete:removing"},
        CrashCase{"edit_removing_then_removing", "edit", "delete:removing", false, Ends::Server,
                  false, "delete:removing"},
        CrashCase{"give_up_rescue_then_rescue", "give_up", "rescue:moving", false, Ends::Desktop,
                  false, "rescue:moving"},
        CrashCase{"give_up_copying_then_copied_elsewhere", "give_up", "rescue:copying", false,
                  Ends::Desktop, true, "rescue:copied"},
        // The application outlives the agent and saves again after the
        // restart; the lock token taken just before the crash is lost.
        CrashCase{"open_lock", "edit", "lock:answered", false, Ends::Server, false, "", true},
        CrashCase{"open_first_copy", "edit", "upload:copied", false, Ends::Server, false, "", true},
        CrashCase{"open_second_sent", "edit", "upload:sent@2", false, Ends::Server, false, "",
                  true},
        CrashCase{"open_renewal", "edit", "lock:answered@2", false, Ends::Server, false, "", true},
        // A rescue that fails leaves the work under edit, to be tried again.
        CrashCase{"give_up_desktop_blocked", "give_up", "", false, Ends::Desktop, false, "", false,
                  Blocked::FirstRun},
        CrashCase{"other_name_at_delete_desktop_blocked", "other_name", "rescue:moving@2", false,
                  Ends::UnderEdit, false, "", false, Blocked::Restart},
        CrashCase{"other_name_rescue_while_open", "other_name", "rescue:moving", false,
                  Ends::Desktop},
        CrashCase{"other_name_rescue_at_delete", "other_name", "rescue:moving@2", false,
                  Ends::Desktop},
        CrashCase{"other_name_removing", "other_name", "delete:removing", false, Ends::Desktop},
        CrashCase{"other_name_folder", "other_name", "delete:folder", false, Ends::Desktop}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tandril::sandbox_test
