// The two periodic account jobs against the sandbox file server, with a
// real database, keystore and file server object cache: the settings job
// sets the reporter's sample rate to the lowest rate any account asks for,
// keeps it when nobody answers, and stops at a malformed 200; the tracking
// job posts every account's device record, and an account's failure is
// reported inside that account's scope.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cfs.h"
#include "cloud/http_client/transport_settings.h"
#include "core/config/config.h"
#include "core/config/folders.h"
#include "core/log/log.h"
#include "core/os/clock.h"
#include "diagnostics/device_tracking.h"
#include "diagnostics/sentry_service.h"
#include "diagnostics/server_settings.h"
#include "engine/bus.h"
#include "memory_credential_store.h"
#include "sandbox_harness.h"
#include "scoped_env.h"
#include "storage/db.h"
#include "storage/db_token_rows.h"
#include "storage/keystore.h"

namespace tandril::sandbox_test {
namespace {

// Runs the settings job and the tracking job by calling their ticks directly and compares the
// reporter's sample rate, the sandbox's request journal and the queued error reports. The fixture
// wires database, keystore, object cache and log destination together, and both jobs reach the
// server through its brolda callback. Tests plant faults per host, note the last journal number,
// run a tick, then read the journal from that number on. Accounts are added by the tests
// themselves, so one of them can run with none.
constexpr const char* kAliceDevice = "6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b";
constexpr const char* kBobDevice = "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a";

std::string acme() {
    return SandboxProcess::url("");
}
std::string beta() {
    return SandboxProcess::url("", "beta.localhost");
}

// Members are built in declaration order, and several hold references or callbacks to earlier
// ones, so the order of the fields matters. The constructor body then starts logging before it
// creates the database and registers the log destination last.
class AccountJobs : public ::testing::Test {
  protected:
    AccountJobs() {
        log::Options log_options;
        log_options.redirect_stderr = false;
        log::init(log::DEBUG_LEVEL, get_log_folder(), log_options);
        db.create();

        diagnostics::SentryOptions options;
        options.environment = "qa";  // every report kept: the scope test reads one
        // The reporter's server is the sandbox too, so it needs the transport settings that trust
        // the development CA.
        options.dsn =
            "https://0123456789abcdef0123456789abcdef@" + SandboxProcess::authority() + "/1";
        options.http = settings.transport;
        sentry = std::make_unique<diagnostics::SentryService>(bus, options, clock);
        // The callback dereferences sentry through this, so it is registered after sentry exists.
        destination =
            log::add_error_destination([this](const log::Record& record) { sentry->emit(record); });
    }
    // The destination goes first: its callback uses sentry, which is destroyed with the members
    // after this body ends.
    ~AccountJobs() override {
        log::remove_error_destination(destination);
        log::shutdown();
    }

    // Alice lives on the default host and Bob on beta.localhost, so a fault rule can hit one
    // account alone. The malformed answer test relies on Alice being asked first. Tokens are filed
    // under the device id, the key the cache's callback looks them up with.
    void add_accounts() {
        db.add_cfs_user("alice", acme(), kAliceDevice);
        keystore.set_access_token(kAliceDevice, "token-alice");
        db.add_cfs_user("bob", beta(), kBobDevice);
        keystore.set_access_token(kBobDevice, "token-bob");
    }

    // The settings answer of one host: a JSON text, or a bare status.
    static void settings_answer(const std::string& host, int status, const std::string& body = "") {
        // A count of 1 makes the rule good for one request. A rule whose host is not asked stays
        // planted, which is why the malformed cases clear the faults.
        json rule = {{"host", host}, {"path", "/v5/settings"}, {"status", status}, {"count", 1}};
        if (!body.empty()) rule["body"] = body;
        SandboxProcess::admin_json("POST", "/faults", rule);
    }

    // Gives the settings requests after the given journal number, in journal order, so that calls
    // from earlier cases are not counted.
    std::vector<json> settings_calls(std::uint64_t since) {
        std::vector<json> calls;
        for (const json& line : SandboxProcess::journal(since))
            if (line["path"] == "/v5/settings") calls.push_back(line);
        return calls;
    }

    // Static because it initialises the settings member while the fixture is still being built.
    static cloud::CfsSettings trusting_devkit() {
        cloud::CfsSettings out;
        out.transport.ca_bundle = test::devkit("ca.pem").string();
        return out;
    }

    SandboxProcess sandbox;
    test::TempDir home;
    // HOME points into the temporary directory before get_db_path() is evaluated for db, and it
    // must stay declared above db.
    test::ScopedEnv home_env{"HOME", home.path().string()};
    storage::Database db{get_db_path(), "2.4.8"};
    storage::MemoryCredentialStore store;
    storage::DbTokenRows rows{db};
    storage::Keystore keystore{store, rows, "tandril.localhost"};
    cloud::CfsSettings settings = trusting_devkit();
    // The token is fetched through the keystore when the cache asks for it, so accounts added
    // after construction are found.
    cloud::BroldaCache cache{
        db, [this](const std::string& id) { return keystore.get_access_token(id); }, settings};
    diagnostics::BroldaSource brolda = [this](const std::string& user, const std::string& url) {
        return cache.get_brolda_obj(user, url);
    };
    Bus bus;
    ManualClock clock;
    std::unique_ptr<diagnostics::SentryService> sentry;
    log::DestinationId destination = 0;
};

TEST_F(AccountJobs, SettingsSetTheLowestRateOfTheAccounts) {
    // The reporter's rate is pinned in "qa"; these cases need it free to move.
    diagnostics::SentryOptions options;
    // This reporter is separate from the fixture's sentry, which stays the one connected to the
    // log.
    options.environment = "prod";
    options.dsn = "https://k@127.0.0.1:9/1";
    diagnostics::SentryService prod(bus, options, clock);
    diagnostics::ServerSettings job(bus, db, brolda, prod);
    add_accounts();

    struct Answer {
        int status;
        std::string body;
    };
    struct Case {
        const char* name;
        Answer acme;
        Answer beta;
        double expected;
    };
    // The percent sign is a placeholder that with() replaces by the value as written, so a caller
    // can pass a number or, with its own quotes, a JSON string.
    const std::string rate = R"({"settings": {"sentrySampleRate": %}})";
    auto with = [&rate](const std::string& value) {
        std::string out = rate;
        out.replace(out.find('%'), 1, value);
        return out;
    };
    // The first two rows swap the rates to show that the account order does not matter. A 3.0 ends
    // as 1.0, the upper limit. A missing or text rate is passed over: counting "0.2" would give
    // 0.2 instead of 0.3. With no usable answer the starting 0.7 remains.
    const std::vector<Case> cases = {
        {"0.25 and 0.5", {200, with("0.25")}, {200, with("0.5")}, 0.25},
        {"0.5 and 0.25", {200, with("0.5")}, {200, with("0.25")}, 0.25},
        {"3.0 and no answer", {200, with("3.0")}, {503, ""}, 1.0},
        {"missing next to 0.1", {200, R"({"settings": {"other": true}})"}, {200, with("0.1")}, 0.1},
        {"text rate next to 0.3", {200, with("\"0.2\"")}, {200, with("0.3")}, 0.3},
        {"nothing answers", {503, ""}, {500, ""}, 0.7},
        {"token refused", {401, ""}, {404, ""}, 0.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No answer in the table contains 0.7, so finding it afterwards means the tick left the
        // rate alone.
        prod.update_sample_rate(0.7);
        settings_answer("acme.localhost", c.acme.status, c.acme.body);
        settings_answer("beta.localhost", c.beta.status, c.beta.body);
        const auto since = SandboxProcess::last_seq();
        job.tick_active();
        EXPECT_EQ(prod.sample_rate(), c.expected);
        // Two calls mean that a refusal by the first host does not stop the second from being
        // asked, and that neither is asked twice.
        EXPECT_EQ(settings_calls(since).size(), 2u);
    }

    // A 200 that is no settings document ends the tick: the second account
    // is not asked and the rate stays.
    for (const char* body : {"not json", R"({"other": 1})"}) {
        SCOPED_TRACE(body);
        prod.update_sample_rate(0.7);
        // The previous pass leaves beta's rule unused, because that host was never asked.
        SandboxProcess::admin("DELETE", "/faults");
        settings_answer("acme.localhost", 200, body);
        // Had Bob been asked, the rate would have dropped to 0.1, so the unchanged 0.7 confirms
        // the early stop.
        settings_answer("beta.localhost", 200, with("0.1"));
        const auto since = SandboxProcess::last_seq();
        EXPECT_ANY_THROW(job.tick_active());
        EXPECT_EQ(prod.sample_rate(), 0.7);
        const auto calls = settings_calls(since);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["host"], "acme.localhost");
    }
    // Beta's 0.1 rule is still waiting here and would otherwise decide the final rate.
    SandboxProcess::admin("DELETE", "/faults");
    // The sandbox's own answer (1.0 unless told otherwise) for both.
    job.tick_active();
    // The rate goes up from 0.7, so a tick sets the lowest answer and does not merely lower the
    // old value.
    EXPECT_EQ(prod.sample_rate(), 1.0);
}

// Both jobs run on an empty account table, and the journal must show no request from either.
TEST_F(AccountJobs, WithoutAccountsNothingIsSent) {
    diagnostics::Tracking tracking(bus, db, brolda);
    diagnostics::ServerSettings job(bus, db, brolda, *sentry);
    const auto since = SandboxProcess::last_seq();
    tracking.tick_active();
    job.tick_active();
    EXPECT_TRUE(SandboxProcess::journal(since).empty());
    EXPECT_EQ(sentry->sample_rate(), 1.0);
}

TEST_F(AccountJobs, TrackingPostsEveryAccountAndReportsFailuresInTheirScope) {
    diagnostics::Tracking tracking(bus, db, brolda);
    add_accounts();
    tracking.tick_active();
    json devices = SandboxProcess::admin_json("GET", "/devices");
    EXPECT_TRUE(devices.contains(kAliceDevice)) << devices.dump();
    EXPECT_TRUE(devices.contains(kBobDevice)) << devices.dump();

    // Alice's server drops the connection: Bob's record still goes, and the
    // client's error line becomes a report marked with Alice's account.
    SandboxProcess::admin_json("POST", "/faults",
                               {{"host", "acme.localhost"},
                                {"path", std::string("/rest/public/1.0/device/") + kAliceDevice},
                                {"action", "drop"}});
    // Taken after the first tick, so Bob's earlier post is not counted again below.
    const auto since = SandboxProcess::last_seq();
    tracking.tick_active();
    int bob_posts = 0;
    for (const json& line : SandboxProcess::journal(since)) {
        if (line["path"] == std::string("/rest/public/1.0/device/") + kBobDevice) ++bob_posts;
    }
    EXPECT_EQ(bob_posts, 1);
    std::vector<Json> reports;
    // Reports are read from the transport's queue, so the check does not depend on their delivery.
    for (const auto& item : sentry->transport().queued_items())
        reports.push_back(std::get<diagnostics::PayloadWrapper>(item).event);
    ASSERT_FALSE(reports.empty());
    bool found = false;
    for (const Json& report : reports) {
        const std::string message = report["logentry"]["message"];
        // Reports on other subjects are skipped, and found makes sure that at least one about the
        // device request was checked.
        if (message.find("/rest/public/1.0/device/") == std::string::npos) continue;
        found = true;
        EXPECT_EQ(report["user"]["username"], "alice");
        EXPECT_EQ(report["tags"]["domain"], "acme");
        EXPECT_EQ(report["tags"]["device_id"], kAliceDevice);
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tandril::sandbox_test
