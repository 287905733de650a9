// Certificate renewal against the sandbox's certificate endpoint: what the
// request carries, a good chain stored with its checksum and times and one
// graceful restart, 304/410/5xx/other answers, chains that must never
// replace the working one (not PEM, another key, outside their dates), and
// the task's retry schedule on a manual clock.
// ctest-labels: threaded

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/files/checksum.h"
#include "core/files/raw_stat.h"
#include "core/log/log.h"
#include "core/os/clock.h"
#include "engine/background_task.h"
#include "engine/bus.h"
#include "engine/https_listener.h"
#include "engine/request_tools.h"
#include "engine/schedules.h"
#include "engine/server_supervisor.h"
#include "engine/task_signals.h"
#include "log_capture.h"
#include "sandbox_harness.h"
#include "trust/cert_renewal.h"
#include "trust/certificate_check.h"

namespace tandril::sandbox_test {
namespace {

namespace fs = std::filesystem;
// Drives the certificate check against the sandbox and observes it from outside: the bytes of
// cert.txt, the checksum in the object cache, log entries, journalled requests and the number of
// graceful restarts published on the bus. Most tests call tick_active directly and read its
// outcome from a normal return, TaskExit or TaskRetry. The last two put real parts around it,
// first a listener with a client calling it, then a background task whose worker sleeps on the
// manual clock.
constexpr const char* kCertPath = "/tandril/2.X/cert";
// Plain text that no answer of the sandbox contains, so comparing the file with it shows whether a
// tick wrote anything.
constexpr const char* kOriginal = "the certificate the listener runs with\n";

class CertRenewal : public ::testing::Test {
  protected:
    // The log capture is shared by the process, so entries from an earlier test are dropped first.
    // The subscription counts restart requests even in tests where no listener runs.
    CertRenewal() {
        test::LogCapture::instance().clear();
        test::write_file(cert_file, kOriginal);
        bus.subscribe(channel::GRACEFUL, [this] { ++graceful; });
    }

    // Builds the object under test on the fixture's bus, cache and clock, so the tests can see its
    // effects there. A path of nullopt stands for an agent without TLS. The private key is the
    // development agent's, which the served chain must match.
    trust::Certificate make(std::optional<fs::path> path) {
        http::TransportSettings transport;
        transport.ca_bundle = test::devkit("ca.pem").string();
        return trust::Certificate(bus, std::move(path), test::devkit("agent-key.pem"),
                                  SandboxProcess::authority(), transport, objects, clock);
    }
    bool logged(int level, const std::string& prefix) {
        return !test::LogCapture::instance().messages(level, prefix).empty();
    }
    // With the default of 0 the whole journal is searched, which gives totals for the test so far.
    std::vector<json> cert_calls(std::uint64_t since = 0) {
        std::vector<json> calls;
        for (const json& line : SandboxProcess::journal(since))
            if (line["path"] == kCertPath) calls.push_back(line);
        return calls;
    }
    // Returns the first header whose name matches exactly, including case. The marker for a
    // missing header keeps it distinct from one sent with an empty value.
    static std::string header(const json& line, const std::string& name) {
        for (const auto& pair : line["headers"])
            if (pair[0] == name) return pair[1];
        return "<absent>";
    }
    // Takes the rule by value and adds the certificate path, so callers give just the status or
    // action.
    static void fault(json rule) {
        rule["path"] = kCertPath;
        SandboxProcess::admin_json("POST", "/faults", rule);
    }

    SandboxProcess sandbox;
    test::TempDir home;
    // The file name doubles as the key under which the checksum is found in objects.
    fs::path cert_file = home / "cert.txt";
    trust::ProcessObjects objects;
    // A wall time inside the development chain's validity.
    ManualClock clock{1000.0, static_cast<double>(std::time(nullptr))};
    Bus bus;
    // Atomic because the scheduled test runs its ticks on a worker thread, where the restart may
    // be published.
    std::atomic<int> graceful{0};
};

TEST_F(CertRenewal, GoodChainIsStoredOnceAndRestartsTheListener) {
    auto cert = make(cert_file);
    // No checksum is cached yet, although a file is already there, so the tag is a pair of quotes
    // with nothing between them.
    EXPECT_EQ(cert.make_etag("cert.txt"), "\"\"");
    cert.tick_active();
    const std::string served = test::read_file(test::devkit("agent-chain.pem"));
    EXPECT_EQ(test::read_file(cert_file), served);
    // The checksum is taken from the file on disk and must equal the cached one, which ties the
    // cache entry to what was really written.
    const std::string md5 = get_checksum(cert_file, "MD5");
    EXPECT_EQ(objects.get_object("cert.txt"), md5);
    EXPECT_EQ(graceful.load(), 1);
    EXPECT_TRUE(logged(log::INFO_LEVEL, "Successfully updated certificate"));
    EXPECT_FALSE(logged(log::WARNING_LEVEL, "Certificate checksum does not match"));
    // Last-Modified is the served file's time.
    EXPECT_EQ(platform::stat_path(cert_file).mtime,
              platform::stat_path(fs::canonical(test::devkit("agent-chain.pem"))).mtime);

    auto calls = cert_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["method"], "GET");
    EXPECT_EQ(header(calls[0], "If-None-Match"), "\"\"");
    EXPECT_EQ(header(calls[0], "Cache-Control"), "max-age=0");
    EXPECT_EQ(header(calls[0], "Connection"), "Close");
    EXPECT_EQ(header(calls[0], "Accept"), "*/*");
    // Unlike the account jobs, this request carries no credentials.
    EXPECT_EQ(header(calls[0], "Authorization"), "<absent>");
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(header(calls[0], "User-Agent").rfind("Brolda/", 0), 0u);

    // The next check presents the checksum and is told nothing changed.
    cert.tick_active();
    calls = cert_calls();
    ASSERT_EQ(calls.size(), 2u);
    // The cached checksum goes out in quotes, which is what lets the sandbox answer 304.
    EXPECT_EQ(header(calls[1], "If-None-Match"), "\"" + md5 + "\"");
    EXPECT_EQ(calls[1]["status"], 304);
    EXPECT_TRUE(logged(log::INFO_LEVEL, "Certificate is up to date"));
    // Still 1 from the first tick: an unchanged certificate must not cause another restart.
    EXPECT_EQ(graceful.load(), 1);
}

// One certificate object goes through all the answers, so each case also shows that the previous
// one left it able to run. TaskExit is expected for 410, TaskRetry for server errors and a reset
// connection, and a plain return for the rest.
TEST_F(CertRenewal, AnswersOtherThanANewChain) {
    auto cert = make(cert_file);
    struct Case {
        const char* name;
        json rule;           // a fault, or null for the 410 switch
        const char* raised;  // "exit", "retry" or "" (logged only)
        const char* logged;  // prefix of the entry, or ""
        int level = log::WARNING_LEVEL;
    };
    const std::vector<Case> cases = {
        {"410", nullptr, "exit", ""},
        {"503", {{"status", 503}, {"count", 1}}, "retry", ""},
        {"500", {{"status", 500}, {"count", 1}}, "retry", ""},
        {"404",
         {{"status", 404}, {"count", 1}},
         "",
         "Could not update cert, server responded with 404 status code"},
        {"connection reset",
         {{"action", "drop"}, {"reset", true}, {"count", 1}},
         "retry",
         "Encountered networking error."},
        // An empty reply is no connection failure to the client: logged with
        // its trace, and the ordinary schedule goes on.
        {"empty reply",
         {{"action", "drop"}, {"count", 1}},
         "",
         "Could not update cert. ",
         log::ERROR_LEVEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture::instance().clear();
        // The 410 comes from a switch that stays on until it is reset at the end of the pass,
        // whereas the fault rules are used up by one request.
        if (c.rule.is_null()) {
            SandboxProcess::admin_json("POST", "/cert", {{"gone", true}});
        } else {
            fault(c.rule);
        }
        // Turns the outcome into text for comparison with the table. An exception of another type
        // is not caught here and fails the test.
        const std::string raised = [&]() -> std::string {
            try {
                cert.tick_active();
            } catch (const TaskExit&) {
                return "exit";
            } catch (const TaskRetry&) {
                return "retry";
            }
            return "";
        }();
        EXPECT_EQ(raised, c.raised);
        // An empty prefix means that the case makes no claim about the log.
        if (*c.logged) {
            EXPECT_TRUE(logged(c.level, c.logged));
        }
        EXPECT_EQ(test::read_file(cert_file), kOriginal);
        EXPECT_EQ(graceful.load(), 0);
        SandboxProcess::admin_json("POST", "/cert", {{"gone", false}});
    }
}

// Each case delivers a chain with status 200 that fails a different check. The tick must return
// normally, leave file, cache and restart count untouched, and name the problem in the log.
TEST_F(CertRenewal, UnusableChainNeverReplacesTheWorkingOne) {
    auto cert = make(cert_file);
    // The last two cases move the clock, and this is the time it is brought back to.
    const double now = clock.wall();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* problem;
    };
    // The date cases stay at the end because the clock is not restored between passes. Both
    // subtract the current wall time, so they land on a fixed moment from wherever the clock
    // stands: the first 200 years of 365 days after now, the second at 86400, one day after the
    // epoch.
    const std::vector<Case> cases = {
        {"not PEM",
         [] {
             fault({{"status", 200}, {"body", "<html>maintenance</html>"}, {"count", 1}});
         },
         "no PEM certificate"},
        {"broken PEM",
         [] {
             fault({{"status", 200},
                    {"body", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
                    {"count", 1}});
         },
         "the first certificate does not parse"},
        {"another key",
         [] {
             SandboxProcess::admin_json("POST", "/cert",
                                        {{"file", test::devkit("sandbox-chain.pem").string()}});
         },
         "the certificate is not for the installed private key"},
        {"expired", [this, now] { clock.advance(now + 200.0 * 365 * 86400 - clock.wall()); },
         "the certificate has expired"},
        {"not valid yet", [this] { clock.advance(-clock.wall() + 86400); },
         "the certificate is not valid yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture::instance().clear();
        c.arrange();
        EXPECT_NO_THROW(cert.tick_active());
        EXPECT_EQ(test::read_file(cert_file), kOriginal);
        // A refused chain must leave no checksum behind, since the cache entry describes the
        // installed file.
        EXPECT_EQ(objects.get_object("cert.txt"), std::nullopt);
        EXPECT_EQ(graceful.load(), 0);
        const auto errors = test::LogCapture::instance().messages(
            log::ERROR_LEVEL, "Downloaded certificate is not usable");
        // Asserted, not just expected, because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.problem), std::string::npos) << errors[0];
        EXPECT_TRUE(logged(log::WARNING_LEVEL, "Could not update cert, "));
        // Puts the agent's own chain back after the case that served another key's; for the other
        // cases it changes nothing.
        SandboxProcess::admin_json("POST", "/cert",
                                   {{"file", test::devkit("agent-chain.pem").string()}});
    }
    // Back in its dates, the good chain goes in.
    clock.advance(now - clock.wall());
    // The same object accepts a good chain after five refusals, and the count of 1 shows that this
    // was the first restart of the test.
    cert.tick_active();
    EXPECT_EQ(graceful.load(), 1);
}

// Covers what needs no server: which state changes are accepted, that a passive tick asks for a
// retry, and that an agent without a certificate path ends its task. The empty journal confirms
// that none of these sent a request.
TEST_F(CertRenewal, StatesAndNoTls) {
    auto cert = make(cert_file);
    EXPECT_TRUE(cert.transition("passive", "active"));
    EXPECT_FALSE(cert.transition("active", "passive"));
    EXPECT_FALSE(cert.transition("startup", "active"));
    EXPECT_THROW(cert.tick_passive(), TaskRetry);
    auto without_tls = make(std::nullopt);
    EXPECT_THROW(without_tls.tick_active(), TaskExit);
    EXPECT_TRUE(cert_calls().empty());
    EXPECT_EQ(cert.make_url(), "https://" + SandboxProcess::authority() + "/tandril/2.X/cert");
}

// The agent's own listener serves with cert.txt while a client keeps
// calling it; a renewed chain restarts it gracefully exactly once, and not
// one call fails around the restart.
TEST_F(CertRenewal, NewChainReloadsTheListenerWithoutAFailedRequest) {
    // The listener needs a real chain, so the fixture's placeholder text is replaced. It is the
    // same chain the sandbox serves, but the checksum cache is still empty, so the chain is sent
    // in full and the restart takes place.
    test::write_file(cert_file, test::read_file(test::devkit("agent-chain.pem")));
    constexpr int kPort = 19421;
    ServerConfig config;
    config.port = kPort;
    config.cert_file = cert_file;
    config.key_file = test::devkit("agent-key.pem");
    RequestTools tools;
    Mount mount{"/t",
                {Endpoint{"ping", {"GET"}, [](const httplib::Request&, httplib::Response& res) {
                              res.set_content("pong", "text/plain");
                          }}}};
    HttpsListener listener(config, tools, {mount}, nullptr);
    // The supervisor and the listener must both be subscribed before START is published, or they
    // would miss it.
    ServerSupervisor supervisor(bus, &listener);
    supervisor.subscribe();
    listener.subscribe(bus);
    bus.publish(channel::START);

    std::atomic<bool> done{false};
    std::atomic<int> ok{0};
    // Written by the client thread alone and read after join, so it needs no lock. The two values
    // above are shared while the thread runs and are therefore atomic.
    std::vector<std::string> failures;
    std::thread client([&] {
        while (!done.load()) {
            test::HttpRequest request;
            request.url = "https://tandril.localhost:" + std::to_string(kPort) + "/t/ping";
            request.ca_file = test::devkit("ca.pem").string();
            const auto reply = test::http(request);
            if (reply.status == 200 && reply.body == "pong") {
                ++ok;
            } else {
                // One failed call is enough to fail the test, so the client starts after START and
                // ends before STOP.
                failures.push_back(std::to_string(reply.status) + " " + reply.error);
            }
        }
    });
    // Three good replies show that the listener is serving before the certificate is renewed under
    // it.
    ASSERT_TRUE(test::wait_for([&] { return ok.load() >= 3; }));
    auto cert = make(cert_file);
    cert.tick_active();
    // Counted after the tick has returned, so the three further replies come from calls that
    // finished after the renewal was requested.
    const int after_reload = ok.load();
    ASSERT_TRUE(test::wait_for([&] { return ok.load() >= after_reload + 3; }));
    // The client is joined before the listener stops, otherwise calls refused during shutdown
    // would be recorded as failures.
    done = true;
    client.join();
    bus.publish(channel::STOP);
    listener.join();

    EXPECT_EQ(graceful.load(), 1);
    EXPECT_EQ(
        test::LogCapture::instance().messages(log::INFO_LEVEL, "Gracefully restarting").size(), 1u);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// Forwards to the certificate handler and counts finished ticks, so the
// test moves the clock only while the worker sleeps after its tick.
class CountingHandler : public TaskHandler {
  public:
    // Keeps a reference to the certificate, which must outlive the handler.
    CountingHandler(Bus& bus, trust::Certificate& cert) : TaskHandler(bus), cert_(cert) {}
    bool transition(const std::string& state, const std::string& next) override {
        return cert_.transition(state, next);
    }
    void tick(const std::string& state, bool timeout) override {
        // The destructor does the counting, so a tick that leaves by TaskRetry or TaskExit is
        // counted as well, and only after its work is done.
        struct Count {
            std::atomic<int>& ticks;
            ~Count() { ++ticks; }
        } count{ticks};
        // Work is done just when the wait ran out in the active state; a tick for another reason
        // is counted but sends no request.
        if (timeout && state == task_state::ACTIVE) cert_.tick_active();
    }
    // Left empty because the tick override above calls the certificate itself.
    void tick_active() override {}
    std::atomic<int> ticks{0};

  private:
    trust::Certificate& cert_;
};

// The task on its schedules: first check after 15 s, server errors retried
// after 1800, 3600, ... s, and after an answer the full interval.
TEST_F(CertRenewal, RetryScheduleOnTheClock) {
    auto cert = make(cert_file);
    // Two refusals, after which the sandbox gives its normal answer to the third check.
    fault({{"status", 503}, {"count", 2}});
    // Declared after cert and before task, so each object is destroyed before the one it refers
    // to.
    CountingHandler handler(bus, cert);
    // The callback returning 0.0 takes chance out of the retry waits, so they come to exactly 1800
    // and 3600 seconds.
    BackgroundTask task(bus, handler, periodic(604800, 15),
                        exponential(1800, 28800, 600, [] { return 0.0; }), "CERT", clock);
    task.subscribe();
    bus.publish(channel::START);
    // Both conditions are needed. The tick count shows that the work is finished, and a waiter on
    // the clock shows that the worker sleeps again; advancing earlier could move the time before
    // the next wait has begun.
    auto asleep_after = [&](int ticks) {
        return test::wait_for([&] { return handler.ticks.load() >= ticks && clock.waiters() > 0; });
    };
    struct Step {
        double advance;
        int ticks;          // finished ticks afterwards
        std::size_t calls;  // certificate requests afterwards
    };
    // Each pair stops one second short of a deadline and then crosses it, so a tick that comes too
    // early is caught as well as a late one. The ticks fall at 15, 1815, 5415 and 610215 seconds
    // after the start.
    const std::vector<Step> steps = {
        {14, 0, 0},     {1, 1, 1},  // first check at 15 s: 503
        {1799, 1, 1},   {1, 2, 2},  // retry after 1800 s: 503
        {3599, 2, 2},   {1, 3, 3},  // retry after 3600 s: a new chain
        {604799, 3, 3}, {1, 4, 4},  // then the ordinary week: 304
    };
    // The worker must be in its first wait before the clock moves, or the 15 seconds would not be
    // measured from the start.
    ASSERT_TRUE(asleep_after(0));
    for (const auto& step : steps) {
        clock.advance(step.advance);
        ASSERT_TRUE(asleep_after(step.ticks)) << "+" << step.advance;
        // The wait above accepts a higher count, so the exact number is checked here to catch an
        // extra tick.
        EXPECT_EQ(handler.ticks.load(), step.ticks) << "+" << step.advance;
        EXPECT_EQ(cert_calls().size(), step.calls) << "+" << step.advance;
    }
    // The chain stored by the third tick is presented by the fourth, so the last answer is 304.
    EXPECT_EQ(cert_calls().back()["status"], 304);
    bus.publish(channel::STOP);
}

}  // namespace
}  // namespace tandril::sandbox_test
