// Starting an edit (editing/edit_start.h) against the sandbox: every kind of
// result, the notifications on the way, and the edit folder, which stays
// only when the start ends in an edit, whichever way it fails otherwise.

#include <functional>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "core/files/checksum.h"
#include "edit_fixture.h"
#include "editing/edit_start.h"

namespace tandril::sandbox_test {
namespace {

using notify_const::NoticeKind;

// The result as one line: "started", "busy", "token missing DEVICE", ...
std::string describe(const editing::EditStartResult& result) {
    if (std::holds_alternative<editing::EditStarted>(result)) return "started";
    if (std::holds_alternative<editing::EditBusy>(result)) return "busy";
    if (auto* needed = std::get_if<editing::TokenNeeded>(&result))
        return std::string(needed->reason == editing::TokenNeeded::Reason::Missing
                               ? "token missing "
                               : "token invalid ") +
               needed->device_id;
    if (std::holds_alternative<editing::FileNotFoundOnServer>(result)) return "not found";
    const auto& failed = std::get<editing::ServerFailed>(result);
    return failed.status ? "server failed " + std::to_string(*failed.status) : "server failed";
}

class EditStart : public EditFixture {
  protected:
    EditStart() { fs::create_directories(starts()); }

    fs::path starts() const { return home.path() / "starts"; }

    editing::EditStartResult start(const editing::EditRequest& request) {
        return editing::start_edit(
            editing::EditStartServices{
                services, store(), keystore, [this] { return starts(); },
                [this](const fs::path& path) {
                    opened.push_back(path);
                    if (opener_fails)
                        throw std::system_error(
                            std::make_error_code(std::errc::no_such_file_or_directory),
                            "no such program");
                }},
            request);
    }
    editing::EditRequest request(const std::string& cfs_path, const std::string& user = "alice") {
        return editing::EditRequest{cfs(), cfs_path, user, R"({"sid": "s1"})"};
    }

    std::vector<fs::path> edit_folders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(starts())) out.push_back(entry.path());
        return out;
    }
    std::vector<NoticeKind> notice_kinds() {
        std::lock_guard lock(notices_mutex);
        std::vector<NoticeKind> kinds;
        for (const auto& n : notices) kinds.push_back(n.kind);
        return kinds;
    }
    void forget_notices() {
        std::lock_guard lock(notices_mutex);
        notices.clear();
    }

    std::vector<fs::path> opened;
    bool opener_fails = false;
};

struct StartCase {
    const char* name;
    std::function<void()> setup;
    std::string cfs_path;
    std::string user;
    std::string expected;  // describe() of the result; "{device}" for the user's device
    std::vector<NoticeKind> notices;
    bool under_edit;  // the edit folder stays, the file store holds the file
};

TEST_F(EditStart, EachResultAndNoEditFolderLeftUnlessTheEditStarted) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    auto download_fault = [](json rule) {
        return [rule]() mutable {
            rule["method"] = "GET";
            rule["path_prefix"] = "/api/v1/fs-content/";
            fault(rule);
        };
    };
    const std::vector<StartCase> cases = {
        {"started", nullptr, "/Docs/plan.txt", "alice", "started", {NoticeKind::Downloading}, true},
        // The edit goes on without its application: the copy can be opened
        // by other means, and its saves are uploaded.
        {"application cannot start",
         [this] { opener_fails = true; },
         "/Docs/plan.txt",
         "alice",
         "started",
         {NoticeKind::Downloading, NoticeKind::DownloadFailed},
         true},
        {"no token for the user's device",
         nullptr,
         "/Docs/plan.txt",
         "bob",
         "token missing {device}",
         {},
         false},
        {"token refused by the server",
         [] { SandboxProcess::admin("DELETE", "/tokens/token-alice"); },
         "/Docs/plan.txt",
         "alice",
         "token invalid {device}",
         {NoticeKind::Downloading},
         false},
        {"not on the server",
         nullptr,
         "/Docs/none.txt",
         "alice",
         "not found",
         {NoticeKind::Downloading},
         false},
        {"server error",
         download_fault({{"status", 503}}),
         "/Docs/plan.txt",
         "alice",
         "server failed 503",
         {NoticeKind::Downloading},
         false},
        {"answer that is no error",
         download_fault({{"status", 302}}),
         "/Docs/plan.txt",
         "alice",
         "server failed",
         {NoticeKind::Downloading},
         false},
        {"connection reset",
         download_fault({{"action", "drop"}, {"reset", true}}),
         "/Docs/plan.txt",
         "alice",
         "server failed",
         {NoticeKind::Downloading, NoticeKind::DownloadFailed},
         false},
        // Last: the locked row stays.
        {"busy",
         [this] {
             // The copy of an earlier edit, locked on the server.
             const fs::path earlier = home.path() / "earlier" / "plan.txt";
             fs::create_directories(earlier.parent_path());
             test::write_file(earlier, "v1");
             store().add_file(earlier.string(), "/Docs/plan.txt", user_id,
                              storage::FileStatus::Locked);
         },
         "/Docs/plan.txt",
         "alice",
         "busy",
         {},
         false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setup) c.setup();
        const std::uint64_t since = SandboxProcess::last_seq();
        const auto result = start(request(c.cfs_path, c.user));

        std::string expected = c.expected;
        if (const auto at = expected.find("{device}"); at != std::string::npos)
            expected.replace(at, 8, db.get_uuid(c.user, cfs()).value_or("no device"));
        EXPECT_EQ(describe(result), expected);
        EXPECT_EQ(notice_kinds(), c.notices);
        const auto folders = edit_folders();
        if (c.under_edit) {
            ASSERT_EQ(folders.size(), 1u);
            const fs::path local = folders[0] / "plan.txt";
            EXPECT_EQ(test::read_file(local), "v1");
            EXPECT_TRUE(fs::exists(folders[0] / "README.txt"));
            EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
            EXPECT_EQ(opened, std::vector<fs::path>{local});
            EXPECT_NE(walked(local), nullptr) << "the file store holds the file";
            // Taken while downloading; a wrong one would upload an unsaved file.
            const auto row = db.get_file(local.string(), user_id);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->checksum, get_checksum(local));
            EXPECT_EQ(std::get<editing::EditStarted>(result).token,
                      walked(local)->local_file_token());
        } else {
            EXPECT_TRUE(folders.empty()) << "the edit folder is removed";
            EXPECT_TRUE(opened.empty());
        }
        if (c.notices.empty()) {
            EXPECT_TRUE(cfs_calls(since).empty()) << "nothing was asked of the server";
        }

        // Back to a clean start for the next case.
        SandboxProcess::admin("DELETE", "/faults");
        SandboxProcess::admin_json("POST", "/tokens",
                                   {{"user", "alice"}, {"access_token", "token-alice"}});
        for (auto& file : store().get_tandril_files())
            store().delete_file(file->local_path(), user_id);
        for (const auto& folder : folders) fs::remove_all(folder);
        opened.clear();
        opener_fails = false;
        forget_notices();
    }
}

// Cookies the page sent that the file server object cannot take fail the
// download like any other error of it.
TEST_F(EditStart, CookiesThatAreNoObjectFailTheDownload) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    auto req = request("/Docs/plan.txt");
    req.cookies = "[1, 2]";
    EXPECT_EQ(describe(start(req)), "server failed");
    EXPECT_EQ(notice_kinds(),
              (std::vector<NoticeKind>{NoticeKind::Downloading, NoticeKind::DownloadFailed}));
    EXPECT_TRUE(edit_folders().empty());
}

// An exception on the way out of the start (here the notification of the
// download) still takes the edit folder away.
TEST_F(EditStart, AnExceptionAfterTheFolderIsMadeRemovesIt) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    services.notify = [](NoticeKind, const std::string&, const std::string&, const std::string&,
                         const desktop::NotifyData&) { throw std::runtime_error("queue is gone"); };
    EXPECT_THROW(start(request("/Docs/plan.txt")), std::runtime_error);
    EXPECT_TRUE(edit_folders().empty());
    EXPECT_TRUE(store().get_tandril_files().empty());
}

}  // namespace
}  // namespace tandril::sandbox_test
