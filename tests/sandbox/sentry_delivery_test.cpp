// Error-report delivery against the sandbox's Sentry receiver, over real
// HTTPS through the agent's own HTTP client: the local budget, the queue
// bound, 429 with and without Retry-After, X-Sentry-Rate-Limits per category
// and for all, failed deliveries, the store and envelope paths, the "UTIL"
// task's passive and final ticks, the scope and platform data of the events,
// and that what goes out reads with the Sentry SDK's own reader and carries
// no credential. Time rules run on a manual clock: no test sleeps.
// ctest-labels: threaded

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/http_client/transport_settings.h"
#include "core/log/log.h"
#include "core/os/clock.h"
#include "core/os/thread_name.h"
#include "diagnostics/scope.h"
#include "diagnostics/sentry_service.h"
#include "diagnostics/sentry_transport.h"
#include "engine/background_task.h"
#include "engine/bus.h"
#include "engine/schedules.h"
#include "log_capture.h"
#include "sandbox_harness.h"

namespace tandril::sandbox_test {
namespace {

using diagnostics::Envelope;
using diagnostics::EnvelopeItem;
using diagnostics::KVSentryTransport;
using diagnostics::LostEvents;
using diagnostics::TransportOptions;

// The tag of the editing engine's monitor, whose errors the reports carry
// most; the logger name of a report is the tag without its trailing blanks.
constexpr const char* kMonitorTag = "MONITOR ";

// The DSN carries this key as its user part; the budget test then checks that the receiver read
// the same value back from the auth data of a report.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Follows the DSN layout: key before the at sign, host and port after it, project number as the
// last path segment. The authority comes from the sandbox harness, so the text is built when asked
// for and not kept as a constant.
std::string dsn(int project = 1) {
    return "https://" + std::string(kKey) + "@" + SandboxProcess::authority() + "/" +
           std::to_string(project);
}

// The sandbox is reached over real HTTPS, so the client has to verify its certificate against the
// devkit's own CA.
http::TransportSettings trusting_devkit() {
    http::TransportSettings settings;
    settings.ca_bundle = test::devkit("ca.pem").string();
    return settings;
}

// Asks the receiver anew on every call, so a result kept in a variable does not grow with later
// deliveries. Entries stand in the order of arrival.
json received() {
    return SandboxProcess::admin_json("GET", "/sentry")["received"];
}

// Sets the receiver's next replies. "count" is the number of calls the setting governs, after
// which replies are 200 again; a later call replaces what an earlier one left over.
void answer(json how) {
    SandboxProcess::admin_json("POST", "/sentry", how);
}

// The member "n" is a marker the tests look for in what arrived, to tell which events were sent
// and in which order. The level "error" puts the event in the "error" category of the loss counts.
Json event(int n) {
    return {{"event_id", diagnostics::new_event_id()}, {"level", "error"}, {"n", n}};
}

// The order of the members matters: the initializer of the transport runs make(), which needs the
// clock, and the message callback uses the mutex and the list. Declared last, the transport is
// built after them and destroyed before them.
class SentryDelivery : public ::testing::Test {
  protected:
    // Fills in the DSN if the caller left it out, so a test can aim a transport elsewhere, but
    // always replaces the HTTP settings. The callback captures the fixture, so a transport made
    // here must not outlive it.
    std::unique_ptr<KVSentryTransport> make(TransportOptions options = {}) {
        if (options.dsn.empty()) options.dsn = dsn();
        options.http = trusting_devkit();
        return std::make_unique<KVSentryTransport>(std::move(options), clock,
                                                   [this](int level, const std::string& message) {
                                                       std::lock_guard lock(mutex);
                                                       internal.emplace_back(level, message);
                                                   });
    }
    // Compares the whole text and ignores the level, so a change in the wording of a transport
    // message has to be repeated in the tests.
    bool told(const std::string& message) {
        std::lock_guard lock(mutex);
        for (const auto& [level, text] : internal)
            if (text == message) return true;
        return false;
    }

    SandboxProcess sandbox;
    // The second value, read as Unix seconds, is 2023-11-14 22:13:20 UTC, the same moment the last
    // test writes as "sent_at" in its envelope.
    ManualClock clock{1000.0, 1'700'000'000.0};
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> internal;
    std::unique_ptr<KVSentryTransport> transport = make();
};

// Two limits act at different moments: the queue bound when an event is captured, the budget when
// a pass delivers. Each leaves its own reason in the loss counts, which is how the test tells them
// apart.
TEST_F(SentryDelivery, BudgetAndQueueBoundOfOnePass) {
    // The expected numbers of one pass: events pushed out of the full queue, the marker of the
    // first event that arrives, and events dropped because the budget was spent.
    struct Case {
        int captured;
        std::int64_t overflow;
        int first_sent;
        std::int64_t backoff;
    };
    // With 60 events, 50 go out and 10 are over the budget. With 101, the queue keeps 100 and
    // gives up the oldest, number 0; the pass then sends 1 to 50 and drops the other 50.
    for (const Case c : {Case{60, 0, 0, 10}, Case{101, 1, 1, 50}}) {
        SCOPED_TRACE(c.captured);
        SandboxProcess::admin("DELETE", "/sentry");
        // A new transport starts with a full budget, an empty queue and no losses; together with
        // the cleared receiver this keeps the cases independent.
        transport = make();
        for (int i = 0; i < c.captured; ++i) transport->capture_event(event(i));
        if (c.overflow) {
            // Checked before any delivery, because overflow is counted at the moment of capture.
            EXPECT_EQ(transport->lost_events(), (LostEvents{{{"error", "queue_overflow"}, 1}}));
        }
        transport->deliver(false);
        const json got = received();
        ASSERT_EQ(got.size(), 50u);
        EXPECT_EQ(got[0]["event"]["n"], c.first_sent);
        EXPECT_EQ(got[49]["event"]["n"], c.first_sent + 49);
        EXPECT_EQ(got[0]["kind"], "store");
        EXPECT_EQ(got[0]["content_type"], "application/json");
        EXPECT_EQ(got[0]["auth"]["sentry_key"], kKey);
        EXPECT_EQ(got[0]["auth"]["sentry_version"], "7");
        // Events over the budget are dropped and counted, not kept for a later pass, so the queue
        // ends empty.
        EXPECT_EQ(transport->queued(), 0u);
        LostEvents expected{{{"error", "ratelimit_backoff"}, c.backoff}};
        if (c.overflow) expected[{"error", "queue_overflow"}] = c.overflow;
        EXPECT_EQ(transport->lost_events(), expected);
    }
    // Ten minutes later the budget has refilled one.
    clock.advance(600);
    // Two events compete for the single refilled place: 500 goes out and 501 does not. The
    // receiver still holds the 50 of the second case, hence 51 in total.
    transport->capture_event(event(500));
    transport->capture_event(event(501));
    transport->deliver(false);
    const json got = received();
    EXPECT_EQ(got.back()["event"]["n"], 500);
    EXPECT_EQ(got.size(), 51u);
}

// The first event meets the 429 and the second shows what the pause does to the rest of the same
// pass. Each case then tests the last second of the pause and the moment it ends.
TEST_F(SentryDelivery, TooManyRequestsPausesEverything) {
    struct Case {
        const char* name;
        json answer;
        double pause;
    };
    // A missing or unreadable Retry-After gives a pause of 300 seconds. The HTTP date lies years
    // before the manual clock's wall time, so that case expects no pause at all.
    const std::vector<Case> cases = {
        {"retry-after 120", {{"status", 429}, {"retry_after", "120"}, {"count", 1}}, 120},
        {"no retry-after", {{"status", 429}, {"count", 1}}, 300},
        {"unusable retry-after", {{"status", 429}, {"retry_after", "soon"}, {"count", 1}}, 300},
        {"past date",
         {{"status", 429}, {"retry_after", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"count", 1}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxProcess::admin("DELETE", "/sentry");
        transport = make();
        answer(c.answer);
        // The end of a pause is held as wall time, so the start is read from the wall clock before
        // the delivery. In the first case the pause ends at 1'700'000'000 + 120.
        const double start = clock.wall();
        transport->capture_event(event(1));
        transport->capture_event(event(2));
        transport->deliver(false);
        EXPECT_TRUE(told("Rate-limited via 429"));
        EXPECT_TRUE(told("Unexpected status code: 429"));
        const auto lost = transport->lost_events();
        // The event answered with 429 is lost as a network error and not sent again. The look with
        // count() comes first because at() throws on a missing entry, which would hide the other
        // checks of the case.
        EXPECT_EQ(
            (lost.count({"error", "network_error"}) ? lost.at({"error", "network_error"}) : 0), 1);
        if (c.pause > 0) {
            EXPECT_EQ(received().size(), 1u);
            // The second event never left: the pause set by the first reply already applied within
            // the same pass.
            EXPECT_EQ(lost.at({"error", "ratelimit_backoff"}), 1);
            EXPECT_EQ(transport->rate_limits().paused_until(""), start + c.pause);
            // Still paused just before the end, for any category.
            clock.advance(c.pause - 1);
            Envelope envelope;
            // A session belongs to another category than the events, so its absence at the
            // receiver shows that a 429 holds back more than errors.
            envelope.items.push_back(EnvelopeItem::json_item("session", {{"sid", "x"}}));
            transport->capture_envelope(envelope);
            transport->capture_event(event(3));
            transport->deliver(false);
            EXPECT_EQ(received().size(), 1u);
            // Brings the clock exactly to the end of the pause. Event 4 must get through now, so
            // the end itself no longer counts as paused.
            clock.advance(1);
        } else {
            // With a date in the past the second event follows the first in the same pass and gets
            // the normal reply, as the 429 was set for one call.
            EXPECT_EQ(received().size(), 2u);
        }
        transport->capture_event(event(4));
        transport->deliver(false);
        EXPECT_EQ(received().back()["event"]["n"], 4);
    }
}

TEST_F(SentryDelivery, RateLimitHeaderPausesItsCategoriesOnly) {
    // Pairs an item of the "error" category with a client report, so a limit on errors has to
    // split the envelope instead of dropping or sending it whole.
    auto mixed_envelope = [] {
        Envelope envelope;
        envelope.headers = {{"event_id", diagnostics::new_event_id()}};
        envelope.items.push_back(EnvelopeItem::json_item("event", event(7)));
        envelope.items.push_back(EnvelopeItem::json_item(
            "client_report", {{"timestamp", 1.5}, {"discarded_events", json::array()}}));
        return envelope;
    };
    // "error" only: events wait, the client report still goes.
    answer({{"status", 200}, {"rate_limits", "60:error:organization"}, {"count", 1}});
    transport->capture_event(event(1));
    transport->deliver(false);
    EXPECT_TRUE(told("Rate-limited via x-sentry-rate-limits"));
    // Both the plain event and the event inside the envelope fall under the limit, which makes two
    // losses. The envelope still goes out, reduced to its client report. Event 1 was delivered,
    // since its 200 reply merely carried the header, and is not counted.
    transport->capture_event(event(2));
    transport->capture_envelope(mixed_envelope());
    transport->deliver(false);
    json got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["kind"], "envelope");
    EXPECT_EQ(got[1]["content_type"], "application/x-sentry-envelope");
    ASSERT_EQ(got[1]["envelope"]["items"].size(), 1u);
    EXPECT_EQ(got[1]["envelope"]["items"][0]["headers"]["type"], "client_report");
    EXPECT_EQ(transport->lost_events(), (LostEvents{{{"error", "ratelimit_backoff"}, 2}}));

    // An empty category list: everything waits, and an envelope with
    // nothing left is not sent at all.
    clock.advance(61);
    // Event 3 is delivered and brings the new limit back with its reply, so it takes one pass to
    // set the pause and a second one to see it work.
    answer({{"status", 200}, {"rate_limits", "30::organization"}, {"count", 1}});
    transport->capture_event(event(3));
    transport->deliver(false);
    transport->capture_envelope(mixed_envelope());
    transport->deliver(false);
    EXPECT_EQ(received().size(), 3u);
    // The envelope adds one loss for each of its items: errors go from 2 to 3, and the client
    // report is counted under the category "internal".
    EXPECT_EQ(transport->lost_events(), (LostEvents{{{"error", "ratelimit_backoff"}, 3},
                                                    {{"internal", "ratelimit_backoff"}, 1}}));
    // The limit lasted 30 seconds, and at exactly that point the same envelope goes out with both
    // items.
    clock.advance(30);
    transport->capture_envelope(mixed_envelope());
    transport->deliver(false);
    got = received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3]["envelope"]["items"].size(), 2u);
}

// Replies of the 5xx kind lose the report they answer but set no pause, so the next report in the
// queue is still tried.
TEST_F(SentryDelivery, FailedDeliveriesAreCountedAndThePassGoesOn) {
    answer({{"status", 500}, {"count", 1}});
    Envelope envelope;
    envelope.items.push_back(EnvelopeItem::json_item("event", event(9)));
    envelope.items.push_back(EnvelopeItem::json_item("session", {{"sid", "s"}}));
    transport->capture_event(event(1));
    transport->capture_event(event(2));
    answer({{"status", 503}, {"count", 1}});
    transport->deliver(false);
    transport->capture_event(event(3));
    transport->capture_envelope(envelope);
    answer({{"status", 500}, {"count", 2}});
    transport->deliver(false);
    // In order of arrival: event 1 got 503, event 2 got 200 because the switch held for one call,
    // then event 3 and the envelope got 500 each.
    const json got = received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]["answered"], 503);
    EXPECT_EQ(got[1]["answered"], 200);
    EXPECT_EQ(got[2]["answered"], 500);
    EXPECT_EQ(got[3]["answered"], 500);
    EXPECT_TRUE(told("Unexpected status code: 500"));
    EXPECT_TRUE(told("Unexpected status code: 503"));
    // An envelope is counted by item: its event joins events 1 and 3 for three errors, and its
    // session makes one loss of its own.
    EXPECT_EQ(transport->lost_events(),
              (LostEvents{{{"error", "network_error"}, 3}, {{"session", "network_error"}, 1}}));
    EXPECT_EQ(transport->queued(), 0u);

    // A service that cannot be reached at all: every report counted, none kept.
    TransportOptions closed;
    // Relies on nothing listening on this local port, so the connection itself fails and no HTTP
    // status ever arrives.
    closed.dsn = "https://" + std::string(kKey) + "@127.0.0.1:9/1";
    auto unreachable = make(closed);
    unreachable->capture_event(event(1));
    unreachable->capture_event(event(2));
    unreachable->deliver(false);
    EXPECT_EQ(unreachable->lost_events(), (LostEvents{{{"error", "network_error"}, 2}}));
    EXPECT_EQ(unreachable->queued(), 0u);
}

// Losses recorded beforehand travel as a client report in an envelope of its own, which reaches
// the receiver after the event of the same pass.
TEST_F(SentryDelivery, ClientReportsGoFirstWhenTurnedOn) {
    TransportOptions options;
    options.send_client_reports = true;
    transport = make(options);
    // The arguments are reason, then category, while the keys of the loss counts read category,
    // then reason. Two equal losses merge into one entry with quantity 2.
    transport->record_lost_event("sample_rate", "error");
    transport->record_lost_event("sample_rate", "error");
    transport->capture_event(event(1));
    transport->deliver(false);
    const json got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["event"]["n"], 1);
    const json report = got[1]["envelope"]["items"][0];
    EXPECT_EQ(report["headers"]["type"], "client_report");
    EXPECT_EQ(report["payload"]["discarded_events"],
              json::parse(R"([{"reason": "sample_rate", "category": "error", "quantity": 2}])"));
    // Once reported, the losses are taken off the counts, so the next report would not repeat
    // them.
    EXPECT_TRUE(transport->lost_events().empty());
}

// ---- the "UTIL" task ------------------------------------------------------------------

// Forwards to the reporter and counts the ticks, so the test knows when a
// timed tick has run.
class CountingHandler : public TaskHandler {
  public:
    CountingHandler(Bus& bus, diagnostics::SentryService& sentry)
        : TaskHandler(bus), sentry_(sentry) {}
    void tick(const std::string& state, bool timeout) override {
        sentry_.tick(state, timeout);
        // Counted after the service's tick has returned, so a test that sees the number rise knows
        // the delivery of that tick is finished. The counter is atomic because the task's worker
        // writes it while the test thread reads it.
        ++ticks;
    }
    void tick_active() override {}
    std::atomic<int> ticks{0};

  private:
    diagnostics::SentryService& sentry_;
};

// Connects the log to a reporting service the way the tests need it: errors logged while it lives
// are handed to the service. The destination captures this object, so it has to stay at one
// address.
struct Reporter {
    explicit Reporter(Clock& clock, const std::string& environment = "qa") {
        diagnostics::SentryOptions options;
        options.environment = environment;
        options.dsn = dsn();
        options.http = trusting_devkit();
        options.context = diagnostics::agent_event_context(environment, clock.wall());
        sentry = std::make_unique<diagnostics::SentryService>(bus, options, clock);
        // Registered last, since an error logged from here on calls into the service, which must
        // exist by then.
        destination = log::add_error_destination([this](const log::Record& r) { sentry->emit(r); });
    }
    // Runs before the members are destroyed, so the log has let go of the destination when the
    // service goes.
    ~Reporter() { log::remove_error_destination(destination); }
    Bus bus;
    std::unique_ptr<diagnostics::SentryService> sentry;
    log::DestinationId destination = 0;
};

// Errors logged while the task is paused pile up in the queue although its timed ticks go on; the
// stop then delivers them in a final tick.
TEST_F(SentryDelivery, PassiveTaskHoldsReportsAndStopSendsThemAll) {
    test::LogCapture::instance();
    Reporter reporter(clock);
    CountingHandler handler(reporter.bus, *reporter.sentry);
    BackgroundTask task(reporter.bus, handler, periodic(diagnostics::SENTRY_DELIVERY_FREQUENCY),
                        std::nullopt, "UTIL", clock);
    task.subscribe();
    // Time moves only once the task's worker sleeps: a worker still in its
    // tick would count its next wait from the moved time.
    const auto advance = [&](double seconds) {
        ASSERT_TRUE(test::wait_for([&] { return clock.waiters() == 1; }));
        clock.advance(seconds);
    };
    reporter.bus.publish(channel::START);
    // No initial delay: the first pass runs at once.
    ASSERT_TRUE(test::wait_for([&] { return handler.ticks.load() >= 1; }));
    log::error("while active", kMonitorTag);
    // Read before the clock moves. Taken afterwards, it could already include the tick that is
    // being waited for, and the wait would then need one more.
    const int before = handler.ticks.load();
    advance(60);
    ASSERT_TRUE(test::wait_for([&] { return handler.ticks.load() > before; }));
    ASSERT_EQ(received().size(), 1u);

    reporter.bus.publish(channel::PAUSE);
    for (int i = 0; i < 3; ++i) log::error("while offline {}", kMonitorTag, i);
    // Three full periods pass while paused. Waiting for a tick in each proves that the task did
    // run and chose not to send, rather than never having woken up.
    for (int round = 0; round < 3; ++round) {
        const int seen = handler.ticks.load();
        advance(60);
        ASSERT_TRUE(test::wait_for([&] { return handler.ticks.load() > seen; }));
    }
    EXPECT_EQ(received().size(), 1u);
    EXPECT_EQ(reporter.sentry->transport().queued(), 3u);

    reporter.bus.publish(channel::STOP);
    // Read without waiting: the publish of the stop has to return after the final delivery, or
    // reports would be missing here. One report from before the pause and three from during it
    // make four.
    const json got = received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3]["event"]["logentry"]["message"], "while offline 2");
    EXPECT_EQ(reporter.sentry->transport().queued(), 0u);
}

// The error logged before the rate was set is dropped, not held back: after the rate becomes 1.0,
// the single report received is the later one.
TEST_F(SentryDelivery, ProductionSendsNothingBeforeSettingsAskForARate) {
    test::LogCapture::instance();
    Reporter reporter(clock, "prod");
    log::error("nobody asked for reports yet", kMonitorTag);
    reporter.sentry->tick(task_state::ACTIVE, true);
    reporter.sentry->tick(task_state::ACTIVE, false);
    EXPECT_EQ(received().size(), 0u);
    // The journal covers requests in general, so this also rules out one that the receiver would
    // not have recorded as a report.
    EXPECT_EQ(SandboxProcess::journal().size(), 0u);
    reporter.sentry->update_sample_rate(1.0);
    log::error("now they did", kMonitorTag);
    reporter.sentry->tick(task_state::ACTIVE, true);
    ASSERT_EQ(received().size(), 1u);
}

// An exception that escapes a thread ends the process through
// std::terminate; the hook reports it and sends it before the process goes.
TEST_F(SentryDelivery, UncaughtExceptionIsSentBeforeTheProcessEnds) {
    // The death test runs the block in a child process, so the hook and the crash leave the test's
    // own process alone. The sandbox belongs to the parent, which can therefore ask it afterwards
    // what the child sent.
    EXPECT_DEATH(
        {
            Reporter reporter(clock);
            reporter.sentry->install_uncaught_hook();
            std::thread([] {
                set_current_thread_name("WORKER");
                // Pushed on the throwing thread and still in force at the throw; the user checked
                // below shows that the hook finds the scope of that thread.
                auto scope = diagnostics::push_scope("bob", "beta", "dev-bob");
                throw std::out_of_range("index 7 of 3");
            }).join();
        },
        "");
    const json got = received();
    ASSERT_EQ(got.size(), 1u);
    const json& e = got[0]["event"];
    EXPECT_EQ(e["level"], "fatal");
    EXPECT_EQ(e["exception"]["values"][0]["type"], "std::out_of_range");
    EXPECT_EQ(e["exception"]["values"][0]["value"], "index 7 of 3");
    EXPECT_EQ(e["extra"]["thread_name"], "WORKER");
    EXPECT_EQ(e["user"]["username"], "bob");
}

// ---- what an event carries, read by the SDK ---------------------------------------------

TEST_F(SentryDelivery, EventsCarryScopeAndPlatformAndReadWithTheSdkWithoutSecrets) {
    test::LogCapture::instance();
    Reporter reporter(clock);
    // Each value is planted in another place: access and OAuth token, session cookie, bearer
    // token, and a plain language cookie. The last one checks that cookie values go regardless of
    // the cookie's name.
    const std::vector<std::string> secrets = {"tok-alice-9f8e7d", "s3ss10n-v4lue", "b34r3r-t0k3n",
                                              "lang-v4lue"};
    std::thread worker([&] {
        set_current_thread_name("MONITOR");
        auto scope =
            diagnostics::push_scope("alice", "acme", "6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b");
        // Doubled braces are the format string's way to print a single one, so the logged text
        // looks like a printed header dictionary. The first value appears twice, in the address
        // and in the OAuth header.
        log::error(
            "Request failed: GET https://acme.localhost/x?access_token={} with headers "
            "{{'Authorization': 'OAUTH oauth_token={},oauth_version=2.0', "
            "'Cookie': 'sid={}; lang={}'}}",
            kMonitorTag, secrets[0], secrets[0], secrets[1], secrets[3]);
        try {
            throw std::runtime_error("Authorization: Bearer " + secrets[2]);
        } catch (...) {
            // Logged inside the handler, where the exception is current, so the event carries it
            // and its text, which holds a bearer token. The body argument adds a cookie in JSON
            // form.
            log::exception("Upload failed, body {}", kMonitorTag,
                           R"({"cookies": {"sid": ")" + secrets[1] + R"("}})");
        }
    });
    worker.join();
    // An envelope of the same event, as an SDK-built client would send it.
    const Json first =
        std::get<diagnostics::PayloadWrapper>(reporter.sentry->transport().queued_items().front())
            .event;
    Envelope envelope;
    envelope.headers = {{"event_id", first["event_id"]}, {"sent_at", "2023-11-14T22:13:20Z"}};
    envelope.items.push_back(EnvelopeItem::json_item("event", first));
    envelope.items.push_back(EnvelopeItem::json_item(
        "client_report", {{"timestamp", 1.5}, {"discarded_events", json::array()}}));
    reporter.sentry->transport().capture_envelope(envelope);
    reporter.sentry->tick(task_state::ACTIVE, true);

    const json got = received();
    // Two plain events from the worker, then the envelope, in the order they were queued.
    ASSERT_EQ(got.size(), 3u);
    const json& e = got[0]["event"];
    // Compares the whole object, so any further member about the user would fail the test.
    EXPECT_EQ(e["user"], (json{{"username", "alice"}}));
    EXPECT_EQ(e["tags"]["domain"], "acme");
    EXPECT_EQ(e["tags"]["device_id"], "6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b");
    EXPECT_EQ(e["extra"]["thread_name"], "MONITOR");
    EXPECT_EQ(e["logger"], "MONITOR");
    EXPECT_EQ(e["environment"], "qa");
    for (const char* member : {"name", "version", "arch"})
        EXPECT_TRUE(e["contexts"]["platform"].contains(member)) << member;
    EXPECT_TRUE(got[1]["event"].contains("exception"));

    // The bodies as they went over the wire, through the SDK's reader.
    test::TempDir dir;
    std::vector<std::string> args = {"/usr/bin/python3", std::string(test::paths::kSourceDir) +
                                                             "/tests/sandbox/sentry_reader.py"};
    int n = 0;
    // Works on the raw bodies of the journal rather than on the receiver's parsed view, so a
    // secret in any part of the body is found. Requests other than POST carry no report and are
    // passed over.
    for (const json& line : SandboxProcess::journal()) {
        if (line["method"] != "POST") continue;
        ASSERT_TRUE(line.contains("body")) << line.dump();
        const std::string body = line["body"];
        for (const auto& secret : secrets)
            EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
        // The reader is told by a prefix how to parse each file, giving arguments such as "store:"
        // or "envelope:" followed by the path.
        const std::string kind =
            line["path"].get<std::string>().find("/envelope/") != std::string::npos ? "envelope"
                                                                                    : "store";
        const auto file = dir / ("body" + std::to_string(n++));
        test::write_file(file, body);
        args.push_back(kind + ":" + file.string());
    }
    // Guards the loop above: with no bodies in the journal, its checks would pass without having
    // looked at anything.
    ASSERT_EQ(n, 3);
    std::string out, err;
    ASSERT_EQ(test::run_command(args, {}, &out, &err), 0) << err;
    const json summary = json::parse(out);
    ASSERT_EQ(summary["store"].size(), 2u);
    // A position of 0 means the message starts with these words; what follows them has been
    // altered by the removal of secrets and is not compared.
    EXPECT_EQ(summary["store"][0]["logentry"]["message"].get<std::string>().find("Request failed"),
              0u);
    const json items = summary["envelopes"][0]["items"];
    ASSERT_EQ(items.size(), 2u);
    // The SDK's names for the categories agree with those under which the transport counts its
    // losses, "error" for events and "internal" for client reports.
    EXPECT_EQ(items[0]["category"], "error");
    EXPECT_EQ(items[0]["event"]["event_id"], e["event_id"]);
    EXPECT_EQ(items[1]["category"], "internal");
}

}  // namespace
}  // namespace tandril::sandbox_test
