// The file under edit and its store without a server: how observations of
// the local copy change the predicates, the refresh flag the web page polls,
// and the store's merge rules for additions and removals. A real database
// file in a private HOME; a manual clock for every time rule.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cloud/cfs.h"
#include "core/config/folders.h"
#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/os/clock.h"
#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "editing/local_file_status.h"
#include "editing/lock_cache.h"
#include "scoped_env.h"
#include "storage/db.h"
#include "test_support.h"

namespace tandril::editing {
namespace {

namespace fs = std::filesystem;

// Checks the edit model from the bottom up: first the status of one local copy, then the lock
// timer, then the store and its files. A path enters the store through add_file and comes back as
// an object from get_tandril_files; the merge results are looked at after such a walk, so the
// order of token polls and walked() calls matters. Time moves only through clock.advance, and the
// age of a copy grows only when it is observed again. The store tests share a fixture that gives
// each test its own folder, database and store.
TEST(LocalFileStatus, ObservationsChangeOnlyWhatDiffersAndAgeByObservation) {
    ManualClock clock;
    LocalFileStatus status(clock, "/tmp/a/b/c/d.txt");
    EXPECT_TRUE(status.update(100, 5, false, false)) << "the first time always changes";
    EXPECT_EQ(status.size(), 5u);
    EXPECT_EQ(status.is_locked_updated(), 0) << "closed, as it was: no change";
    clock.advance(5);
    // Without a modification time the whole observation counts as missing, so the 99 is dropped
    // and the 5 from before stays.
    EXPECT_FALSE(status.update(std::nullopt, 99, false, false));
    EXPECT_EQ(status.size(), 5u) << "a size without a time was not observed";
    // Times are whole seconds: the rest of a save in the same second (a
    // truncate, then the content) shows only in the size.
    EXPECT_TRUE(status.update(100, 64, false, false)) << "a new size in the same second";
    EXPECT_EQ(status.size(), 64u);
    // The size alone changed, yet the change time moves to the moment of this observation;
    // otherwise a save finished within the same second would look quiet too early.
    EXPECT_EQ(status.mtime_updated(), status.checked());
    EXPECT_FALSE(status.is_not_changed_recently());
    clock.advance(11);
    EXPECT_FALSE(status.is_not_changed_recently()) << "not observed since: does not age";
    // An equal observation is no change but moves the checked time on: the copy is now 11 s past
    // its last change, where the call before still saw 0 s.
    EXPECT_FALSE(status.update(100, 64, false, false));
    EXPECT_TRUE(status.is_not_changed_recently());

    // An empty time and an empty open state go with the missing flag; going missing is itself a
    // change.
    EXPECT_TRUE(status.update(std::nullopt, 0, std::nullopt, true));
    // The later observations also find the file missing and must not move this moment, or the 60 s
    // would start again at each one.
    const double gone = status.checked();
    clock.advance(60);
    status.update(std::nullopt, 0, std::nullopt, true);
    EXPECT_FALSE(status.should_cleanup()) << "exactly 60 s missing";
    clock.advance(0.5);
    status.update(std::nullopt, 0, std::nullopt, true);
    EXPECT_TRUE(status.should_cleanup());
    EXPECT_EQ(status.is_deleted_updated(), gone);
    // Only the last three parts of the path are shown, and the last known time, 100, outlives the
    // observations that had none.
    EXPECT_NE(status.description().find("'b/c/d.txt' mtime: 100"), std::string::npos)
        << status.description();
}

// Each id has its own timer. An id never stamped is due at once; a stamped one becomes due only
// when more than 540 s have passed, so exactly 540 s is still too early and 540.5 s is enough.
TEST(LockCache, RenewsOnlyAfterTheRefreshInterval) {
    ManualClock clock;
    LockCache cache(clock);
    EXPECT_TRUE(cache.need_lock_refresh(7));
    cache.update_lock_refresh_timestamp(7);
    clock.advance(540);
    EXPECT_FALSE(cache.need_lock_refresh(7));
    clock.advance(0.5);
    EXPECT_TRUE(cache.need_lock_refresh(7));
    EXPECT_TRUE(cache.need_lock_refresh(8));
}

// Member order matters here: home_env must point HOME at the temporary folder before db asks
// get_db_path() for its place. The store is made last, in the constructor body, once the user
// exists and services has its callbacks.
class EditStore : public ::testing::Test {
  protected:
    EditStore() {
        db.create();
        db.set_file_facts({[](const fs::path& p) { return get_lastmtime(p); },
                           [](const fs::path& p) { return get_checksum(p); }});
        user_id = *db.add_cfs_user("alice", "https://acme.example", "dev-1");
        // No file is ever seen open and notices are swallowed, so only the store and the file's
        // own state decide the results.
        services.is_open = [](const fs::path&) { return false; };
        services.notify = [](notify_const::NoticeKind, const std::string&, const std::string&,
                             const std::string&, const desktop::NotifyData&) {};
        store_ptr = std::make_unique<TandrilFileStore>(services);
    }

    // Each name gets a folder of its own, so a.txt ends up as edit/a.txt/a.txt below the private
    // HOME.
    fs::path local(const std::string& name, const std::string& content = "v1") {
        const fs::path folder = home.path() / "edit" / name;
        fs::create_directories(folder);
        test::write_file(folder / name, content);
        return folder / name;
    }
    // More than a lookup: it asks the store for its current files each time, which lets pending
    // additions and removals show. Null means that the path is not among them.
    std::shared_ptr<TandrilFile> walked(const fs::path& path) {
        for (auto& file : store().get_tandril_files())
            if (file->local_path() == path.string()) return file;
        return nullptr;
    }

    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    // The second start value is the real wall time, because local() writes files that carry real
    // modification times and ages are taken between the two.
    ManualClock clock{
        1000.0,
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
    storage::Database db{get_db_path(), "2.4.8"};
    cloud::BroldaCache cache{db, [](const std::string&) { return std::string("t"); },
                             cloud::CfsSettings{}};
    EditServices services{clock, db, cache, EditSettings{}};
    std::int64_t user_id = 0;
    std::unique_ptr<TandrilFileStore> store_ptr;
    TandrilFileStore& store() { return *store_ptr; }
};

TEST_F(EditStore, NewTokenAnswersBeforeTheMonitorPicksTheFileUp) {
    const auto path = local("a.txt");
    const std::uint32_t token = store().add_file(path.string(), "/a.txt", user_id);
    // Polled before the first walked() call on purpose: the page may ask as soon as it has the
    // token.
    const auto entry = store().get_and_clear_webui_refresh_status(token);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (Json{{"token", token}, {"status", "downloaded"}, {"modified", false}}));
    EXPECT_FALSE(store().get_and_clear_webui_refresh_status(token + 1));
    ASSERT_NE(walked(path), nullptr);
    EXPECT_EQ(walked(path)->domain(), "acme");
}

TEST_F(EditStore, FileWithoutOwnerGetsATokenThatNeverAnswersAndLeavesNoRow) {
    const auto path = local("orphan.txt");
    const std::uint32_t token = store().add_file(path.string(), "/orphan.txt", user_id + 40);
    EXPECT_FALSE(store().get_and_clear_webui_refresh_status(token));
    EXPECT_FALSE(db.get_file(path.string(), user_id + 40));
    EXPECT_EQ(walked(path), nullptr);
}

TEST_F(EditStore, MergeKeepsTheWalkedObjectAndAppliesRemovalsBeforeAdditions) {
    const auto path = local("a.txt");
    const std::uint32_t first = store().add_file(path.string(), "/a.txt", user_id);
    const auto original = walked(path);
    // Added again while walked: the walked object stays, the new token goes.
    const std::uint32_t second = store().add_file(path.string(), "/a.txt", user_id);
    // Compares the pointers, not the contents: the object already walked must survive a repeated
    // add.
    EXPECT_EQ(walked(path), original);
    EXPECT_FALSE(store().get_and_clear_webui_refresh_status(second));
    EXPECT_TRUE(store().get_and_clear_webui_refresh_status(first));

    // Removed and added in the same interval: walked with the new object.
    store().delete_file(path.string(), user_id);
    // If the addition were applied before the removal, the removal would take the new object away
    // as well and the walk would find nothing.
    const std::uint32_t third = store().add_file(path.string(), "/a.txt", user_id);
    const auto replaced = walked(path);
    ASSERT_NE(replaced, nullptr);
    // original still owns the old object, so its address cannot be reused and different pointers
    // really mean different objects.
    EXPECT_NE(replaced, original);
    EXPECT_EQ(replaced->local_file_token(), third);
    EXPECT_FALSE(store().get_and_clear_webui_refresh_status(first));
}

TEST_F(EditStore, RefreshFlagIsTakenOnceAndSilenceReleasesItAfterHalfAnHour) {
    const auto path = local("a.txt");
    // A row as the last run left it, with the flag that run raised.
    const auto with_flag = [&](storage::RefreshFlag flag) {
        // Writes the flag into the row and builds a new object from it, so each case starts from
        // stored state and not from what an earlier object remembered.
        db.update_file(path.string(), "/a.txt", user_id, {.refresh = flag});
        return TandrilFile::build(services, *db.get_file(path.string(), user_id));
    };
    db.add_file(path.string(), "/a.txt", user_id);
    auto file = with_flag(storage::RefreshFlag::NotRequired);
    EXPECT_FALSE(file->get_and_clear_fs_refresh());
    EXPECT_EQ(file->fs_refresh(), storage::RefreshFlag::None) << "not_required is cleared too";

    file = with_flag(storage::RefreshFlag::Required);
    EXPECT_TRUE(file->get_and_clear_fs_refresh());
    EXPECT_FALSE(file->get_and_clear_fs_refresh());

    file = with_flag(storage::RefreshFlag::Required);
    clock.advance(1800);
    EXPECT_FALSE(file->is_refreshed_in_fs()) << "exactly 1800 s of silence";
    clock.advance(0.5);
    // Asking has an effect: once the silence is longer than 1800 s the call also clears the flag,
    // as the next line shows.
    EXPECT_TRUE(file->is_refreshed_in_fs());
    EXPECT_EQ(file->fs_refresh(), storage::RefreshFlag::None);
}

TEST_F(EditStore, NeverObservedFileIsNeitherOpenModifiedNorVeryOld) {
    const auto path = local("a.txt");
    store().add_file(path.string(), "/a.txt", user_id);
    auto file = walked(path);
    EXPECT_FALSE(file->is_open_for_edit());
    EXPECT_FALSE(file->is_modified());
    EXPECT_FALSE(file->is_very_old());
    // The clock moves 200 days while the file keeps its time, but age is judged only from an
    // observation, and there has been none yet.
    clock.advance(200 * 86400.0);
    EXPECT_FALSE(file->is_very_old());
    file->update_local_file_status();
    EXPECT_TRUE(file->is_very_old());
    EXPECT_FALSE(file->is_modified());
    EXPECT_FALSE(file->is_open_for_edit()) << "never seen opening";
}

}  // namespace
}  // namespace tandril::editing
