// ctest-labels: threaded
// Threads that use the keystore for the first time at once must agree on one
// master key: a second key would orphan every token stored under the first.

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "memory_credential_store.h"
#include "memory_token_rows.h"
#include "storage/keystore.h"
#include "test_support.h"

namespace tandril::storage {
namespace {

// Each thread stores under its own device, so the master key is the only thing they compete for.
TEST(KeystoreThreads, ConcurrentFirstUseCreatesOneMasterKey) {
    constexpr int kThreads = 8;
    // A deadlock would otherwise hang the run without a message.
    test::Watchdog watchdog(std::chrono::seconds(60), "concurrent keystore use");
    // The race exists only at first use, so each round starts with an empty store; twenty rounds
    // give a rare overlap more chances to appear.
    for (int round = 0; round < 20; ++round) {
        MemoryCredentialStore store;
        MemoryTokenRows rows;
        for (int i = 0; i < kThreads; ++i) {
            rows.add({"device-" + std::to_string(i), "alice", "https://acme.localhost", ""});
        }
        Keystore keystore(store, rows, "tandril.localhost");
        // Holds each thread until all eight have arrived, or the early ones could finish before
        // the last was created.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is copied because the loop goes on changing it; the rest is shared by
            // reference and outlives the threads through the joins below.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                const std::string device = "device-" + std::to_string(i);
                keystore.set_access_token(device, "token-" + std::to_string(i));
                (void)keystore.get_access_token(device);
            });
        }
        for (auto& t : threads) t.join();

        // Eight tokens but one write: a second would mean that two threads each made a key.
        ASSERT_EQ(store.writes(), 1) << "round " << round;
        Keystore restarted(store, rows, "tandril.localhost");  // nothing cached
        // Reads through the stored key alone, so a token encrypted under a lost key would fail
        // here even if its own thread had read it back.
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_EQ(restarted.get_access_token("device-" + std::to_string(i)),
                      "token-" + std::to_string(i));
        }
    }
}

TEST(KeystoreThreads, ReadersAndWritersSeeWholeTokens) {
    test::Watchdog watchdog(std::chrono::seconds(60), "keystore readers and writers");
    MemoryCredentialStore store;
    MemoryTokenRows rows;
    rows.add({"device", "alice", "https://acme.localhost", ""});
    Keystore keystore(store, rows, "tandril.localhost");
    // Stored before the threads start, so that a reader never meets a device without a token.
    keystore.set_access_token("device", "token-0");
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                // The writers use separate ranges, 0 to 199 and 1000 to 1199.
                keystore.set_access_token("device", "token-" + std::to_string(w * 1000 + i));
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test. Which token a reader gets depends on timing; a mixed or broken one
                // would throw or lack the prefix.
                EXPECT_EQ(keystore.get_access_token("device").rfind("token-", 0), 0u);
            }
        });
    }
    for (auto& t : threads) t.join();
    // The last store wins and no stale text stays cached.
    EXPECT_EQ(keystore.get_access_token("device"),
              Keystore(store, rows, "tandril.localhost").get_access_token("device"));
}

}  // namespace
}  // namespace tandril::storage
