// The domain check (DomainSignature) against the real sandbox, which signs
// its statements with the development kit's private key while the agent
// verifies with the public half it was built with. Statements reach the
// agent the real way: fetched over HTTPS (trusting the development CA),
// verified, cached in a real database file and answered from there. Rows
// the server cannot produce (a subject signed in another byte form, another
// key revision) are signed here with the kit's key and put in the cache.
//
// Time: the check's clock is a manual one standing at the real time, so a
// caller's 10-second wait passes when the test moves it, and subjects that
// expire just inside or outside the 10-second margin are exact.
//
// Threads: callers on their own threads meet the worker (and answers given
// on the caller's thread meet its fetches), so the suite also runs under
// ThreadSanitizer.
// ctest-labels: threaded

#include <botan/base64.h>
#include <botan/data_src.h>
#include <botan/pk_keys.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/os/clock.h"
#include "core/text/json_text.h"
#include "engine/bus.h"
#include "log_capture.h"
#include "sandbox_harness.h"
#include "storage/db.h"
#include "trust/build_values.h"
#include "trust/domain_signature.h"
#include "trust/signature_const.h"

namespace tandril::sandbox_test {
namespace {

using trust::DomainSettings;
using trust::DomainSignature;
using trust::DomainSignatureSettings;
using Ordered = nlohmann::ordered_json;

constexpr const char* kStatementPath = "/rest/public/1.0/workgroup/signature";
constexpr const char* kUtil = "UTIL ";

// Base64 of the kit key's DER signature over `message`, as the service signs.
std::string kit_sign(const std::string& message) {
    Botan::DataSource_Memory source(test::read_file(test::devkit("signing-key.pem")));
    std::unique_ptr<Botan::Private_Key> key = Botan::PKCS8::load_key(source);
    Botan::PK_Signer signer(*key, Botan::system_rng(), "EMSA1(SHA-384)", Botan::DER_SEQUENCE);
    const auto der = signer.sign_message(reinterpret_cast<const uint8_t*>(message.data()),
                                         message.size(), Botan::system_rng());
    return Botan::base64_encode(der);
}

std::string origin_of(const std::string& host) {
    return "https://" + SandboxProcess::authority(host);
}

// A subject in the order the service writes it.
Ordered subject(int64_t expiration, const std::string& url, const std::string& access_url = "") {
    Ordered s;
    s["expiration"] = expiration;
    s["url"] = url;
    s["accessUrl"] = access_url;
    return s;
}

// Holds statement requests at their start while closed, so a test knows a
// check is running (not merely queued) and keeps it running as long as it
// needs.
class Gate {
  public:
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    // Called by the check: waits while the gate is closed.
    void pass() {
        std::unique_lock lock(mutex_);
        if (closed_) ++held_;
        changed_.wait(lock, [this] { return !closed_; });
    }
    // Opens the gate when it goes (declare it after the futures that wait
    // for held checks).
    struct Reopen {
        Gate& gate;
        ~Reopen() { gate.open(); }
    };
    int held() {
        std::lock_guard lock(mutex_);
        return held_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int held_ = 0;
};

class DomainCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        db.create();
        logs.clear();
    }

    // A fresh check with these settings (the earlier one is shut down).
    DomainSignature& make(DomainSettings domains = {}) {
        check.reset();
        DomainSignatureSettings settings;
        settings.domains = std::move(domains);
        settings.transport.ca_bundle = test::devkit("ca.pem").string();
        settings.public_key_pem = build::kSignatureKeyPem;
        settings.statement_root = [this](const std::string& host) {
            gate.pass();
            std::lock_guard lock(roots_mutex);
            roots.push_back(host);
            return "https://" + host + ":" + std::to_string(SandboxProcess::port());
        };
        check = std::make_unique<DomainSignature>(db, bus, clock, std::move(settings));
        return *check;
    }

    int64_t now() const { return static_cast<int64_t>(clock.wall()); }

    // Statement requests the sandbox saw for `host` after journal entry `since`.
    static size_t fetches(const std::string& host, uint64_t since = 0) {
        size_t n = 0;
        for (const json& line : SandboxProcess::journal(since)) {
            if (line.value("host", "") == host &&
                line.value("path", "").rfind(kStatementPath, 0) == 0) {
                ++n;
            }
        }
        return n;
    }

    static void serve_subject(const std::string& host, const Ordered& s, bool tamper = false) {
        Ordered request;
        request["host"] = host;
        request["subject"] = s;
        request["tamper"] = tamper;
        ASSERT_EQ(SandboxProcess::admin("POST", "/signature", request.dump()).status, 200);
    }

    bool logged(int level, const std::string& message) const {
        return logs.has(level, kUtil, message);
    }
    bool logged_containing(int level, const std::string& part) const {
        for (const auto& message : logs.messages(level))
            if (message.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all_logs() const {
        std::string out;
        for (const auto& r : logs.records())
            out += log::level_name(r.level) + " " + r.message + "\n";
        return out;
    }

    SandboxProcess sandbox{{"--access-host", "beta.localhost=gamma.localhost"}};
    test::TempDir dir;
    storage::Database db{dir / "brolda_edit.db", "2.4.8"};
    Bus bus;
    ManualClock clock{1000.0, static_cast<double>(std::time(nullptr))};
    test::LogCapture& logs = test::LogCapture::instance();
    std::mutex roots_mutex;
    std::vector<std::string> roots;  // hosts whose statement root was asked for
    Gate gate;
    std::unique_ptr<DomainSignature> check;
};

// What the sandbox serves for acme.localhost, and what the origin check
// then answers, logs and caches.
TEST_F(DomainCheck, FetchedStatementsAreVerifiedAndOnlyGoodOnesCached) {
    const std::string acme = origin_of("acme.localhost");
    struct Case {
        const char* name;
        std::optional<Ordered> subject;  // absent: the sandbox's own statement
        bool tamper;
        bool accepted;
        bool cached;
        int level;
        std::string message;
    };
    const int64_t t = now();
    Ordered with_extra = subject(t + 3600, "acme.localhost");
    with_extra["note"] = "caf\u00e9 a/b \xf0\x9f\x98\x80";
    Ordered missing;
    missing["expiration"] = t + 3600;
    missing["url"] = "acme.localhost";
    const std::vector<Case> cases = {
        {"the sandbox's statement", std::nullopt, false, true, true, log::INFO_LEVEL,
         "Accepting " + acme + " as a legitimate Brolda domain"},
        {"more members, non-ASCII and a slash", with_extra, false, true, true, log::INFO_LEVEL,
         "Accepting " + acme + " as a legitimate Brolda domain"},
        {"expires exactly 10 s ahead", subject(t + 10, "acme.localhost"), false, true, true,
         log::INFO_LEVEL, "Accepting " + acme + " as a legitimate Brolda domain"},
        {"expires 9 s ahead", subject(t + 9, "acme.localhost"), false, false, false,
         log::INFO_LEVEL, "Domain signature is expired"},
        {"both host names empty", subject(t + 3600, ""), false, false, false, log::WARNING_LEVEL,
         "Domain signature is empty"},
        {"accessUrl missing", missing, false, false, false, log::WARNING_LEVEL,
         "Domain signature is missing at least one of mandatory fields"},
        {"changed after signing", subject(t + 3600, "acme.localhost"), true, false, false,
         log::WARNING_LEVEL,
         "Domain signature is invalid for '" + compact_json(subject(t + 3601, "acme.localhost")) +
             "' subject"},
        // Signed and valid, so kept; but it names another host.
        {"names another host", subject(t + 3600, "beta.localhost"), false, false, true,
         log::INFO_LEVEL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.delete_domain(acme);
        ASSERT_EQ(SandboxProcess::admin("DELETE", "/signature").status, 200);
        if (c.subject) serve_subject("acme.localhost", *c.subject, c.tamper);
        logs.clear();
        DomainSignature& signature = make();

        EXPECT_EQ(signature.is_trusted_origin(acme), c.accepted) << all_logs();
        if (!c.message.empty()) {
            EXPECT_TRUE(logged(c.level, c.message)) << all_logs();
        }
        const bool rejected =
            logged(log::ERROR_LEVEL, "Rejecting untrusted domain: 'acme.localhost'");
        EXPECT_EQ(rejected, !c.cached) << all_logs();
        const auto row = db.get_domain(acme);
        ASSERT_EQ(row.has_value(), c.cached);
        if (row) {
            EXPECT_EQ(row->revision, 1);
            EXPECT_EQ(row->origin, acme);
            // The subject as received, written in the ", " / ": " form.
            EXPECT_EQ(row->subject, python_json(Ordered::parse(row->subject)));
            EXPECT_NE(row->subject.find(", "), std::string::npos);
        }
    }
    // The origin's port is dropped: the statement comes from the host.
    std::lock_guard lock(roots_mutex);
    for (const auto& host : roots) EXPECT_EQ(host, "acme.localhost");
}

TEST_F(DomainCheck, OriginsWithoutAStatementAreRejected) {
    DomainSignature& signature = make();
    const std::string evil = origin_of("evil.localhost");
    EXPECT_FALSE(signature.is_trusted_origin(evil));
    EXPECT_TRUE(logged(log::WARNING_LEVEL, "Invalid domain signature response")) << all_logs();
    EXPECT_TRUE(logged(log::ERROR_LEVEL, "Rejecting untrusted domain: 'evil.localhost'"));
    EXPECT_FALSE(db.get_domain(evil));

    // A server that answers with something that is not a statement.
    SandboxProcess::admin_json(
        "POST", "/faults",
        {{"action", "status"}, {"status", 200}, {"body", "{\"subject\": {}}"}, {"count", 1}});
    logs.clear();
    EXPECT_FALSE(signature.is_trusted_origin(origin_of("acme.localhost")));
    EXPECT_TRUE(logged(log::WARNING_LEVEL,
                       "Invalid domain signature value for '" + origin_of("acme.localhost") + "'"))
        << all_logs();
    // (A refused host is asked again once its pause has passed.)
    clock.advance(trust::REFUSED_HOST_PAUSE);
    SandboxProcess::admin_json(
        "POST", "/faults",
        {{"action", "status"}, {"status", 200}, {"body", "not json"}, {"count", 1}});
    logs.clear();
    EXPECT_FALSE(signature.is_trusted_origin(origin_of("acme.localhost")));
    EXPECT_EQ(logs.messages(log::WARNING_LEVEL,
                            "Cannot fetch domain signature from 'https://acme.localhost:")
                  .size(),
              1u)
        << all_logs();
    // "null" (an opaque origin) names no host: nothing to fetch.
    logs.clear();
    const uint64_t since = SandboxProcess::last_seq();
    EXPECT_FALSE(signature.is_trusted_origin("null"));
    EXPECT_TRUE(logged(log::ERROR_LEVEL, "Rejecting untrusted domain: None")) << all_logs();
    EXPECT_EQ(fetches("acme.localhost", since), 0u);
}

// Rows in the cache whose signature was made over other bytes than the
// compact form of the stored subject, or under another key revision.
TEST_F(DomainCheck, CachedRowsThatNoLongerVerifyAreDeleted) {
    const std::string acme = origin_of("acme.localhost");
    const int64_t t = now();
    const Ordered good = subject(t + 3600, "acme.localhost");
    Ordered reordered;
    reordered["url"] = "acme.localhost";
    reordered["expiration"] = t + 3600;
    reordered["accessUrl"] = "";
    struct Case {
        const char* name;
        int64_t revision;
        std::string signed_text;  // what the signature covers
        std::string stored;       // the row's subject text
        bool accepted;
        int level;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"signed compact, stored spaced", 1, compact_json(good), python_json(good), true,
         log::INFO_LEVEL, ""},
        {"members re-ordered", 1, compact_json(good), python_json(reordered), false,
         log::WARNING_LEVEL,
         "Domain signature is invalid for '" + compact_json(reordered) + "' subject"},
        {"signed with blanks", 1, python_json(good), python_json(good), false, log::WARNING_LEVEL,
         "Domain signature is invalid for '" + compact_json(good) + "' subject"},
        {"another key revision", 2, compact_json(good), python_json(good), false, log::ERROR_LEVEL,
         "Rejecting untrusted domain: 'acme.localhost'"},
        {"subject is not JSON", 1, compact_json(good), "{\"expiration\": ", false, log::ERROR_LEVEL,
         "Rejecting untrusted domain: 'acme.localhost'"},
        {"expired", 1, compact_json(subject(t + 5, "acme.localhost")),
         python_json(subject(t + 5, "acme.localhost")), false, log::INFO_LEVEL,
         "Domain signature is expired"},
    };
    DomainSignature& signature = make();
    const uint64_t since = SandboxProcess::last_seq();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.add_domain(c.revision, kit_sign(c.signed_text), c.stored, acme);
        logs.clear();
        // The edit body's question never fetches: only the cache answers.
        EXPECT_EQ(signature.is_statement_host(acme, "https://acme.localhost/x"), c.accepted)
            << all_logs();
        if (!c.message.empty()) {
            EXPECT_TRUE(logged(c.level, c.message)) << all_logs();
        }
        EXPECT_EQ(db.get_domain(acme).has_value(), c.accepted);
    }
    EXPECT_EQ(fetches("acme.localhost", since), 0u);

    // A stale row with fetching allowed: fetched again and replaced.
    const Ordered old = subject(t + 5, "acme.localhost");
    db.add_domain(2, kit_sign(compact_json(old)), python_json(old), acme);
    EXPECT_TRUE(signature.is_trusted_origin(acme)) << all_logs();
    const auto row = db.get_domain(acme);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->revision, 1);
    EXPECT_NE(row->subject, python_json(old));
    EXPECT_GT(Ordered::parse(row->subject)["expiration"].get<int64_t>(), t + 86400);
    EXPECT_EQ(fetches("acme.localhost", since), 1u);
}

// A signature that verified once is remembered together with the subject it
// covers: the same signature under another subject (a row written by someone
// who copied a good one) still has to verify, and does not.
TEST_F(DomainCheck, RememberedSignatureVouchesOnlyForItsOwnSubject) {
    const std::string acme = origin_of("acme.localhost");
    const std::string evil = origin_of("evil.localhost");
    const int64_t t = now();
    const Ordered good = subject(t + 3600, "acme.localhost");
    const std::string signature = kit_sign(compact_json(good));
    DomainSignature& domains = make();
    db.add_domain(1, signature, python_json(good), acme);
    ASSERT_TRUE(domains.is_statement_host(acme, "https://acme.localhost/x")) << all_logs();
    ASSERT_TRUE(domains.is_statement_host(acme, "https://acme.localhost/x")) << "remembered";

    struct Forgery {
        const char* name;
        std::string origin;
        Ordered subject;
        std::string cfs_url;
    };
    const Forgery forgeries[] = {
        {"another host", evil, subject(t + 3600, "evil.localhost"), "https://evil.localhost/x"},
        {"a later expiry", acme, subject(t + 10 * 365 * 86400LL, "acme.localhost"),
         "https://acme.localhost/x"},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.name);
        logs.clear();
        db.add_domain(1, signature, python_json(f.subject), f.origin);
        EXPECT_FALSE(domains.is_statement_host(f.origin, f.cfs_url)) << all_logs();
        EXPECT_TRUE(logged(log::WARNING_LEVEL, "Domain signature is invalid for '" +
                                                   compact_json(f.subject) + "' subject"))
            << all_logs();
        EXPECT_FALSE(db.get_domain(f.origin)) << "the forged row is deleted";
    }
}

TEST_F(DomainCheck, RowIsServedFromTheCacheUntilItExpiresThenDeletedWhenRefetchFails) {
    const std::string acme = origin_of("acme.localhost");
    serve_subject("acme.localhost", subject(now() + 600, "acme.localhost"));
    DomainSignature& signature = make();
    const uint64_t first = SandboxProcess::last_seq();
    ASSERT_TRUE(signature.is_trusted_origin(acme)) << all_logs();

    // The request on the wire: revision 1, our headers, no authorisation.
    const std::vector<json> lines = SandboxProcess::journal(first);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["method"], "GET");
    EXPECT_EQ(lines[0]["target"], std::string(kStatementPath) + "?revision=1");
    std::map<std::string, std::string> headers;
    for (const auto& pair : lines[0]["headers"]) headers[pair[0]] = pair[1];
    EXPECT_EQ(headers["Accept"], "application/json");
    EXPECT_EQ(headers["Connection"], "Close");
    EXPECT_EQ(headers["User-Agent"].rfind("Brolda/", 0), 0u) << headers["User-Agent"];
    EXPECT_TRUE(test::is_uuid4(headers["X-Brolda-Request-Id"]));
    EXPECT_EQ(headers.count("Authorization"), 0u);

    const uint64_t since = SandboxProcess::last_seq();
    EXPECT_TRUE(signature.is_trusted_origin(acme));
    EXPECT_TRUE(signature.is_statement_host(acme, "https://acme.localhost"));
    EXPECT_EQ(fetches("acme.localhost", since), 0u);

    // 595 s later the row has less than the 10-s margin left.
    clock.advance(595);
    SandboxProcess::admin_json("POST", "/faults", {{"action", "status"}, {"status", 503}});
    logs.clear();
    EXPECT_FALSE(signature.is_trusted_origin(acme));
    EXPECT_TRUE(logged(log::INFO_LEVEL, "Domain signature is expired")) << all_logs();
    EXPECT_FALSE(db.get_domain(acme));
    EXPECT_EQ(fetches("acme.localhost", since), 1u);
}

// The beta statement: url beta.localhost, accessUrl gamma.localhost. After
// the page's origin check, which side of it an edit's "cfs_url" may name.
TEST_F(DomainCheck, CauSettingDecidesWhichSideOfTheStatementAUrlMayName) {
    const std::string beta = origin_of("beta.localhost");
    struct Case {
        bool cau_check;
        const char* name;
        std::optional<bool> cau;
        bool accepted;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {false, "https://gamma.localhost/", false, true, nullptr},
        {false, "https://beta.localhost:8443/", true, true, nullptr},
        {true, "https://gamma.localhost/", false, false, "Domain signature CAU is forbidden"},
        {true, "https://beta.localhost/", true, false, "Domain signature CAU is required"},
        {true, "https://beta.localhost/", false, true, nullptr},
        {true, "https://Gamma.Localhost/", true, true, nullptr},
        {true, "https://gamma.localhost/", std::nullopt, true, nullptr},
        {true, "https://acme.localhost/", false, false, nullptr},
        {true, "gamma.localhost", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.cau_check ? " cau check on" : " cau check off"));
        DomainSignature& signature = make(DomainSettings{c.cau_check, std::nullopt});
        ASSERT_TRUE(signature.is_trusted_origin(beta)) << all_logs();
        logs.clear();
        const uint64_t since = SandboxProcess::last_seq();
        EXPECT_EQ(signature.validate(beta, c.name, c.cau, false), c.accepted) << all_logs();
        if (c.warning) {
            EXPECT_TRUE(logged(log::WARNING_LEVEL, c.warning)) << all_logs();
        }
        EXPECT_EQ(logs.count_at(log::WARNING_LEVEL), c.warning ? 1u : 0u) << all_logs();
        // A valid row that names other hosts answers at once: no fetch, no row lost.
        EXPECT_EQ(fetches("beta.localhost", since), 0u);
        EXPECT_TRUE(db.get_domain(beta));
    }
}

TEST_F(DomainCheck, AllowedListFromTheConfigurationLimitsHostNames) {
    const std::string acme = origin_of("acme.localhost");
    struct Case {
        const char* config;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"domains = beta.localhost, acme.localhost\n", true},
        {"domains = beta.localhost\n", false},
        {"domains = acme.localhost.evil\n", false},
        {"domains =\n", false},  // present but empty: one empty entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        auto parsed = parse_local_config(c.config, "config.txt");
        ASSERT_TRUE(std::holds_alternative<LocalConfig>(parsed));
        DomainSignature& signature = make(trust::domain_settings(std::get<LocalConfig>(parsed)));
        logs.clear();
        EXPECT_EQ(signature.is_trusted_origin(acme), c.accepted) << all_logs();
        EXPECT_EQ(logged(log::WARNING_LEVEL, "Domain signature name is not on allowed list"),
                  !c.accepted)
            << all_logs();
    }
}

// A check that outlives its caller's wait: the caller gets false at once,
// a check still queued behind it is cancelled, and the running one finishes
// against a slow origin and fills the cache for the next request.
TEST_F(DomainCheck, CheckLongerThanTheWaitAnswersFalseAndStillFillsTheCache) {
    const std::string acme = origin_of("acme.localhost");
    const std::string beta = origin_of("beta.localhost");
    DomainSignature& signature = make();
    SandboxProcess::admin_json("POST", "/faults",
                               {{"action", "delay"},
                                {"delay_ms", 1500},
                                {"host", "acme.localhost"},
                                {"path_prefix", kStatementPath},
                                {"count", 1}});
    const uint64_t since = SandboxProcess::last_seq();
    // The gate holds the acme check at the start of its request, so it is
    // surely running while the callers wait, whatever the machine's speed.
    std::future<bool> first, second;
    gate.close();
    const Gate::Reopen reopen{gate};  // also when an assertion ends the test early
    first = std::async(std::launch::async, [&] { return signature.is_trusted_origin(acme); });
    ASSERT_TRUE(test::wait_for([&] { return gate.held() == 1 && clock.waiters() == 1; }));
    second = std::async(std::launch::async, [&] { return signature.is_trusted_origin(beta); });
    ASSERT_TRUE(test::wait_for([&] { return clock.waiters() == 2; }));
    clock.advance(10);
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    gate.open();
    EXPECT_EQ(logs.messages(log::ERROR_LEVEL, "Domain validation error: ").size(), 2u)
        << all_logs();
    ASSERT_TRUE(
        test::wait_for([&] { return db.get_domain(acme).has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fetches("acme.localhost", since), 1u);

    // Answered from the cache.
    EXPECT_TRUE(signature.is_trusted_origin(acme)) << all_logs();
    EXPECT_EQ(fetches("acme.localhost", since), 1u);
    // A check that must fetch runs on the worker after anything queued
    // before it: once it answers, the beta check would have run had it not
    // been cancelled before it started.
    EXPECT_FALSE(signature.is_trusted_origin(origin_of("evil.localhost")));
    EXPECT_EQ(fetches("beta.localhost", since), 0u);
}

// The answer of `check` as soon as it has one without the manual clock
// moving; when it waits on the clock instead (queued behind another check),
// the caller's whole wait is let pass and its answer (false) comes back.
bool answer_without_waiting(ManualClock& clock, int waiting_before,
                            const std::function<bool()>& check) {
    auto answer = std::async(std::launch::async, check);
    if (!test::wait_for([&] {
            return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   clock.waiters() > waiting_before;
        })) {
        ADD_FAILURE() << "the check neither answered nor waited";
    }
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) clock.advance(10);
    return answer.get();
}

// One origin's slow statement request does not hold up another origin: a
// cached, valid statement is answered without waiting behind it, a first
// fetch behind it still gets its turn within the caller's wait (the slow
// request ends at its deadline), and the slow host is not asked again for a
// while.
TEST_F(DomainCheck, ASlowOriginDoesNotHoldUpAGenuineOne) {
    const std::string acme = origin_of("acme.localhost");
    const std::string beta = origin_of("beta.localhost");
    DomainSignature& signature = make();
    ASSERT_TRUE(signature.is_trusted_origin(acme)) << all_logs();

    // beta's server sends its statement a byte at a time and never
    // finishes within a caller's wait.
    SandboxProcess::admin_json("POST", "/faults",
                               {{"action", "trickle"},
                                {"interval_ms", 300},
                                {"host", "beta.localhost"},
                                {"path_prefix", kStatementPath}});
    const uint64_t since = SandboxProcess::last_seq();
    auto slow = std::async(std::launch::async, [&] { return signature.is_trusted_origin(beta); });
    ASSERT_TRUE(test::wait_for([&] { return fetches("beta.localhost", since) == 1; }));
    ASSERT_TRUE(test::wait_for([&] { return clock.waiters() == 1; }));

    EXPECT_TRUE(answer_without_waiting(clock, 1, [&] { return signature.is_trusted_origin(acme); }))
        << all_logs();
    EXPECT_TRUE(answer_without_waiting(clock, 1, [&] {
        return signature.is_statement_host(acme, "https://acme.localhost");
    })) << all_logs();
    // The slow request ends at its deadline (the caller's clock has not
    // moved), and the answer is no.
    EXPECT_FALSE(slow.get());
    EXPECT_TRUE(logged_containing(log::WARNING_LEVEL, "Cannot fetch domain signature from"))
        << all_logs();

    // Timed out a moment ago: refused at once, without another request.
    logs.clear();
    EXPECT_FALSE(
        answer_without_waiting(clock, 0, [&] { return signature.is_trusted_origin(beta); }));
    EXPECT_TRUE(logged(log::INFO_LEVEL, "Domain signature of '" + beta +
                                            "' is not fetched again yet: its last request "
                                            "timed out"))
        << all_logs();
    EXPECT_EQ(fetches("beta.localhost", since), 1u);

    // A first fetch queued behind a silent server's request: it runs once
    // that request gives up, inside its own caller's wait.
    db.delete_domain(acme);
    SandboxProcess::admin("DELETE", "/faults");
    clock.advance(trust::TIMED_OUT_HOST_PAUSE);
    SandboxProcess::admin_json("POST", "/faults",
                               {{"action", "delay"},
                                {"delay_ms", 300000},
                                {"host", "beta.localhost"},
                                {"path_prefix", kStatementPath}});
    auto silent = std::async(std::launch::async, [&] { return signature.is_trusted_origin(beta); });
    ASSERT_TRUE(test::wait_for([&] {
        std::lock_guard lock(roots_mutex);
        return std::count(roots.begin(), roots.end(), "beta.localhost") == 2;
    }));
    auto genuine =
        std::async(std::launch::async, [&] { return signature.is_trusted_origin(acme); });
    // Real time passes, the callers' clock does not: only the deadline of
    // the silent request lets the genuine check run. If it never does, the
    // caller's wait is let pass and the answer is no.
    if (!test::wait_for(
            [&] { return genuine.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(60))) {
        clock.advance(10);
    }
    EXPECT_TRUE(genuine.get()) << all_logs();
    EXPECT_FALSE(silent.get());
    ASSERT_TRUE(db.get_domain(acme));

    // Once the pause has passed, the host is asked again.
    SandboxProcess::admin("DELETE", "/faults");
    clock.advance(trust::TIMED_OUT_HOST_PAUSE);
    EXPECT_TRUE(signature.is_trusted_origin(beta)) << all_logs();
}

// A page whose check fails and that sends request after request, as a
// hostile or broken page does: its host is asked once, the checks queued
// behind that request do not ask again, a genuine page's first check
// queued behind them all is answered, and later requests are refused at
// once until the pause has passed.
TEST_F(DomainCheck, ARefusedHostIsAskedOncePerPause) {
    const std::string acme = origin_of("acme.localhost");
    struct Case {
        const char* name;
        std::string host;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"no statement", "evil.localhost", [] {}},
        {"changed after signing", "beta.localhost",
         [&] { serve_subject("beta.localhost", subject(now() + 3600, "beta.localhost"), true); }},
        {"server error", "beta.localhost",
         [] {
             SandboxProcess::admin_json(
                 "POST", "/faults",
                 {{"action", "status"}, {"status", 503}, {"host", "beta.localhost"}});
         }},
    };
    constexpr int kFlood = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxProcess::admin("DELETE", "/faults");
        ASSERT_EQ(SandboxProcess::admin("DELETE", "/signature").status, 200);
        c.prepare();
        db.delete_domain(acme);
        DomainSignature& signature = make();
        const std::string bad = origin_of(c.host);
        const uint64_t since = SandboxProcess::last_seq();
        logs.clear();

        // The first request of the bad page is held at its start, the rest
        // queue behind it, and so does a genuine page's first check.
        const int held = gate.held();
        gate.close();
        std::vector<std::future<bool>> flood;
        flood.push_back(
            std::async(std::launch::async, [&] { return signature.is_trusted_origin(bad); }));
        ASSERT_TRUE(test::wait_for([&] { return gate.held() == held + 1; }));
        for (int i = 1; i < kFlood; ++i)
            flood.push_back(
                std::async(std::launch::async, [&] { return signature.is_trusted_origin(bad); }));
        auto genuine =
            std::async(std::launch::async, [&] { return signature.is_trusted_origin(acme); });
        ASSERT_TRUE(test::wait_for([&] { return clock.waiters() == kFlood + 1; }));
        gate.open();
        for (auto& answer : flood) EXPECT_FALSE(answer.get());
        EXPECT_TRUE(genuine.get()) << all_logs();
        EXPECT_EQ(fetches(c.host, since), 1u) << all_logs();

        // Refused at once, without another request.
        EXPECT_FALSE(
            answer_without_waiting(clock, 0, [&] { return signature.is_trusted_origin(bad); }));
        EXPECT_TRUE(logged(log::INFO_LEVEL, "Domain signature of '" + bad +
                                                "' is not fetched again yet: its last "
                                                "statement was refused"))
            << all_logs();
        EXPECT_EQ(fetches(c.host, since), 1u);

        // Once the pause has passed, the host is asked again.
        clock.advance(trust::REFUSED_HOST_PAUSE);
        EXPECT_FALSE(signature.is_trusted_origin(bad));
        EXPECT_EQ(fetches(c.host, since), 2u);
    }
    SandboxProcess::admin("DELETE", "/faults");
}

// Statements are small: a body past 64 KiB (counted after decompression)
// is refused before it fills memory or the disk, even when what it inflates
// to would be a valid statement.
TEST_F(DomainCheck, AnOversizedOrInflatingStatementIsRefused) {
    const std::string acme = origin_of("acme.localhost");
    const auto served = SandboxProcess::call("GET", std::string(kStatementPath) + "?revision=1");
    ASSERT_EQ(served.status, 200);
    struct Case {
        const char* name;
        json fault;
    };
    const std::vector<Case> cases = {
        {"gzip statement padded to 64 MiB",
         {{"action", "bomb"}, {"body", served.body}, {"inflated_bytes", 64 * 1024 * 1024}}},
        {"statement body without end", {{"action", "endless"}, {"body_bytes", 16 * 1024 * 1024}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.delete_domain(acme);
        SandboxProcess::admin("DELETE", "/faults");
        json rule = c.fault;
        rule["host"] = "acme.localhost";
        rule["path_prefix"] = kStatementPath;
        SandboxProcess::admin_json("POST", "/faults", rule);
        logs.clear();
        DomainSignature& signature = make();
        EXPECT_FALSE(signature.is_trusted_origin(acme)) << all_logs();
        EXPECT_TRUE(logged_containing(log::WARNING_LEVEL,
                                      "The answer is larger than the 65536 bytes accepted"))
            << all_logs();
        EXPECT_FALSE(db.get_domain(acme));
    }
}

// An orderly exit joins the worker: a statement request that would trickle
// for minutes ends at its deadline, so the exit does not hang on it.
TEST_F(DomainCheck, ExitDoesNotWaitForATricklingOrigin) {
    // A statement long enough that sending it at this pace takes longer
    // than the whole test may run.
    Ordered padded = subject(now() + 3600, "beta.localhost");
    padded["note"] = std::string(2000, 'x');
    serve_subject("beta.localhost", padded);
    DomainSignature& signature = make();
    SandboxProcess::admin_json("POST", "/faults",
                               {{"action", "trickle"},
                                {"interval_ms", 800},
                                {"host", "beta.localhost"},
                                {"path_prefix", kStatementPath}});
    const uint64_t since = SandboxProcess::last_seq();
    auto caller = std::async(std::launch::async, [&] {
        return signature.is_trusted_origin(origin_of("beta.localhost"));
    });
    ASSERT_TRUE(test::wait_for([&] { return fetches("beta.localhost", since) == 1; }));
    ASSERT_TRUE(test::wait_for([&] { return clock.waiters() == 1; }));
    clock.advance(10);
    EXPECT_FALSE(caller.get());  // the caller has given up; the request goes on
    bus.publish(channel::EXIT);
    check.reset();  // joins the worker
    SUCCEED();
}

TEST_F(DomainCheck, ExitShutsTheWorkerDownAndCancelsQueuedChecks) {
    DomainSignature& signature = make();
    // The worker thread carries its name.
    EXPECT_TRUE(test::wait_for([] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (test::read_file(task.path() / "comm") == "DomainSignature\n") return true;
        }
        return false;
    }));

    std::future<bool> running, queued;
    gate.close();
    const Gate::Reopen reopen{gate};
    running = std::async(std::launch::async,
                         [&] { return signature.is_trusted_origin(origin_of("acme.localhost")); });
    ASSERT_TRUE(test::wait_for([&] { return gate.held() == 1 && clock.waiters() == 1; }));
    queued = std::async(std::launch::async,
                        [&] { return signature.is_trusted_origin(origin_of("beta.localhost")); });
    ASSERT_TRUE(test::wait_for([&] { return clock.waiters() == 2; }));
    bus.publish(channel::EXIT);
    gate.open();
    EXPECT_FALSE(queued.get());
    // The running check is not stopped: it still answers its caller.
    EXPECT_TRUE(running.get()) << all_logs();
    EXPECT_THROW(signature.is_trusted_origin(origin_of("acme.localhost")), trust::WorkerShutDown);
    EXPECT_FALSE(db.get_domain(origin_of("beta.localhost")));
}

}  // namespace
}  // namespace tandril::sandbox_test
