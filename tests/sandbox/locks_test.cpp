// Lock semantics: a first lock gets a token, the same holder renews with it,
// anyone else gets 423 until the lock lapses after the time its holder asked
// for; unlock releases it. Time is moved with the admin clock, not slept.

#include "sandbox_harness.h"

namespace tandril::sandbox_test {
namespace {

// Plays two users, alice and bob, against one seeded file and checks who may lock, renew, unlock
// or upload at a given moment. A lock reply carries a token, which the tests parse out and hand
// back to renew or release the lock. Time passes through advance(), which moves the sandbox's
// clock. This path is percent-encoded because it goes into a URL, while JSON bodies name the same
// file with a plain space.
const std::string kLockPath = "/api/v1/fs/Team/Budget%202024.xlsx";

// An empty token asks for a first lock and a held one renews it. Unlock bodies carry a timeout as
// well.
std::string lock_body(const std::string& token, int timeout = 660, const char* action = "lock") {
    return json({{"action", action}, {"lock_timeout", timeout}, {"lock_token", token}}).dump();
}

class Locks : public ::testing::Test {
  protected:
    void SetUp() override { SandboxProcess::seed("/Team/Budget%202024.xlsx", "numbers"); }

    // Two different tokens of the same type: user_token says who is calling, lock_token which lock
    // is meant. Swapping them still compiles.
    static HttpReply lock(const std::string& user_token, const std::string& lock_token,
                          int timeout = 660) {
        return SandboxProcess::authed("POST", kLockPath, user_token,
                                      lock_body(lock_token, timeout));
    }
    static HttpReply unlock(const std::string& user_token, const std::string& lock_token) {
        return SandboxProcess::authed("POST", kLockPath, user_token,
                                      lock_body(lock_token, 660, "unlock"));
    }
    // Asks for metadata with a POST whose body says GET. A missing field counts as false, but a
    // reply that is not a JSON object makes value() throw and fails the test.
    static bool can_lock(const std::string& user_token) {
        json meta = parse(
            SandboxProcess::authed("POST", "/rest/public/1.0/fsi", user_token,
                                   R"({"_method": "GET", "path": "/Team/Budget 2024.xlsx"})"));
        return meta.value("canUserLockFile", false);
    }
    static void advance(int seconds) {
        SandboxProcess::admin_json("POST", "/clock", {{"advance", seconds}});
    }

    SandboxProcess sandbox;
};

TEST_F(Locks, SameHolderRenewsOtherHolderGets423) {
    HttpReply first = lock("token-alice", "");
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string token = parse(first)["lock_token"];
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(parse(first)["lock_timeout"], 660);

    HttpReply renewed = lock("token-alice", token);
    EXPECT_EQ(renewed.status, 200);
    // Renewal keeps the token, so a holder can go on using the one it got first.
    EXPECT_EQ(parse(renewed)["lock_token"], token);

    HttpReply other = lock("token-bob", "");
    EXPECT_EQ(other.status, 423);
    EXPECT_EQ(parse(other)["lockedBy"], "alice");
    // A non-empty token that does not match is refused just like an empty one.
    EXPECT_EQ(lock("token-bob", "guessed-token").status, 423);
    // Without the token even the same user cannot take it again, but the
    // metadata tells them they may still edit.
    EXPECT_EQ(lock("token-alice", "").status, 423);
    EXPECT_TRUE(can_lock("token-alice"));
    EXPECT_FALSE(can_lock("token-bob"));
}

TEST_F(Locks, LockLapsesAfterTheRequestedTimeAndRenewalPushesItBack) {
    const std::string token = parse(lock("token-alice", "", 660))["lock_token"];
    advance(540);
    ASSERT_EQ(lock("token-alice", token, 660).status, 200);  // renewed at 540 s: lapses at 1200 s
    // Without the renewal the lock would have lapsed at 660 s, so the 423 at 1140 s shows that the
    // new time counts from the renewal.
    advance(600);
    EXPECT_EQ(lock("token-bob", "").status, 423);  // 1140 s: still held
    // One second past the end at 1200 s, so the test does not depend on what happens at that exact
    // instant.
    advance(61);
    HttpReply taken = lock("token-bob", "");  // 1201 s: lapsed
    ASSERT_EQ(taken.status, 200);
    EXPECT_NE(parse(taken)["lock_token"], token);
    EXPECT_EQ(lock("token-alice", token).status, 423);  // the old holder lost it
    EXPECT_FALSE(can_lock("token-alice"));
}

TEST_F(Locks, ExpireSwitchFreesLocksAtOnce) {
    // The clock is never moved in this test, so with an hour asked for, only the switch can have
    // freed the lock.
    ASSERT_EQ(lock("token-alice", "", 3600).status, 200);
    json expired =
        SandboxProcess::admin_json("POST", "/locks/expire", {{"path", "/Team/Budget 2024.xlsx"}});
    // The reply counts the locks that were ended.
    EXPECT_EQ(expired["expired"], 1);
    EXPECT_EQ(lock("token-bob", "").status, 200);
}

TEST_F(Locks, UnlockNeedsTheHeldToken) {
    const std::string token = parse(lock("token-alice", ""))["lock_token"];
    // The refused attempt must leave the lock in place, or alice's unlock on the next line would
    // not get 200.
    EXPECT_EQ(unlock("token-bob", "other").status, 423);
    EXPECT_EQ(unlock("token-alice", token).status, 200);
    // 404 means that there is no lock to release, 423 that someone else's lock is in the way.
    EXPECT_EQ(unlock("token-alice", token).status, 404);  // already gone
    EXPECT_TRUE(can_lock("token-bob"));
    EXPECT_EQ(lock("token-bob", "").status, 200);
}

TEST_F(Locks, UploadByAnotherUserIsRefusedWhileLocked) {
    ASSERT_EQ(lock("token-alice", "").status, 200);
    const std::string content = "/api/v1/fs-content/Team/Budget%202024.xlsx";
    EXPECT_EQ(SandboxProcess::authed("POST", content, "token-bob", "x").status, 423);
    // The holder's upload sends no lock token: being the user who holds the lock is enough here,
    // unlike for locking again.
    EXPECT_EQ(SandboxProcess::authed("POST", content, "token-alice", "y").status, 200);
}

struct BadLock {
    const char* name;
    const char* body;
    int status;
};

// Most entries spoil one field of an otherwise valid request, so a 400 points at that field.
constexpr std::array kBadLocks = {
    BadLock{"no action", R"({"lock_timeout": 660, "lock_token": ""})", 400},
    BadLock{"unknown action", R"({"action": "steal", "lock_timeout": 660, "lock_token": ""})", 400},
    BadLock{"no timeout", R"({"action": "lock", "lock_token": ""})", 400},
    BadLock{"zero timeout", R"({"action": "lock", "lock_timeout": 0, "lock_token": ""})", 400},
    BadLock{"timeout too long", R"({"action": "lock", "lock_timeout": 999999, "lock_token": ""})",
            400},
    BadLock{"timeout as text", R"({"action": "lock", "lock_timeout": "660", "lock_token": ""})",
            400},
    BadLock{"token not text", R"({"action": "lock", "lock_timeout": 660, "lock_token": 5})", 400},
    BadLock{"not an object", R"(["lock"])", 400},
};

TEST_F(Locks, MalformedLockRequestsAreRefused) {
    for (const auto& c : kBadLocks) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SandboxProcess::authed("POST", kLockPath, "token-alice", c.body).status,
                  c.status);
    }
    // A well-formed request for a file that was never seeded gets 404, which keeps a missing file
    // apart from a bad body.
    EXPECT_EQ(SandboxProcess::authed("POST", "/api/v1/fs/missing.txt", "token-alice", lock_body(""))
                  .status,
              404);
    // None of the refused requests may leave a lock behind.
    EXPECT_EQ(SandboxProcess::admin_json("GET", "/locks").size(), 0u);
}

}  // namespace
}  // namespace tandril::sandbox_test
