// ctest-labels: threaded
// Many threads on the one database connection: every operation holds the
// process-wide lock, so mixed calls from eight threads must neither fail nor
// lose a row.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "storage/db.h"
#include "storage/db_const.h"
#include "test_support.h"

namespace tandril::storage {
namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 12;  // every write commits (and syncs) by itself

// One thread's work: its own user, files, cookies and object, plus reads of
// everything the others write.
void hammer(Database& db, int t, std::atomic<int>& failures) {
    try {
        std::string user = "user-" + std::to_string(t);
        auto id = db.add_cfs_user(user, "https://acme.localhost", "dev-" + std::to_string(t));
        for (int r = 0; r < ROUNDS; ++r) {
            std::string path = "/tmp/" + user + "/" + std::to_string(r);
            std::uint32_t token = db.add_file(path, "/f", *id, {.mtime = r, .checksum = "c"});
            db.update_file(path, "/f", *id,
                           {.mtime = r + 1, .checksum = "d", .status = db_const::STATUS_LOCKED});
            if (!db.is_file_busy("https://acme.localhost", "/f")) ++failures;
            auto row = db.get_file(path, *id);
            if (!row || row->local_file_token != token) ++failures;
            db.set_cookies(*id, "{\"r\": " + std::to_string(r) + "}");
            db.set_object("obj-" + std::to_string(t), std::to_string(r));
            db.add_domain(r, "sig", "{}", "https://o" + std::to_string(r % 3));
            db.get_all_files();
            db.get_all_cfs_users();
            if (db.get_uuid(user, "https://acme.localhost") != "dev-" + std::to_string(t)) {
                ++failures;
            }
            if (r % 2 == 0) db.delete_file(path, *id);
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << t << ": " << e.what();
        ++failures;
    }
}

TEST(DbThreads, MixedOperationsFromEightThreads) {
    test::Watchdog watchdog(std::chrono::seconds(240), "db threads");
    test::TempDir dir;
    Database db(dir / "brolda_edit.db", "2.4.8");
    db.create();
    std::atomic<int> failures{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&db, t, &failures] { hammer(db, t, failures); });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(db.get_all_files().size(), static_cast<std::size_t>(THREADS * ROUNDS / 2));
    EXPECT_EQ(db.get_all_cfs_users().size(), static_cast<std::size_t>(THREADS));
    for (int t = 0; t < THREADS; ++t) {
        auto id = db.get_cfs_local_user_id("user-" + std::to_string(t), "https://acme.localhost");
        EXPECT_EQ(db.get_cookies(*id), "{\"r\": " + std::to_string(ROUNDS - 1) + "}");
        EXPECT_EQ(db.get_object("obj-" + std::to_string(t)), std::to_string(ROUNDS - 1));
    }
}

}  // namespace
}  // namespace tandril::storage
