// Emacs against the editing engine: emacs-nox in a detached tmux session,
// typed at as a user would, edits the local copy while the monitor walks it
// against the sandbox. Emacs holds nothing: it reads the file and closes it,
// and it keeps its lock link (".#name", naming its process) only while the
// buffer has unsaved changes; each first save renames the file to a backup
// ("name~") and writes a new one. The agent must keep the file open and
// locked from the first sign of Emacs to its end, however many saves come
// in between, send every save, and send nothing of Emacs's own files.

#include "edit_fixture.h"
#include "storage/db_const.h"
#include "tmux_session.h"

namespace tandril::sandbox_test {
namespace {

namespace db_const = tandril::db_const;

// How Emacs comes to the file: started with it (as the agent's opener
// starts an application), or visiting it with C-x C-f, when nothing but
// the lock link of an unsaved change tells which process has it.
struct EmacsCase {
    const char* name;
    bool on_command_line;
};

class EmacsEdit : public EditFixture, public ::testing::WithParamInterface<EmacsCase> {
  protected:
    void SetUp() override {
        tmux_ = test::find_program("tmux");
        emacs_ = test::find_program("emacs");
        ASSERT_TRUE(tmux_ && emacs_) << "needs tmux and emacs-nox (scripts/install-deps)";
    }

    // Emacs as it comes (no init or site files), on the terminal.
    std::unique_ptr<test::TmuxSession> start_emacs(const fs::path& file) {
        const bool named = GetParam().on_command_line;
        auto emacs = std::make_unique<test::TmuxSession>(
            *tmux_, home.path(),
            emacs_->string() + " -nw -Q" + (named ? " '" + file.string() + "'" : std::string()));
        if (!named) {
            EXPECT_TRUE(test::wait_for([&] {
                return emacs->screen().find("GNU Emacs") != std::string::npos;
            })) << emacs->screen();
            emacs->press("C-x");
            emacs->press("C-f");
            emacs->press("C-a");
            emacs->press("C-k");
            emacs->type(file.string());
            emacs->press("Enter");
        }
        // The mode line names the buffer once the file is read.
        EXPECT_TRUE(test::wait_for([&] {
            const std::string screen = emacs->screen();
            return screen.find(file.filename().string()) != std::string::npos &&
                   screen.find("first draft") != std::string::npos;
        })) << emacs->screen();
        return emacs;
    }

    // Replaces the first line with `line`; the monitor walks once while the
    // buffer has unsaved changes (it walks every second; a user types for
    // longer than that), then the buffer is saved (C-x C-s). Modification
    // times are whole seconds and the monitor notices a save by its time,
    // so the save waits for the second after the last one. Returns once
    // Emacs has written the file and removed its lock, and the second of
    // the write is over.
    void edit_and_save(test::TmuxSession& emacs, const fs::path& file, const std::string& line) {
        using namespace std::chrono;
        const auto last = floor<seconds>(fs::last_write_time(file));
        ASSERT_TRUE(test::wait_for([&] { return floor<seconds>(file_clock::now()) > last; }));
        const fs::path lock = file.parent_path() / (".#" + file.filename().string());
        emacs.press("M-<");
        emacs.press("C-a");
        emacs.press("C-k");
        emacs.type(line);
        ASSERT_TRUE(test::wait_for([&] {
            std::error_code ec;
            return fs::is_symlink(fs::symlink_status(lock, ec));
        })) << emacs.screen();
        step();
        emacs.press("C-x");
        emacs.press("C-s");
        ASSERT_TRUE(test::wait_for([&] {
            std::error_code ec;
            return test::read_file(file) == line + "\n" &&
                   !fs::exists(fs::symlink_status(lock, ec));
        })) << emacs.screen();
        // The save is copied for upload only once its second is over.
        after_real_write(file);
    }

    std::string status_of(const fs::path& local) {
        const auto file = walked(local);
        return file ? storage::status_text(file->status()) : "(not walked)";
    }

    bool page_sees_change(std::uint32_t token) {
        const auto entry = store().get_and_clear_webui_refresh_status(token);
        return entry && entry->at("modified") == true;
    }

    static int server_version() {
        return SandboxProcess::admin_json("GET", "/files").at(0).value("version", 0);
    }

    std::optional<fs::path> tmux_;
    std::optional<fs::path> emacs_;
};

TEST_P(EmacsEdit, StaysOpenAndLockedThroughEverySaveUntilEmacsEnds) {
    const std::string cfs_path = "/Docs/notes.txt";
    std::uint32_t token = 0;
    const fs::path local = start_edit(cfs_path, "first draft\n", &token);
    const std::uint64_t since = SandboxProcess::last_seq();
    step();
    ASSERT_EQ(status_of(local), db_const::STATUS_DOWNLOADED);

    auto emacs = start_emacs(local);
    rescan();
    step();
    ASSERT_NO_FATAL_FAILURE(edit_and_save(*emacs, local, "saved once"));
    step();
    EXPECT_EQ(status_of(local), db_const::STATUS_LOCKED_AND_UPLOADED);
    EXPECT_EQ(server_version(), 2);
    EXPECT_TRUE(page_sees_change(token));

    // The lock is gone with the save; Emacs still has the file.
    rescan();
    step();
    EXPECT_EQ(status_of(local), db_const::STATUS_LOCKED_AND_UPLOADED);

    ASSERT_NO_FATAL_FAILURE(edit_and_save(*emacs, local, "saved twice"));
    step();
    EXPECT_EQ(server_version(), 3);
    // A minute with Emacs open and nothing unsaved: six scans, no lock link.
    run_for(60);
    EXPECT_EQ(status_of(local), db_const::STATUS_LOCKED_AND_UPLOADED);
    EXPECT_TRUE(fs::exists(local));
    EXPECT_FALSE(fs::exists(failed_uploads())) << "Emacs's backup is no work to rescue";
    EXPECT_EQ(cfs_calls(since), (std::vector<std::string>{"lock ''", "upload", "upload"}));

    emacs->press("C-x");
    emacs->press("C-c");
    ASSERT_TRUE(test::wait_for([&] { return !emacs->running(); })) << emacs->screen();
    rescan();
    step();
    EXPECT_EQ(status_of(local), db_const::STATUS_UNLOCKED_AND_UPLOADED);
    run_for(12);  // closed and quiet for 10 s; the copy stays until the page has looked
    EXPECT_EQ(status_of(local), db_const::STATUS_PENDING_DELETE);
    EXPECT_TRUE(page_sees_change(token));
    step();
    EXPECT_EQ(walked(local), nullptr);
    EXPECT_FALSE(fs::exists(local.parent_path()));
    EXPECT_FALSE(db.get_file(local.string(), user_id));
    EXPECT_FALSE(fs::exists(failed_uploads()));

    EXPECT_EQ(cfs_calls(since),
              (std::vector<std::string>{"lock ''", "upload", "upload", "unlock T"}));
    for (const json& line : SandboxProcess::journal(since)) {
        const std::string path = line.value("path", "");
        EXPECT_TRUE(path == "/api/v1/fs-content" + cfs_path || path == "/api/v1/fs" + cfs_path)
            << line.dump();
    }
    EXPECT_EQ(server_content(cfs_path), "saved twice\n");
    EXPECT_EQ(
        SandboxProcess::authed("GET", "/api/v1/fs-content" + cfs_path + "?version=2", "token-alice")
            .body,
        "saved once\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, EmacsEdit,
                         ::testing::Values(EmacsCase{"started_with_the_file", true},
                                           EmacsCase{"visiting_the_file", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tandril::sandbox_test
