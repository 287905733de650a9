// ctest-labels: threaded
// One file server object serves the web request threads, the monitor and
// the housekeeping tasks at once. Several threads drive the same object
// through whole edit cycles (lock, download, upload, unlock) while another
// replaces its cookies and reads the client's diagnostics, against the real
// sandbox; every cycle must come out right and, under ThreadSanitizer, the
// shared parts must show no data race.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cfs.h"
#include "core/config/folders.h"
#include "core/log/log.h"
#include "memory_credential_store.h"
#include "sandbox_harness.h"
#include "scoped_env.h"
#include "storage/db.h"
#include "storage/db_token_rows.h"
#include "storage/keystore.h"

namespace tandril::sandbox_test {
namespace {

constexpr const char* kDevice = "0b8e6a52-4f0e-4c1a-9d55-2f8f0a7c3e11";

TEST(CfsThreads, ConcurrentEditCyclesOnOneObject) {
    test::Watchdog watchdog(std::chrono::minutes(4), "concurrent edit cycles");
    SandboxProcess sandbox;
    const std::string cfs_url = SandboxProcess::url("");
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    log::Options log_options;
    log_options.redirect_stderr = false;
    log::init(log::INFO_LEVEL, get_log_folder(), log_options);

    storage::Database db{get_db_path(), "2.4.8"};
    db.create();
    storage::MemoryCredentialStore store;
    storage::DbTokenRows rows{db};
    storage::Keystore keystore{store, rows, "tandril.localhost"};
    ASSERT_TRUE(db.add_cfs_user("alice", cfs_url, kDevice));
    keystore.set_access_token(kDevice, "token-alice");
    cloud::BroldaCache cache{
        db,
        [&keystore](const std::string& id) { return keystore.get_access_token(id); },
        {false, {test::devkit("ca.pem").string(), std::nullopt}}};

    constexpr int kThreads = 4;
    constexpr int kRounds = 5;
    for (int t = 0; t < kThreads; ++t) {
        SandboxProcess::seed("/threads/doc" + std::to_string(t) + ".txt", "start");
    }
    test::TempDir work;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string path = "/threads/doc" + std::to_string(t) + ".txt";
            const auto local = work.path() / ("doc" + std::to_string(t) + ".txt");
            for (int round = 0; round < kRounds; ++round) {
                auto cfs = cache.get_brolda_obj("alice", cfs_url);
                auto lock = cfs->lock_file(path);
                const std::string token = lock->status_code == 200
                                              ? lock->json().value("lock_token", std::string())
                                              : std::string();
                if (lock->status_code != 200 || token.empty()) ++failures;
                if (cfs->get_file(path, local)->status_code != 200) ++failures;
                const std::string expected = test::read_file(local) + "+" + std::to_string(round);
                test::write_file(local, expected);
                if (cfs->post_file(path, local)->status_code != 200) ++failures;
                if (cfs->unlock_file(path, token)->status_code != 200) ++failures;
            }
        });
    }
    // Cookies are replaced while requests are built, as the edit handler does
    // when the page hands over fresh ones.
    std::thread housekeeping([&] {
        int n = 0;
        while (!done) {
            auto cfs = cache.get_brolda_obj("alice", cfs_url);
            cfs->set_cookies("{\"sid\": \"s" + std::to_string(n++) + "\"}");
            (void)cfs->http_client().last_request();
            (void)cfs->http_client().last_response();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (auto& thread : threads) thread.join();
    done = true;
    housekeeping.join();

    EXPECT_EQ(failures.load(), 0);
    // Each document went through every round exactly once, in order.
    auto cfs = cache.get_brolda_obj("alice", cfs_url);
    for (int t = 0; t < kThreads; ++t) {
        const auto local = work.path() / ("check" + std::to_string(t) + ".txt");
        ASSERT_EQ(cfs->get_file("/threads/doc" + std::to_string(t) + ".txt", local)->status_code,
                  200);
        EXPECT_EQ(test::read_file(local), "start+0+1+2+3+4");
    }
    log::shutdown();
}

}  // namespace
}  // namespace tandril::sandbox_test
