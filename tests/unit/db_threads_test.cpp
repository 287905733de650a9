// ctest-labels: threaded
// Many threads on the one database connection: every operation holds the
// process-wide lock, so mixed calls from eight threads must neither fail nor
// lose a row.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/db.h"
#include "storage/db_hooks.h"
#include "storage/sqlite_handle.h"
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
                           {.mtime = r + 1, .checksum = "d", .status = FileStatus::Locked});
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

// A cookie cipher that looks, at each call, whether another thread can take
// the database lock meanwhile: a real cipher may wait on the credential store
// (D-Bus, the keychain), and every database user would wait with it.
class LockProbingCipher final : public ValueCipher {
  public:
    std::string encrypt(const std::string&, const std::string& plain) override {
        probe("encrypt");
        if (on_encrypt_) std::exchange(on_encrypt_, nullptr)();
        return "enc:" + plain;
    }
    std::string decrypt(const std::string&, const std::string& stored) override {
        probe("decrypt");
        return stored.rfind("enc:", 0) == 0 ? stored.substr(4) : stored;
    }
    // Runs once, inside the next encrypt call.
    void on_next_encrypt(std::function<void()> action) { on_encrypt_ = std::move(action); }

    std::vector<std::string> calls;
    std::vector<std::string> under_lock;

  private:
    void probe(const char* what) {
        bool taken = false;
        std::thread other([&taken] {
            if (database_lock().try_lock()) {
                taken = true;
                database_lock().unlock();
            }
        });
        other.join();
        calls.emplace_back(what);
        if (!taken) under_lock.emplace_back(what);
    }
    std::function<void()> on_encrypt_;
};

class CookieCipherLock : public ::testing::Test {
  protected:
    CookieCipherLock() : db(dir / "brolda_edit.db", "2.4.8") {
        db.create();
        db.set_value_cipher(cipher);
        id = *db.add_cfs_user("ann", "https://acme.localhost", "dev-1");
    }
    void store_plain(const std::string& cookies) {
        Connection raw(dir / "brolda_edit.db");
        Statement(raw, "INSERT OR REPLACE INTO cookies VALUES (?1, ?2)")
            .bind_all(cookies, id)
            .run();
    }

    // Before the cipher ran outside the lock, a database call from inside it
    // on another thread deadlocked.
    test::Watchdog watchdog{std::chrono::seconds(120), "cookie cipher lock"};
    test::TempDir dir;
    Database db;
    std::shared_ptr<LockProbingCipher> cipher = std::make_shared<LockProbingCipher>();
    std::int64_t id = 0;
};

TEST_F(CookieCipherLock, SetAndGetRunTheCipherOutsideTheLock) {
    db.set_cookies(id, R"({"sid": "s1"})");
    EXPECT_EQ(db.get_cookies(id), R"({"sid": "s1"})");
    EXPECT_EQ(cipher->calls, (std::vector<std::string>{"encrypt", "decrypt"}));
    EXPECT_EQ(cipher->under_lock, std::vector<std::string>{});
}

TEST_F(CookieCipherLock, PlainCookieConversionRunsTheCipherOutsideTheLock) {
    store_plain(R"({"old": "1"})");
    EXPECT_EQ(db.encrypt_plain_cookies(), 1);
    EXPECT_EQ(db.get_cookies(id), R"({"old": "1"})");
    EXPECT_EQ(cipher->calls, (std::vector<std::string>{"encrypt", "decrypt"}));
    EXPECT_EQ(cipher->under_lock, std::vector<std::string>{});
    EXPECT_EQ(db.encrypt_plain_cookies(), 0);
}

// With the lock let go during the encryption, a user's cookies may be set
// meanwhile; the conversion must not put the older value back over them.
TEST_F(CookieCipherLock, ConversionKeepsCookiesSetMeanwhile) {
    store_plain(R"({"old": "1"})");
    cipher->on_next_encrypt([this] {
        std::thread other([this] { db.set_cookies(id, R"({"new": "2"})"); });
        other.join();
    });
    EXPECT_EQ(db.encrypt_plain_cookies(), 0);
    EXPECT_EQ(db.get_cookies(id), R"({"new": "2"})");
}

}  // namespace
}  // namespace tandril::storage
