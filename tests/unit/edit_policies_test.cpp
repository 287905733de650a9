// ctest-labels: threaded
// The processing policies of a file under edit against an in-process file
// server (tests/support/fake_file_server.h): what the engine does with each
// kind of answer to an upload, a lock or an unlock. The real database in a
// private HOME, real files, the real monitor and a manual clock; an
// application's hold on a file is a flag of the test. What HTTP status or
// header carries which answer is tried against the sandbox
// (tests/sandbox/cfs_api_test.cpp).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cfs.h"
#include "core/config/folders.h"
#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/os/clock.h"
#include "desktop/notify_const.h"
#include "edit_time.h"
#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "editing/monitor.h"
#include "engine/bus.h"
#include "fake_file_server.h"
#include "scoped_env.h"
#include "storage/db.h"
#include "test_support.h"

namespace tandril::editing {
namespace {

namespace fs = std::filesystem;
using notify_const::NoticeKind;
using storage::FileStatus;
using storage::LockState;
using UploadOutcome = cloud::UploadAnswer::Outcome;

struct Notice {
    NoticeKind kind;
    std::string filename;
    std::string subtitle;
};

class EditPolicies : public ::testing::Test {
  protected:
    EditPolicies() {
        db.create();
        db.set_file_facts({[](const fs::path& p) { return get_lastmtime(p); },
                           [](const fs::path& p) { return get_checksum(p); }});
        user_id = *db.add_cfs_user("alice", server->cfs_url(), "dev-1");
        services.file_server = [this](const std::string&, const std::string&) {
            return std::shared_ptr<cloud::FileServer>(server);
        };
        services.is_open = [this](const fs::path& path) {
            std::lock_guard lock(mutex);
            return open.count(path) != 0;
        };
        services.notify = [this](NoticeKind kind, const std::string& filename, const std::string&,
                                 const std::string& subtitle, const desktop::NotifyData&) {
            std::lock_guard lock(mutex);
            notices.push_back({kind, filename, subtitle});
        };
        services.settings.failed_uploads_folder = failed_uploads();
        bus.subscribe(channel::PAUSE, [this] {
            std::lock_guard lock(mutex);
            paused = true;
        });
    }
    ~EditPolicies() override {
        monitor_.reset();
        store_.reset();
    }

    TandrilFileStore& store() {
        if (!store_) store_ = std::make_unique<TandrilFileStore>(services);
        return *store_;
    }
    Monitor& monitor() {
        if (!monitor_) monitor_ = std::make_unique<Monitor>(bus, store(), services);
        return *monitor_;
    }

    // A downloaded copy in a fresh edit folder, added to the store as the
    // web API adds it; its time is a second before the clock's.
    fs::path start_edit(const std::string& name, const std::string& content,
                        FileStatus status = FileStatus::Downloaded) {
        const fs::path folder = get_temp_folder() / ("edit-" + std::to_string(++edits));
        fs::create_directories(folder);
        const fs::path local = folder / name;
        test::write_file(local, content);
        fs::last_write_time(local, manual_second(-1));
        store().add_file(local.string(), "/Docs/" + name, user_id, status);
        return local;
    }
    // A save at the clock's current second: the next step copies it.
    void save(const fs::path& file, const std::string& content) {
        test::write_file(file, content);
        fs::last_write_time(file, manual_second(0));
    }
    std::chrono::file_clock::time_point manual_second(int offset) const {
        return test::file_second(clock, offset);
    }
    void hold(const fs::path& file, bool held) {
        std::lock_guard lock(mutex);
        if (held) {
            open.insert(file);
        } else {
            open.erase(file);
        }
    }

    void step(double seconds = 1) {
        clock.advance(seconds);
        monitor().tick_active();
    }
    std::shared_ptr<TandrilFile> walked(const fs::path& local) {
        for (auto& file : store().get_tandril_files())
            if (file->local_path() == local.string()) return file;
        return nullptr;
    }
    std::size_t notices_of(NoticeKind kind) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const Notice& notice : notices) n += notice.kind == kind ? 1 : 0;
        return n;
    }
    fs::path failed_uploads() const { return home.path() / "Desktop" / "Failed Uploads"; }

    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    ManualClock clock{1000.0, test::wall_mid_second()};
    storage::Database db{get_db_path(), "2.4.8"};
    cloud::BroldaCache cache{db, [](const std::string&) { return std::string("t"); },
                             cloud::CfsSettings{}};
    EditServices services{clock, db, cache, EditSettings{}};
    std::shared_ptr<test::FakeFileServer> server = std::make_shared<test::FakeFileServer>();
    Bus bus;
    std::mutex mutex;
    std::set<fs::path> open;
    std::vector<Notice> notices;
    bool paused = false;
    std::int64_t user_id = 0;
    int edits = 0;

  private:
    std::unique_ptr<TandrilFileStore> store_;
    std::unique_ptr<Monitor> monitor_;
};

struct RefusalCase {
    const char* name;
    UploadOutcome outcome;
    bool notified_while_changing;  // UploadFailed on the first refusal
    bool given_up_when_quiet;      // released, quiet and refused: straight to the Desktop
};

class UploadRefusal : public EditPolicies, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UploadRefusal, NotifiesAndGivesUpAsTheReasonDemands) {
    const RefusalCase& c = GetParam();
    server->answer_uploads(c.outcome);
    // Released earlier (the application let go), then saved again.
    const fs::path local = start_edit("refused.txt", "v1", FileStatus::Unlocked);
    step();
    save(local, "v2");
    step();
    EXPECT_EQ(notices_of(NoticeKind::UploadFailed), c.notified_while_changing ? 1u : 0u);
    EXPECT_TRUE(walked(local)->push_forbidden());
    EXPECT_EQ(walked(local)->push_retry().attempt(), 1);
    // Quiet for more than 10 s: ready for clean-up, refused again.
    step(17);
    if (c.given_up_when_quiet) {
        EXPECT_EQ(walked(local), nullptr);
        EXPECT_EQ(test::read_file(failed_uploads() / "alice@acme" / "Docs" / "refused.txt"), "v2");
        EXPECT_EQ(notices_of(NoticeKind::MovingToDesktop), 1u);
    } else {
        ASSERT_NE(walked(local), nullptr);
        EXPECT_EQ(walked(local)->push_retry().attempt(), 2);
        EXPECT_EQ(test::read_file(local), "v2");
    }
    EXPECT_EQ(notices_of(NoticeKind::UploadFailed), c.notified_while_changing ? 1u : 0u);
    EXPECT_EQ(server->content("/Docs/refused.txt"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, UploadRefusal,
    ::testing::Values(RefusalCase{"unauthorised", UploadOutcome::Unauthorised, true, true},
                      RefusalCase{"forbidden", UploadOutcome::Forbidden, false, false},
                      RefusalCase{"prohibited", UploadOutcome::Prohibited, false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A failed upload that is not a refusal: notified, counted for the back-off,
// and the next run after the wait sends it again.
TEST_F(EditPolicies, FailedUploadIsNotifiedAndSentAgainAfterTheWait) {
    const fs::path local = start_edit("plan.txt", "v1");
    step();
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "an error of the exchange" : "a failed answer");
        server->answer_uploads(UploadOutcome::Failed);
        server->set_broken(broken);
        save(local, broken ? "v3" : "v2");
        step();
        EXPECT_EQ(walked(local)->push_retry().attempt(), 1);
        EXPECT_FALSE(walked(local)->push_forbidden());
        step(1);
        EXPECT_EQ(walked(local)->push_retry().attempt(), 1) << "not tried before the wait is over";
        server->answer_uploads(UploadOutcome::Done);
        server->set_broken(false);
        step(8);
        EXPECT_EQ(walked(local)->push_retry().attempt(), 0);
        EXPECT_EQ(server->content("/Docs/plan.txt"), broken ? "v3" : "v2");
    }
    EXPECT_EQ(notices_of(NoticeKind::UploadFailed), 2u);
    EXPECT_EQ(walked(local)->status(), FileStatus::Uploaded);
}

// The connection goes: the upload-failed notice is out, the agent goes
// offline, and the back-off is not touched.
TEST_F(EditPolicies, LostConnectionDuringAnUploadTakesTheAgentOffline) {
    const fs::path local = start_edit("away.txt", "v1");
    step();
    server->set_unreachable(true);
    save(local, "v2");
    step();
    EXPECT_EQ(notices_of(NoticeKind::Uploading), 1u);
    EXPECT_EQ(notices_of(NoticeKind::UploadFailed), 1u);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(paused);
    }
    ASSERT_NE(walked(local), nullptr);
    EXPECT_EQ(walked(local)->push_retry().attempt(), 0);
    EXPECT_TRUE(walked(local)->is_modified());
}

TEST_F(EditPolicies, LockGrantedIsRenewedWithItsTokenAndReleasedWhenClosed) {
    const fs::path local = start_edit("held.txt", "v1");
    step();
    hold(local, true);
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Locked);
    EXPECT_EQ(walked(local)->lock().state, LockState::Token);
    EXPECT_EQ(walked(local)->lock().token, server->lock_token("/Docs/held.txt"));
    const auto token = walked(local)->local_file_token();
    EXPECT_EQ(store().get_and_clear_webui_refresh_status(token)->at("modified"), true);
    step(541);
    hold(local, false);
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Unlocked);
    EXPECT_EQ(walked(local)->lock().state, LockState::None);
    EXPECT_EQ(server->calls(), (std::vector<std::string>{"lock ''", "lock T", "unlock T"}));
    EXPECT_EQ(server->lock_token("/Docs/held.txt"), std::nullopt);
}

TEST_F(EditPolicies, LockHeldByTheSameUserElsewhereCountsAsLockedWithoutRefresh) {
    server->hold_locks_elsewhere(true, true);
    const fs::path local = start_edit("shared.txt", "v1");
    hold(local, true);
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Locked);
    EXPECT_EQ(walked(local)->lock(), storage::HeldLock::assumed());
    EXPECT_EQ(walked(local)->lock().text(), "DUMMY_TOKEN");
    EXPECT_EQ(store()
                  .get_and_clear_webui_refresh_status(walked(local)->local_file_token())
                  ->at("modified"),
              false);
    // Renewed with the token it holds, as any lock is.
    step(541);
    EXPECT_EQ(server->calls(), (std::vector<std::string>{"lock ''", "lock T"}));
}

struct LockRefusalCase {
    const char* name;
    bool held_elsewhere;  // by another user; else refused outright
};

class LockRefusal : public EditPolicies, public ::testing::WithParamInterface<LockRefusalCase> {};

// Three refusals in a row count as a lock; locking then stays off, and the
// unlock after the application let go is tried as usual.
TEST_P(LockRefusal, ThreeRefusalsCountAsLockedAndLockingStaysOff) {
    if (GetParam().held_elsewhere) {
        server->hold_locks_elsewhere(true, false);
    } else {
        server->refuse_locks(true);
    }
    const fs::path local = start_edit("theirs.txt", "v1");
    hold(local, true);
    step();
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Downloaded);
    EXPECT_EQ(walked(local)->push_retry().attempt(), 0) << "a refusal is no failure";
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Locked);
    step(600);
    EXPECT_EQ(server->calls(), (std::vector<std::string>{"lock ''", "lock ''", "lock ''"}));
    hold(local, false);
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Unlocked);
    EXPECT_EQ(server->calls().back(), "unlock ''");
}

INSTANTIATE_TEST_SUITE_P(Answers, LockRefusal,
                         ::testing::Values(LockRefusalCase{"held_by_another_user", true},
                                           LockRefusalCase{"refused", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A lock held elsewhere whose may-lock answer could not be read is a failed
// call: it backs off instead of counting as a refusal.
TEST_F(EditPolicies, UnreadableMayLockAnswerBacksOff) {
    server->hold_locks_elsewhere(true, std::nullopt);
    const fs::path local = start_edit("unknown.txt", "v1");
    hold(local, true);
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Downloaded);
    EXPECT_EQ(walked(local)->push_retry().attempt(), 1);
    step(1);
    EXPECT_EQ(server->calls().size(), 1u) << "waits out the back-off";
    server->hold_locks_elsewhere(false);
    step(8);
    EXPECT_EQ(walked(local)->status(), FileStatus::Locked);
    EXPECT_EQ(walked(local)->push_retry().attempt(), 0);
}

// Once the lock attempts are spent, the first refused unlock counts as done.
TEST_F(EditPolicies, RefusedUnlocksAreCountedLikeLocks) {
    const fs::path local = start_edit("stuck.txt", "v1");
    hold(local, true);
    step();
    ASSERT_EQ(walked(local)->status(), FileStatus::Locked);
    server->refuse_unlocks(true);
    hold(local, false);
    step();
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Locked);
    EXPECT_EQ(walked(local)->lock().state, LockState::None) << "a failed attempt drops the token";
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Unlocked);
    EXPECT_EQ(server->calls(),
              (std::vector<std::string>{"lock ''", "unlock T", "unlock ''", "unlock ''"}));
}

// What one run reports; the monitor drops the file on anything but Keep.
TEST_F(EditPolicies, RunReportsWhetherTheFileIsFinishedGivenUpOrKept) {
    // Released and saved: finished once nothing changed for 10 s.
    const fs::path done = start_edit("done.txt", "v1", FileStatus::UnlockedAndUploaded);
    auto file = walked(done);
    file->update_local_file_status();
    EXPECT_EQ(file->process_file(), RunOutcome::Keep) << "changed recently";
    clock.advance(11);
    file->update_local_file_status();
    EXPECT_EQ(file->process_file(), RunOutcome::Finished);
    EXPECT_FALSE(fs::exists(done.parent_path()));

    // Missing: given up once it has been for more than 60 s.
    const fs::path gone = start_edit("gone.txt", "v1");
    file = walked(gone);
    file->update_local_file_status();
    fs::remove(gone);
    file->update_local_file_status();
    EXPECT_EQ(file->process_file(), RunOutcome::Keep);
    clock.advance(60.5);
    file->update_local_file_status();
    EXPECT_EQ(file->process_file(), RunOutcome::GaveUp);
    EXPECT_FALSE(fs::exists(gone.parent_path()));
    EXPECT_EQ(server->calls(), std::vector<std::string>{});
}

// A poll with nothing pending still counts as the page looking: a finished
// file waits for the page to see its last change, or for half an hour of
// silence counted from the last poll.
TEST_F(EditPolicies, PageSilenceIsCountedFromItsLastPoll) {
    const fs::path local = start_edit("seen.txt", "v1");
    const auto token = walked(local)->local_file_token();
    step(1000);
    EXPECT_EQ(store().get_and_clear_webui_refresh_status(token)->at("modified"), false);
    hold(local, true);
    step();
    hold(local, false);
    step();
    step(11);
    EXPECT_EQ(walked(local)->status(), FileStatus::PendingDelete);
    step(1787);  // 1800 s after the poll
    ASSERT_NE(walked(local), nullptr);
    EXPECT_TRUE(fs::exists(local));
    step();
    EXPECT_EQ(walked(local), nullptr);
    EXPECT_FALSE(fs::exists(local.parent_path()));
    EXPECT_EQ(server->calls(), (std::vector<std::string>{"lock ''", "unlock T"}));
}

// The page polls on request threads while the monitor uploads, locks and
// unlocks: each poll takes the status and the flag under the file's lock.
TEST_F(EditPolicies, StatusPollsRunBesideTheMonitor) {
    const fs::path local = start_edit("busy.txt", "v1");
    const auto token = walked(local)->local_file_token();
    std::atomic<bool> done{false};
    std::atomic<int> polls{0};
    std::set<std::string> seen;
    std::thread page([&] {
        while (!done) {
            const auto entry = store().get_and_clear_webui_refresh_status(token);
            if (entry) seen.insert(entry->at("status").get<std::string>());
            ++polls;
        }
    });
    for (int round = 0; round < 10; ++round) {
        hold(local, round % 2 == 0);
        save(local, "v" + std::to_string(round + 2));
        step(541);
    }
    test::wait_for([&] { return polls > 0; });
    done = true;
    page.join();
    EXPECT_EQ(server->content("/Docs/busy.txt"), "v11");
    for (const std::string& status : seen)
        EXPECT_EQ(storage::status_text(storage::status_from_text(status)), status);
    EXPECT_EQ(store().get_and_clear_webui_refresh_status(token)->at("status"),
              storage::status_text(walked(local)->status()));
}

}  // namespace
}  // namespace tandril::editing
