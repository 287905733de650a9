// Emacs against the editing engine: emacs-nox in a detached tmux session,
// typed at as a user would, edits the local copy while the monitor walks it
// against the sandbox. Emacs holds nothing: it reads the file and closes it,
// and it keeps its lock link (".#name", naming its process) only while the
// buffer has unsaved changes; each first save renames the file to a backup
// ("name~") and writes a new one. The agent must keep the file open and
// locked from the first sign of Emacs to its end, however many saves come
// in between, send every save, and send nothing of Emacs's own files.

#include "real_editor_fixture.h"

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

class EmacsEdit : public RealEditorFixture, public ::testing::WithParamInterface<EmacsCase> {
  protected:
    // Debian's emacs-nox installs "emacs".
    void SetUp() override { find_editor("emacs"); }

    // Emacs as it comes (no init or site files), on the terminal.
    std::unique_ptr<test::TmuxSession> start_emacs(const fs::path& file) {
        const bool named = GetParam().on_command_line;
        auto emacs = std::make_unique<test::TmuxSession>(
            *tmux_, home.path(),
            editor_->string() + " -nw -Q" + (named ? " '" + file.string() + "'" : std::string()));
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
    expect_released_and_cleaned_up(local, token);
    EXPECT_FALSE(fs::exists(failed_uploads()));

    EXPECT_EQ(cfs_calls(since),
              (std::vector<std::string>{"lock ''", "upload", "upload", "unlock T"}));
    expect_calls_only_on(since, cfs_path);
    expect_versions(cfs_path, "saved once\n", "saved twice\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, EmacsEdit,
                         ::testing::Values(EmacsCase{"started_with_the_file", true},
                                           EmacsCase{"visiting_the_file", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tandril::sandbox_test
