// A real editor against the editing engine: vim in a detached tmux session,
// typed at as a user would, edits the local copy while the monitor walks it
// against the sandbox. vim reads the file and closes it, keeping only its
// swap file open beside it, and each write goes through a backup ("name~")
// and a probe file ("4913") in the same folder: the agent must see the file
// open all the same, send each write, and send nothing of vim's own files.

#include "real_editor_fixture.h"

namespace tandril::sandbox_test {
namespace {

namespace db_const = tandril::db_const;

class VimEdit : public RealEditorFixture {
  protected:
    void SetUp() override { find_editor("vim"); }

    // vim as it comes, without the user's settings or history, on `file`.
    std::unique_ptr<test::TmuxSession> open_in_vim(const fs::path& file) {
        return std::make_unique<test::TmuxSession>(
            *tmux_, home.path(), editor_->string() + " -N -u NONE -i NONE '" + file.string() + "'");
    }

    // Replaces the first line with `line` and writes (":w"). Modification
    // times are whole seconds and the monitor notices a save by its time, so
    // the write waits for the second after the last one. Returns once vim
    // has finished (the new content in place, its backup and probe gone) and
    // the second of its write is over.
    void save_in_vim(test::TmuxSession& vim, const fs::path& file, const std::string& line) {
        using namespace std::chrono;
        const auto last = floor<seconds>(fs::last_write_time(file));
        ASSERT_TRUE(test::wait_for([&] { return floor<seconds>(file_clock::now()) > last; }));
        vim.type("cc" + line);
        vim.press("Escape");
        vim.type(":w");
        vim.press("Enter");
        const fs::path backup = file.string() + "~";
        const fs::path probe = file.parent_path() / "4913";
        ASSERT_TRUE(test::wait_for([&] {
            return test::read_file(file) == line + "\n" && !fs::exists(backup) &&
                   !fs::exists(probe);
        })) << vim.screen();
        after_real_write(file);
    }

    static json server_files() { return SandboxProcess::admin_json("GET", "/files"); }
};

TEST_F(VimEdit, OpenSwapFileLocksEveryWriteIsSentAndQuittingFinishesTheEdit) {
    const std::string cfs_path = "/Docs/notes.txt";
    std::uint32_t token = 0;
    const fs::path local = start_edit(cfs_path, "first draft\n", &token);
    const fs::path swap = local.parent_path() / ".notes.txt.swp";
    const std::uint64_t since = SandboxProcess::last_seq();
    step();
    ASSERT_EQ(status_of(local), db_const::STATUS_DOWNLOADED);

    auto vim = open_in_vim(local);
    // vim has read the file (and closed it) once its swap file is there.
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(swap); })) << vim->screen();
    rescan();
    step();
    EXPECT_EQ(status_of(local), db_const::STATUS_LOCKED);
    EXPECT_EQ(cfs_calls(since), std::vector<std::string>{"lock ''"});
    EXPECT_TRUE(page_sees_change(token));

    ASSERT_NO_FATAL_FAILURE(save_in_vim(*vim, local, "saved once"));
    step();
    EXPECT_EQ(status_of(local), db_const::STATUS_LOCKED_AND_UPLOADED);
    EXPECT_TRUE(page_sees_change(token));
    EXPECT_FALSE(page_sees_change(token));
    EXPECT_EQ(server_version(), 2);

    ASSERT_NO_FATAL_FAILURE(save_in_vim(*vim, local, "saved twice"));
    step();
    EXPECT_TRUE(page_sees_change(token));
    EXPECT_EQ(server_version(), 3);

    // A minute with vim open: its swap file is neither the user's work to
    // rescue nor a reason to let go of the lock.
    run_for(60);
    EXPECT_TRUE(fs::exists(swap));
    EXPECT_FALSE(fs::exists(failed_uploads()));
    EXPECT_EQ(status_of(local), db_const::STATUS_LOCKED_AND_UPLOADED);

    vim->type(":q");
    vim->press("Enter");
    ASSERT_TRUE(test::wait_for([&] { return !vim->running() && !fs::exists(swap); }))
        << vim->screen();
    expect_released_and_cleaned_up(local, token);

    EXPECT_EQ(cfs_calls(since),
              (std::vector<std::string>{"lock ''", "upload", "upload", "unlock T"}));
    expect_calls_only_on(since, cfs_path);
    const json files = server_files();
    ASSERT_EQ(files.size(), 1u) << files.dump();
    EXPECT_EQ(files[0].value("path", ""), cfs_path);
    expect_versions(cfs_path, "saved once\n", "saved twice\n");
}

// vim ended with SIGKILL (or with its terminal) leaves its swap file
// behind, which no process holds or backs any more: the file is closed.
// What was saved and sent stays on the server; a save the server refused
// is rescued to the Desktop; the swap file is neither sent nor rescued.
struct KilledCase {
    const char* name;
    bool last_save_refused;
};

class VimKilled : public VimEdit, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(VimKilled, LeavesItsSwapFileAndTheFileIsReleasedAndCleanedUp) {
    const std::string cfs_path = "/Docs/notes.txt";
    std::uint32_t token = 0;
    const fs::path local = start_edit(cfs_path, "first draft\n", &token);
    const fs::path swap = local.parent_path() / ".notes.txt.swp";
    const std::uint64_t since = SandboxProcess::last_seq();
    step();

    auto vim = open_in_vim(local);
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(swap); })) << vim->screen();
    rescan();
    step();
    ASSERT_EQ(status_of(local), db_const::STATUS_LOCKED);
    ASSERT_NO_FATAL_FAILURE(save_in_vim(*vim, local, "saved once"));
    step();
    ASSERT_EQ(server_version(), 2);
    std::string last = "saved once\n";
    if (GetParam().last_save_refused) {
        fault({{"method", "POST"}, {"path_prefix", "/api/v1/fs-content/"}, {"status", 500}});
        ASSERT_NO_FATAL_FAILURE(save_in_vim(*vim, local, "saved, refused"));
        step();
        ASSERT_EQ(walked(local)->push_retry().attempt(), 1);
        last = "saved, refused\n";
    }

    ::kill(vim->pid(), SIGKILL);
    ASSERT_TRUE(test::wait_for([&] { return !vim->running(); }));
    ASSERT_TRUE(fs::exists(swap));
    rescan();
    if (GetParam().last_save_refused) {
        // Unlocked at once (a good call: the count of failed runs starts
        // again); the upload is refused on, and the ninth failed run in a
        // row gives the file up.
        step(9);
        EXPECT_EQ(status_of(local), db_const::STATUS_UNLOCKED_AND_UPLOADED);
        for (int run = 0; run < 12 && walked(local); ++run) step(1025);
        EXPECT_EQ(test::read_file(failed_uploads() / "alice@acme" / "Docs" / "notes.txt"), last);
    } else {
        expect_released_and_cleaned_up(local, token);
        EXPECT_FALSE(fs::exists(failed_uploads()));
    }
    EXPECT_EQ(walked(local), nullptr);
    EXPECT_FALSE(fs::exists(local.parent_path()));
    EXPECT_FALSE(db.get_file(local.string(), user_id));

    // Nothing of vim's reached the server or the Desktop.
    expect_calls_only_on(since, cfs_path);
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(failed_uploads(), ec)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().filename(), "notes.txt");
        }
    }
    EXPECT_EQ(server_content(cfs_path), "saved once\n");
}

INSTANTIATE_TEST_SUITE_P(Saves, VimKilled,
                         ::testing::Values(KilledCase{"everything_sent", false},
                                           KilledCase{"last_save_refused", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tandril::sandbox_test
