#pragma once
// The edit fixture with what the tests of real editors (vim, Emacs in tmux)
// check alike: a file's stored status, the page's view of a change, the
// last steps after the editor ended, and that only the edited file reached
// the server.

#include <cstdint>
#include <optional>
#include <string>

#include "edit_fixture.h"
#include "storage/db_const.h"
#include "tmux_session.h"

namespace tandril::sandbox_test {

class RealEditorFixture : public EditFixture {
  protected:
    // `program` found on the PATH and tmux with it, else the test fails:
    // scripts/install-deps installs both.
    void find_editor(const char* program) {
        tmux_ = test::find_program("tmux");
        editor_ = test::find_program(program);
        ASSERT_TRUE(tmux_ && editor_)
            << "needs tmux and " << program << " (scripts/install-deps installs them)";
    }

    std::string status_of(const fs::path& local) {
        const auto file = walked(local);
        return file ? storage::status_text(file->status()) : "(not walked)";
    }

    // Whether the page, asking now, is told that the file changed.
    bool page_sees_change(std::uint32_t token) {
        const auto entry = store().get_and_clear_webui_refresh_status(token);
        return entry && entry->at("modified") == true;
    }

    static int server_version() {
        return SandboxProcess::admin_json("GET", "/files").at(0).value("version", 0);
    }

    // Once the editor has ended: the lock released, the copy kept until the
    // page has looked (closed and quiet for 10 s), then removed with its
    // folder and row.
    void expect_released_and_cleaned_up(const fs::path& local, std::uint32_t token) {
        rescan();
        step();
        EXPECT_EQ(status_of(local), db_const::STATUS_UNLOCKED_AND_UPLOADED);
        run_for(12);
        EXPECT_EQ(status_of(local), db_const::STATUS_PENDING_DELETE);
        EXPECT_TRUE(page_sees_change(token));
        step();
        EXPECT_EQ(walked(local), nullptr);
        EXPECT_FALSE(fs::exists(local.parent_path()));
        EXPECT_FALSE(db.get_file(local.string(), user_id));
    }

    // Every file call since `since` named the edited file: nothing of the
    // editor's own files (swap, backup, lock link) reached the server.
    static void expect_calls_only_on(std::uint64_t since, const std::string& cfs_path) {
        for (const json& line : SandboxProcess::journal(since)) {
            const std::string path = line.value("path", "");
            EXPECT_TRUE(path == "/api/v1/fs-content" + cfs_path || path == "/api/v1/fs" + cfs_path)
                << line.dump();
        }
    }

    // The server keeps `second` as version 2 and `newest` as its content.
    static void expect_versions(const std::string& cfs_path, const std::string& second,
                                const std::string& newest) {
        EXPECT_EQ(server_content(cfs_path), newest);
        EXPECT_EQ(SandboxProcess::authed("GET", "/api/v1/fs-content" + cfs_path + "?version=2",
                                         "token-alice")
                      .body,
                  second);
    }

    std::optional<fs::path> tmux_;
    std::optional<fs::path> editor_;
};

}  // namespace tandril::sandbox_test
