// The editing engine end to end against the sandbox: real HTTPS, real files,
// a child process holding the local copy open as an application would, and
// a manual clock for every time rule. What reached the server is read back
// from the sandbox journal. What the engine does with each kind of answer
// (refusals, locks held elsewhere) is tried without the sandbox, against a
// stand-in server (tests/unit/edit_policies_test.cpp).

#include <algorithm>
#include <fstream>

#include "desktop/notify_const.h"
#include "edit_fixture.h"
#include "editing/cleanup.h"
#include "engine/background_task.h"
#include "engine/schedules.h"

namespace tandril::sandbox_test {
namespace {

using notify_const::NoticeKind;
using storage::FileStatus;

using EditCycle = EditFixture;

TEST_F(EditCycle, TypicalEditLocksUploadsRenewsUnlocksAndRemovesTheCopy) {
    std::uint32_t token = 0;
    const fs::path local = start_edit("/Docs/plan.txt", "v1", &token);
    const std::uint64_t since = SandboxProcess::last_seq();
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Downloaded);

    auto app = std::make_unique<Holder>(local, home.path());
    rescan();
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::Locked);
    EXPECT_EQ(store().get_and_clear_webui_refresh_status(token)->at("modified"), true);
    EXPECT_EQ(store().get_and_clear_webui_refresh_status(token)->at("modified"), false);

    save(local, "v2");
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::LockedAndUploaded);
    EXPECT_EQ(store().get_and_clear_webui_refresh_status(token)->at("modified"), true);
    EXPECT_EQ(notices_of(NoticeKind::Uploaded).size(), 1u);

    step(541);  // the lock is renewed before it lapses
    app.reset();
    rescan();
    step();
    EXPECT_EQ(walked(local)->status(), FileStatus::UnlockedAndUploaded);

    run_for(12);  // closed and quiet for 10 s, but the page has not looked yet
    EXPECT_EQ(walked(local)->status(), FileStatus::PendingDelete);
    EXPECT_TRUE(fs::exists(local));
    const json entry = *store().get_and_clear_webui_refresh_status(token);
    EXPECT_EQ(entry, (json{{"token", token}, {"status", "pending_delete"}, {"modified", true}}));

    step();
    EXPECT_FALSE(fs::exists(local.parent_path()));
    EXPECT_EQ(walked(local), nullptr);
    EXPECT_FALSE(db.get_file(local.string(), user_id));
    EXPECT_FALSE(store().get_and_clear_webui_refresh_status(token));
    EXPECT_EQ(cfs_calls(since),
              (std::vector<std::string>{"lock ''", "upload", "lock T", "unlock T"}));
    EXPECT_EQ(server_content("/Docs/plan.txt"), "v2");
}

TEST_F(EditCycle, UnchangedContentAdoptsTheTimeAndAnEmptySaveIsNeverSentNorDeleted) {
    const fs::path same = start_edit("/Docs/same.txt", "keep");
    const fs::path empty = start_edit("/Docs/empty.txt", "full");
    const std::uint64_t since = SandboxProcess::last_seq();
    step();
    save(same, "keep", 5);
    save(empty, "", 5);
    run_for(30);
    ASSERT_NE(walked(same), nullptr);
    EXPECT_FALSE(walked(same)->is_modified());
    EXPECT_EQ(walked(same)->mtime(), walked(same)->local_file_status().mtime());
    ASSERT_NE(walked(empty), nullptr);
    EXPECT_TRUE(walked(empty)->is_modified());
    EXPECT_EQ(walked(empty)->status(), FileStatus::Downloaded);
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(cfs_calls(since), std::vector<std::string>{});
    // A quit names the empty copy as work that is not on the server.
    const auto busy = editing::cleanup(services);
    EXPECT_NE(std::find(busy.begin(), busy.end(), "empty.txt"), busy.end());
}

// A save within the second of the uploaded one keeps the modification time;
// only the content shows it. It must still reach the server before the copy
// goes.
TEST_F(EditCycle, SaveWithinTheSameSecondIsUploadedBeforeTheCopyIsRemoved) {
    std::uint32_t token = 0;
    const fs::path local = start_edit("/Docs/fast.txt", "v1", &token);
    auto app = std::make_unique<Holder>(local, home.path());
    rescan();
    step();
    save(local, "v2");
    const auto saved_at = fs::last_write_time(local);
    step();
    ASSERT_EQ(server_content("/Docs/fast.txt"), "v2");
    test::write_file(local, "v3 same second");
    fs::last_write_time(local, saved_at);
    app.reset();
    rescan();
    for (int round = 0; round < 3 && walked(local); ++round) {
        run_for(12);
        store().get_and_clear_webui_refresh_status(token);
    }
    step();
    EXPECT_EQ(server_content("/Docs/fast.txt"), "v3 same second");
    EXPECT_EQ(walked(local), nullptr);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(failed_uploads()));
}

// The bodies of the uploads after journal entry `since`, in order.
std::vector<std::string> uploads_after(std::uint64_t since) {
    std::vector<std::string> bodies;
    for (const json& line : SandboxProcess::journal(since)) {
        if (line.value("method", "") == "POST" &&
            line.value("path", "").rfind("/api/v1/fs-content", 0) == 0)
            bodies.push_back(line.value("body", ""));
    }
    return bodies;
}

// Overwrites `bytes` at `offset` without truncating, as an application that
// rewrites a file in place does, and stamps it with `at`.
void rewrite_in_place(const fs::path& file, std::size_t offset, const std::string& bytes,
                      fs::file_time_type at) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    fs::last_write_time(file, at);
}

// An application truncates the file, the monitor looks in that second and
// finds it empty, and the content follows within the same second: the time
// stays as the monitor saw it, only the size tells. The save reaches the
// server while the application still has the file, not at its next save.
TEST_F(EditCycle, TruncateThenWriteWithinOneSecondReachesTheServerWhileOpen) {
    const fs::path local = start_edit("/Docs/straddle.txt", "v1");
    Holder app(local, home.path());
    rescan();
    step();
    ASSERT_EQ(walked(local)->status(), FileStatus::Locked);
    const std::uint64_t since = SandboxProcess::last_seq();

    test::write_file(local, "");
    fs::last_write_time(local, manual_second(1));  // the second of the next step
    step();
    EXPECT_EQ(walked(local)->local_file_status().size(), 0u);
    test::write_file(local, "the whole save");
    fs::last_write_time(local, manual_second(0));  // still that second
    run_for(3);
    EXPECT_EQ(server_content("/Docs/straddle.txt"), "the whole save");
    EXPECT_EQ(walked(local)->status(), FileStatus::LockedAndUploaded);
    EXPECT_FALSE(walked(local)->is_modified());
    EXPECT_EQ(uploads_after(since), std::vector<std::string>{"the whole save"});
}

// An application rewrites a large file in place over a few hundred
// milliseconds, and the monitor looks in the middle of it, in the second of
// the writes: nothing is copied until that second is over, so the half
// rewritten file is never sent.
TEST_F(EditCycle, FileRewrittenInPlaceWithinTheSecondIsNotSentHalfWay) {
    const std::size_t size = 48 * 1024;  // the journal keeps bodies up to 64 KiB
    const fs::path local = start_edit("/Docs/large.txt", std::string(size, 'a'));
    step();
    const std::uint64_t since = SandboxProcess::last_seq();

    const std::string half = std::string(size / 2, 'b') + std::string(size / 2, 'a');
    rewrite_in_place(local, 0, std::string(size / 2, 'b'), manual_second(1));
    step();  // the second of the writes
    rewrite_in_place(local, size / 2, std::string(size / 2, 'b'), manual_second(0));
    run_for(3);
    const std::vector<std::string> sent = uploads_after(since);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), half), 0) << "the half rewritten file was sent";
    EXPECT_EQ(sent, std::vector<std::string>{std::string(size, 'b')});
    EXPECT_EQ(server_content("/Docs/large.txt"), std::string(size, 'b'));
}

struct CopyRaceCase {
    const char* name;
    // What the application does to the file (of `size` bytes of 'b') once
    // the monitor has looked at it and starts to copy it, stamped with the
    // clock's second; returns what the copy then reads.
    std::string (*act)(const fs::path& file, std::size_t size, fs::file_time_type at);
};

class CopyRace : public EditFixture, public ::testing::WithParamInterface<CopyRaceCase> {};

// The application changes the file between the monitor's look and its copy:
// the copy is dropped (the time or the size moved) and taken again once the
// file is still; what the copy read in between never reaches the server.
TEST_P(CopyRace, ChangeBetweenTheLookAndTheCopyIsNeverSent) {
    const CopyRaceCase& c = GetParam();
    const std::size_t size = 16 * 1024;
    const fs::path local = start_edit("/Docs/race.txt", "v1");
    step();
    const std::uint64_t since = SandboxProcess::last_seq();
    save(local, std::string(size, 'b'), 0);

    std::string read_by_the_copy;
    int copies = 0;
    services.step = [&](std::string_view name) {
        if (name == "upload:copying" && ++copies == 1)
            read_by_the_copy = c.act(local, size, manual_second(0));
    };
    step();
    ASSERT_EQ(copies, 1);
    services.step = nullptr;
    // The application finishes its save.
    save(local, std::string(size, 'c'), 0);
    run_for(3);

    const std::vector<std::string> sent = uploads_after(since);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), read_by_the_copy), 0)
        << "the copy taken while the file changed was sent";
    EXPECT_EQ(sent, std::vector<std::string>{std::string(size, 'c')});
    EXPECT_EQ(server_content("/Docs/race.txt"), std::string(size, 'c'));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CopyRace,
    ::testing::Values(CopyRaceCase{"rewritten_in_place",
                                   [](const fs::path& file, std::size_t size,
                                      fs::file_time_type at) {
                                       rewrite_in_place(file, 0, std::string(size / 2, 'c'), at);
                                       return std::string(size / 2, 'c') +
                                              std::string(size / 2, 'b');
                                   }},
                      CopyRaceCase{"truncated",
                                   [](const fs::path& file, std::size_t, fs::file_time_type at) {
                                       test::write_file(file, "");
                                       fs::last_write_time(file, at);
                                       return std::string();
                                   }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The lock is asked for long enough to outlive the wait before its renewal:
// another user can never take the file while the application holds it.
TEST_F(EditCycle, LockOutlivesTheWaitBeforeEachRenewal) {
    const fs::path local = start_edit("/Docs/held.txt", "v1");
    Holder app(local, home.path());
    rescan();
    step();
    ASSERT_EQ(walked(local)->status(), FileStatus::Locked);
    const std::uint64_t since = SandboxProcess::last_seq();
    const auto bob_locks = [] {
        return SandboxProcess::authed(
                   "POST", "/api/v1/fs/Docs/held.txt", "token-bob",
                   R"({"action": "lock", "lock_timeout": 600, "lock_token": ""})")
            .status;
    };
    for (int renewal = 1; renewal <= 2; ++renewal) {
        SCOPED_TRACE(renewal);
        // The server's time up to the tick that renews, and the lock stands.
        SandboxProcess::admin_json("POST", "/clock", json{{"advance", 540}});
        EXPECT_EQ(bob_locks(), 423);
        step(540.5);
        const auto calls = cfs_calls(since);  // the agent's renewals, bob's "lock ''"
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "lock T"), renewal);
    }
}

TEST_F(EditCycle, NineFailedUploadsGiveUpToTheDesktopAndASecondCopyIsRenamed) {
    fault({{"method", "POST"}, {"path_prefix", "/api/v1/fs-content/"}, {"status", 500}});
    for (const char* content : {"first", "second"}) {
        const fs::path local = start_edit("/Docs/a.txt", "v1");
        step();
        save(local, content);
        const double waits[] = {1, 9, 17, 33, 65, 129, 257, 513, 1025};
        for (double wait : waits) {
            ASSERT_NE(walked(local), nullptr);
            step(wait);
        }
        EXPECT_EQ(walked(local), nullptr);
        EXPECT_FALSE(fs::exists(local.parent_path()));
    }
    const fs::path folder = failed_uploads() / "alice@acme" / "Docs";
    EXPECT_EQ(test::read_file(folder / "a.txt"), "first");
    EXPECT_EQ(test::read_file(folder / "a_1.txt"), "second");
    const auto moved = notices_of(NoticeKind::MovingToDesktop);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].subtitle, "Tandril could not save a.txt");
    EXPECT_EQ(notices_of(NoticeKind::UploadFailed).size(), 18u);
}

// The server keeps refusing the uploads of a file the application still has
// open: another user holds its lock (423, and the metadata says this user
// may not lock it), or the server fails every call. Giving up then would
// take the edit folder from under the application, and its next save would
// have nowhere to go: the file stays under edit, each state the server has
// not got is copied to the Desktop, the upload is tried again at the longest
// wait, and the file is given up only once the application has closed it.
struct OpenGiveUpCase {
    const char* name;
    bool another_user_holds_the_lock;  // and lets go later; else the server keeps failing
};

class GiveUpWhileOpen : public EditFixture, public ::testing::WithParamInterface<OpenGiveUpCase> {};

TEST_P(GiveUpWhileOpen, KeepsTheFileAndCopiesTheWorkUntilTheApplicationCloses) {
    const bool theirs = GetParam().another_user_holds_the_lock;
    std::uint32_t token = 0;
    const fs::path local = start_edit("/Docs/kept.txt", "v1", &token);
    if (theirs)
        SandboxProcess::authed("POST", "/api/v1/fs/Docs/kept.txt", "token-bob",
                               R"({"action": "lock", "lock_timeout": 600, "lock_token": ""})");
    auto app = std::make_unique<Holder>(local, home.path());
    rescan();
    step();
    if (theirs) {
        step();
        step();  // three refusals: counted as locked, locking stays off
    } else {
        fault({{"method", "POST"}, {"path_prefix", "/api/v1/"}, {"status", 500}});
    }
    ASSERT_EQ(walked(local)->status(), FileStatus::Locked);
    save(local, "v2", 2);
    // The first attempt once the clock has left the save's second.
    for (double wait : {3, 9, 17, 33, 65, 129, 257, 513, 1025}) {
        ASSERT_NE(walked(local), nullptr);
        step(wait);
    }
    const fs::path desktop = failed_uploads() / "alice@acme" / "Docs";
    ASSERT_NE(walked(local), nullptr) << "given up under the open application";
    EXPECT_EQ(walked(local)->push_retry().attempt(), 9);
    EXPECT_TRUE(db.get_file(local.string(), user_id));
    EXPECT_EQ(walked(local)->status(), FileStatus::Locked);
    EXPECT_EQ(test::read_file(local), "v2") << "copied, not moved";
    EXPECT_EQ(test::read_file(desktop / "kept.txt"), "v2");
    ASSERT_EQ(notices_of(NoticeKind::MovingToDesktop).size(), 1u);
    EXPECT_EQ(notices_of(NoticeKind::MovingToDesktop)[0].subtitle,
              "Tandril could not save kept.txt");
    EXPECT_EQ(walked(local)->push_retry().sleep(), 1800);

    // Refused again with nothing new: no second copy.
    step(1801);
    ASSERT_NE(walked(local), nullptr);
    EXPECT_EQ(walked(local)->push_retry().attempt(), 10);
    EXPECT_FALSE(fs::exists(desktop / "kept_1.txt"));
    EXPECT_EQ(notices_of(NoticeKind::MovingToDesktop).size(), 1u);

    // The application saves again: its save still reaches a file under edit.
    save(local, "v3", 4);
    if (theirs) {
        SandboxProcess::admin("POST", "/locks/expire");  // the other user lets go
        step(1801);
        EXPECT_EQ(server_content("/Docs/kept.txt"), "v3");
        EXPECT_EQ(walked(local)->push_retry().attempt(), 0);
        app.reset();
        rescan();
        step();
        EXPECT_EQ(walked(local)->status(), FileStatus::UnlockedAndUploaded);
        run_for(12);
        store().get_and_clear_webui_refresh_status(token);
        step();
    } else {
        step(1801);
        ASSERT_NE(walked(local), nullptr);
        EXPECT_EQ(test::read_file(desktop / "kept_1.txt"), "v3");
        EXPECT_EQ(notices_of(NoticeKind::MovingToDesktop).size(), 2u);
        // Closed: the next refusal gives the file up. Its content is on the
        // Desktop already, so no third copy is made.
        app.reset();
        rescan();
        step(1801);
    }
    EXPECT_EQ(walked(local), nullptr);
    EXPECT_FALSE(fs::exists(local.parent_path()));
    EXPECT_FALSE(db.get_file(local.string(), user_id));
    std::vector<std::string> on_desktop;
    for (const auto& entry : fs::directory_iterator(desktop))
        on_desktop.push_back(entry.path().filename().string());
    std::sort(on_desktop.begin(), on_desktop.end());
    EXPECT_EQ(on_desktop, theirs ? std::vector<std::string>{"kept.txt"}
                                 : (std::vector<std::string>{"kept.txt", "kept_1.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Refusals, GiveUpWhileOpen,
                         ::testing::Values(OpenGiveUpCase{"lock_held_by_another_user", true},
                                           OpenGiveUpCase{"server_failing", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A task that does nothing, to see what the bus tells every task.
class IdleHandler : public TaskHandler {
  public:
    using TaskHandler::TaskHandler;
    void tick_active() override {}
};

TEST_F(EditCycle, ConnectionLossPausesEverythingAndThreeGoodPingsResume) {
    IdleHandler idle(bus);
    BackgroundTask other(bus, idle, periodic(60, 60), std::nullopt, "OTHER", clock);
    other.subscribe();
    bus.publish(channel::START);

    const fs::path local = start_edit("/Docs/away.txt", "v1");
    const fs::path second = start_edit("/Docs/later.txt", "v1");
    step();
    // A reset connection: the server is unreachable as far as the agent can tell.
    fault({{"action", "drop"}, {"reset", true}, {"path_prefix", "/"}});
    save(local, "offline 1");
    save(second, "offline 2");
    step();
    EXPECT_EQ(bus_events(), std::vector<std::string>{"pause"});
    EXPECT_TRUE(test::wait_for([&] { return other.state() == "passive"; }));
    // The watcher pings the failing file's server at once.
    const auto pings = [] {
        int n = 0;
        for (const json& line : SandboxProcess::journal())
            if (line.value("path", "") == "/downloads/test/br-client-check.txt") ++n;
        return n;
    };
    ASSERT_TRUE(test::wait_for([&] { return pings() == 1; }));
    // Time moves only once the watcher and the other task both sleep: a
    // ping is in the journal before its answer reaches the watcher, and a
    // watcher still busy with it would count its next wait from the moved
    // time.
    const auto advance = [&](double seconds) {
        ASSERT_TRUE(test::wait_for([&] { return clock.waiters() == 2; }));
        clock.advance(seconds);
    };

    monitor().tick_passive();
    EXPECT_EQ(notices_of(NoticeKind::UploadFailedOffline).size(), 2u);
    advance(10.5);
    monitor().tick_passive();
    EXPECT_EQ(notices_of(NoticeKind::UploadFailedOffline).size(), 2u)
        << "one notice per saved state";
    save(local, "offline 1b");
    advance(10.5);
    monitor().tick_passive();
    EXPECT_EQ(notices_of(NoticeKind::UploadFailedOffline).size(), 3u);

    // The watcher pinged at once and failed; the next ping is 30 s later,
    // then every 3 s while they succeed.
    SandboxProcess::admin("DELETE", "/faults");
    advance(8);  // 29 s after the failed ping, with the passive walks' 21 s
    EXPECT_FALSE(test::wait_for([&] { return pings() > 1; }, std::chrono::milliseconds(300)));
    for (int expected = 2; expected <= 4; ++expected) {
        advance(expected == 2 ? 1.5 : 3.5);
        ASSERT_TRUE(test::wait_for([&] { return pings() == expected; })) << expected;
        if (expected < 4) {
            EXPECT_EQ(bus_events(), std::vector<std::string>{"pause"});
        }
    }
    EXPECT_TRUE(test::wait_for([&] { return bus_events().size() == 2; }));
    EXPECT_EQ(bus_events(), (std::vector<std::string>{"pause", "resume"}));
    EXPECT_TRUE(test::wait_for([&] { return other.state() == "active"; }));

    step();
    EXPECT_EQ(server_content("/Docs/away.txt"), "offline 1b");
    EXPECT_EQ(server_content("/Docs/later.txt"), "offline 2");
    bus.publish(channel::STOP);
}

TEST_F(EditCycle, FileSavedUnderAnotherNameReachesTheDesktopWithinSixtyRuns) {
    const fs::path local = start_edit("/Docs/report.txt", "v1");
    Holder app(local, home.path());
    rescan();
    step();
    test::write_file(local.parent_path() / "report copy.txt", "mine");
    run_for(60);
    EXPECT_EQ(test::read_file(failed_uploads() / "alice@acme" / "Docs" / "report copy.txt"),
              "mine");
    EXPECT_TRUE(fs::exists(local)) << "the edited file itself stays";
    EXPECT_FALSE(fs::exists(local.parent_path() / "report copy.txt"));
}

TEST_F(EditCycle, RestartSettlesEveryStatusAndFinishesALockedFile) {
    struct Row {
        const char* name;
        const char* status;
        bool open;
        bool modified;
    };
    const Row table[] = {
        {"open.txt", "locked", true, false},
        {"modified.txt", "unlocked+uploaded", false, true},
        {"released.txt", "unlocked+uploaded", false, false},
        {"pending.txt", "pending_delete", false, false},
        {"locked.txt", "locked", false, false},
        {"fresh.txt", "downloaded", false, false},
    };
    std::vector<std::unique_ptr<Holder>> apps;
    std::map<std::string, fs::path> paths;
    for (const Row& r : table) {
        const std::string cfs_path = std::string("/Docs/") + r.name;
        SandboxProcess::seed(cfs_path, "v1");
        const fs::path folder = get_temp_folder() / r.name;
        fs::create_directories(folder);
        const fs::path local = folder / r.name;
        test::write_file(local, "v1");
        set_mtime(local, -100);
        storage::FileFields fields;
        fields.status = storage::status_from_text(r.status);
        db.add_file(local.string(), cfs_path, user_id, fields);
        if (r.modified) save(local, "v2 unsent", 0);
        if (r.open) apps.push_back(std::make_unique<Holder>(local, home.path()));
        paths[r.name] = local;
    }
    rescan();
    auto busy = editing::cleanup(services);
    std::sort(busy.begin(), busy.end());
    EXPECT_EQ(busy, (std::vector<std::string>{"modified.txt", "open.txt"}));
    EXPECT_FALSE(fs::exists(paths["released.txt"].parent_path()));
    EXPECT_FALSE(fs::exists(paths["pending.txt"].parent_path()));
    EXPECT_FALSE(db.get_file(paths["released.txt"].string(), user_id));
    for (const char* kept : {"open.txt", "modified.txt", "locked.txt", "fresh.txt"})
        EXPECT_TRUE(db.get_file(paths[kept].string(), user_id)) << kept;

    // The monitor finishes the file left "locked" and now closed.
    const std::uint64_t since = SandboxProcess::last_seq();
    step();
    EXPECT_EQ(walked(paths["locked.txt"])->status(), FileStatus::Unlocked);
    run_for(12);
    store().get_and_clear_webui_refresh_status(walked(paths["locked.txt"])->local_file_token());
    step();
    EXPECT_EQ(walked(paths["locked.txt"]), nullptr);
    // The open file's lock renewed (its token was not kept), the unsent save
    // sent, the closed file unlocked; the walk's order is not fixed.
    auto calls = cfs_calls(since);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"lock ''", "unlock ''", "upload"}));
    EXPECT_EQ(server_content("/Docs/modified.txt"), "v2 unsent");
}

}  // namespace
}  // namespace tandril::sandbox_test
