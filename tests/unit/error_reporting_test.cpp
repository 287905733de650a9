// The error reporter without a network: data source names, the throttle
// table and the local budget (with a manual clock), envelopes, the secret
// scrubber, the sample-rate rules, events built from real log records, the
// queue bound and the lost-event counters.
// ctest-labels: threaded

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/config/version.h"
#include "core/log/log.h"
#include "core/os/clock.h"
#include "core/os/thread_name.h"
#include "diagnostics/rate_limits.h"
#include "diagnostics/scope.h"
#include "diagnostics/sensitive_data.h"
#include "diagnostics/sentry_dsn.h"
#include "diagnostics/sentry_envelope.h"
#include "diagnostics/sentry_event.h"
#include "diagnostics/sentry_service.h"
#include "diagnostics/sentry_transport.h"
#include "diagnostics/server_settings.h"
#include "engine/bus.h"
#include "log_capture.h"

namespace tandril::diagnostics {
namespace {

// Log tags as the layers above write them (editing's monitor, the web API);
// the logger name of a report is the tag without its trailing blanks.
constexpr const char* kMonitorTag = "MONITOR ";
// Padded with two blanks to the eight characters of the tag above; the events built from it must
// name the logger CLIENT.
constexpr const char* kClientTag = "CLIENT  ";

// Nothing listens there; these tests never deliver.
constexpr const char* kDsn = "https://0123456789abcdef0123456789abcdef@127.0.0.1:9/1";

// ---- data source names -----------------------------------------------------------

TEST(SentryDsn, ParsesKeysHostPathAndProject) {
    struct Case {
        const char* text;
        // The host keeps its port, and the path is what stands between the host and the last
        // segment: /prefix/path/7/ splits into /prefix/path and project 7, with the closing slash
        // ignored.
        Dsn expected;
        const char* store;
    };
    const std::vector<Case> cases = {
        {"https://"
         "0123456789abcdef0123456789abcdef:fedcba9876543210fedcba9876543210@sentry.example.com/12",
         {"https", "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210",
          "sentry.example.com", "", "12"},
         "https://sentry.example.com/api/12/store/"},
        {"https://abc@acme.localhost:8443/1",
         {"https", "abc", "", "acme.localhost:8443", "", "1"},
         "https://acme.localhost:8443/api/1/store/"},
        {"http://abc@host/prefix/path/7/",
         {"http", "abc", "", "host", "/prefix/path", "7"},
         "http://host/prefix/path/api/7/store/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Dsn dsn = Dsn::parse(c.text);
        EXPECT_EQ(dsn.scheme, c.expected.scheme);
        EXPECT_EQ(dsn.public_key, c.expected.public_key);
        EXPECT_EQ(dsn.secret_key, c.expected.secret_key);
        EXPECT_EQ(dsn.host, c.expected.host);
        EXPECT_EQ(dsn.path, c.expected.path);
        EXPECT_EQ(dsn.project_id, c.expected.project_id);
        // The path prefix comes before /api/, the project and the endpoint name after it, and the
        // address ends in a slash.
        EXPECT_EQ(dsn.endpoint_url("store"), c.store);
    }
    EXPECT_EQ(Dsn::parse("https://k@h/3").endpoint_url("envelope"), "https://h/api/3/envelope/");
    // The secret is optional: its part is appended when the name has one and left out altogether
    // in the next check.
    EXPECT_EQ(Dsn::parse("https://k:s@h/3").auth_header("tandril.native/2.4.8"),
              "Sentry sentry_key=k, sentry_version=7, sentry_client=tandril.native/2.4.8, "
              "sentry_secret=s");
    EXPECT_EQ(Dsn::parse("https://k@h/3").auth_header("c/1"),
              "Sentry sentry_key=k, sentry_version=7, sentry_client=c/1");
    // In order: empty text, no scheme, no key, an empty key, no path, an empty project and a
    // project that is not a number. Each must throw instead of giving a half-filled name.
    for (const char* bad : {"", "sentry.example.com/1", "https://host/1", "https://@host/1",
                            "https://k@host", "https://k@host/", "https://k@host/abc"}) {
        EXPECT_THROW(Dsn::parse(bad), std::invalid_argument) << bad;
    }
}

// ---- throttle table and budget ------------------------------------------------------

TEST(RateLimits, HeaderEntriesPausePerCategoryOrForAll) {
    const double now = 1000;
    struct Case {
        const char* header;
        std::vector<std::pair<std::string, bool>> paused;  // category → paused at now + 1
    };
    // An entry is seconds, categories and scope, split by colons; semicolons separate categories
    // and commas separate entries. An empty category field pauses everything, further fields
    // change nothing, and an entry that cannot be read is skipped without losing the ones after
    // it.
    const std::vector<Case> cases = {
        {"60:error:organization", {{"error", true}, {"internal", false}, {"session", false}}},
        {"60::organization", {{"error", true}, {"internal", true}}},
        {"60:error;session:key, 30:internal:org",
         {{"error", true}, {"session", true}, {"internal", true}, {"attachment", false}}},
        {"x:error:org, 60:session:org", {{"error", false}, {"session", true}}},
        {"garbage, , 60", {{"error", false}}},
        {"60:error:org:reason:ns", {{"error", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // A fresh table for each header, so that no pause leaks from one case into the next.
        RateLimits limits;
        limits.apply_header(c.header, now);
        for (const auto& [category, paused] : c.paused) {
            EXPECT_EQ(limits.is_paused(category, now + 1), paused) << category;
        }
    }
    // A pause runs out; a later entry replaces an earlier one.
    RateLimits limits;
    limits.apply_header("60:error:org", now);
    EXPECT_TRUE(limits.is_paused("error", now + 59.5));
    // The end is exclusive: a pause of 60 s set at 1000 holds at 1059.5 and is over at 1060.
    EXPECT_FALSE(limits.is_paused("error", now + 60));
    limits.apply_header("10:error:org", now);
    // The newer entry wins even though it ends sooner, at 1010 instead of 1060.
    EXPECT_EQ(limits.paused_until("error"), now + 10);
    limits.pause_all(120, now);
    // A pause for all also covers a category that no header has named.
    EXPECT_TRUE(limits.is_paused("anything", now + 119));
    EXPECT_FALSE(limits.is_paused("anything", now + 120));
    limits.pause_all(-5, now);  // a Retry-After date already past
    // The pause set before would have lasted until 1120, so this passes only if the newer value
    // replaces it, even a negative one; keeping the longer of the two would fail here.
    EXPECT_FALSE(limits.is_paused("anything", now));
}

// An allowance that holds at most 50 and regains one for each full 600 s. Despite the name,
// throttle_message answers true when the message may go, and it spends one from the allowance
// then.
TEST(LocalBudget, BurstOfFiftyThenOnePerTenMinutes) {
    LocalBudget budget;
    // Counted from zero in steps of 600 s, the last step before this time is 1'699'999'800, which
    // is 323 s earlier. The 51 checks, one second apart, end at 373 s and so never reach a refill.
    const std::int64_t t = 1'700'000'123;
    // The first check refills from the epoch: a full allowance.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(budget.throttle_message(t + i)) << i;
    EXPECT_FALSE(budget.throttle_message(t + 50));
    const std::int64_t r = budget.reference_time();
    // A remainder equal to the number itself means that it lies between 0 and 599.
    EXPECT_EQ((t + 50 - r) % 600, (t + 50 - r));  // within one period of now
    EXPECT_FALSE(budget.throttle_message(r + 599));
    // Anywhere from R + 600 to just before R + 1200 refills one.
    for (std::int64_t at : {r + 600, r + 900, r + 1199}) {
        // Each time is tried on a copy of the same spent budget; otherwise the first success would
        // change what the next one starts from.
        LocalBudget copy = budget;
        EXPECT_TRUE(copy.throttle_message(at)) << at - r;
        // The reference moves by whole periods and not to the time of the check, so the rest is
        // not lost: after a check at r + 900, the next refill is due at r + 1200 and not at r +
        // 1500.
        EXPECT_EQ(copy.reference_time(), r + 600);
        EXPECT_FALSE(copy.throttle_message(at));
    }
    // A long quiet time refills to 50, never more.
    EXPECT_TRUE(budget.throttle_message(r + 600 * 1000));
    // A thousand periods have passed, but the allowance stops at 50, and the check just made took
    // one.
    EXPECT_EQ(budget.allowance(), 49);
}

// ---- envelopes ------------------------------------------------------------------------

TEST(SentryEnvelope, SerialisesWithLengthsAndNamesCategories) {
    Envelope envelope;
    envelope.headers = {{"event_id", "abc"}};
    envelope.items.push_back(EnvelopeItem::json_item("event", {{"message", "two\nlines é"}}));
    EnvelopeItem raw;
    raw.headers = {{"type", "attachment"}};
    // The line break inside the payload stays as it is. A reader finds the end by the length, here
    // 5 + 1 + 12 = 18 bytes, and not by looking for a newline.
    raw.payload = "bytes\nwith newline";
    envelope.items.push_back(raw);
    const std::string text = envelope.serialize();
    // In this raw literal the \n is two characters, the JSON escape, so the event stays on one
    // line. The length counts bytes: é takes two in UTF-8, which makes 27.
    const std::string event_payload = R"({"message":"two\nlines é"})";
    EXPECT_EQ(text,
              "{\"event_id\":\"abc\"}\n"
              "{\"type\":\"event\",\"content_type\":\"application/json\",\"length\":" +
                  std::to_string(event_payload.size()) + "}\n" + event_payload +
                  "\n{\"type\":\"attachment\",\"length\":18}\nbytes\nwith newline\n");
    // The category is not always the item's type: an event counts as error, a client report as
    // internal, and an unknown type falls back to default. Pauses and lost-event counts go by
    // these category names.
    const std::vector<std::pair<std::string, std::string>> categories = {
        {"event", "error"},     {"transaction", "transaction"}, {"attachment", "attachment"},
        {"session", "session"}, {"client_report", "internal"},  {"whatever", "default"}};
    for (const auto& [type, category] : categories) EXPECT_EQ(data_category_of(type), category);
}

// ---- secrets ----------------------------------------------------------------------------

TEST(SensitiveData, CredentialsAreMaskedWhereverTheyAppear) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;  // must be gone
        std::vector<std::string> kept;     // must stay
    };
    // The same credentials in the shapes in which logs show them: query strings, header lines,
    // printed dictionaries, JSON, and JSON held as text inside other text, where the quotes are
    // escaped. The last case has no secret and guards against masking too much, since cookies_seen
    // and authorized only resemble the keys.
    const std::vector<Case> cases = {
        {"GET https://acme/x?access_token=abc-DEF_123&x=1 failed", {"abc-DEF_123"}, {"x=1"}},
        {"Authorization: OAUTH oauth_token=tok-9,oauth_version=2.0", {"tok-9"}, {"Authorization"}},
        {"headers {'Authorization': 'Bearer sekrit', 'Accept': '*/*'}",
         {"sekrit"},
         {"'Accept': '*/*'", "Authorization"}},
        {"Set-Cookie: sid=v4lue; Path=/\nnext line", {"v4lue"}, {"next line"}},
        {"cookie=sid=v4lue", {"v4lue"}, {}},
        {R"(body {"cfs_url": "https://acme", "cookies": {"sid": "v4lue", "lang": "en"}})",
         {"v4lue"},
         {"https://acme"}},
        {R"({"cookies": "{\"sid\": \"v4lue\"}", "user": "alice"})", {"v4lue"}, {"alice"}},
        {R"({"access_token": "tok-9", "password": "pw1"})", {"tok-9", "pw1"}, {}},
        {"refresh_token=rt1&password=pw2", {"rt1", "pw2"}, {}},
        {"Bearer abc.def.ghi rest", {"abc.def.ghi"}, {"rest"}},
        {R"(request body: {\"cookies\": {\"sid\": \"v4lue\"}, \"user\": \"alice\"})",
         {"v4lue"},
         {"alice"}},
        {"Authorization:Bearer t0k3n", {"t0k3n"}, {}},
        {"plain message about file token 12345, cookies_seen=3 authorized",
         {},
         {"file token 12345", "cookies_seen=3", "authorized"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string out = scrub_secrets(c.text);
        for (const auto& s : c.secrets) EXPECT_EQ(out.find(s), std::string::npos) << out;
        // Masking must stop at the end of the value, or the rest of the message would be lost to
        // whoever reads the report.
        for (const auto& k : c.kept) EXPECT_NE(out.find(k), std::string::npos) << out;
    }
}

// The flag decides about the server name alone; credentials are masked even when personal data may
// be sent. The hook changes the event in place, which is why the first call works on a copy.
TEST(SensitiveData, EventHookScrubsEveryTextAndKeepsServerNameWithPersonalData) {
    Json event = {{"server_name", "pc-1"},
                  {"logentry", {{"message", "Cookie: sid=v4lue"}}},
                  {"exception", {{"values", {{{"value", "access_token=tok-9"}}}}}},
                  {"extra", {{"nested", {"Authorization: Bearer tok-9"}}}}};
    Json with_pii = event;
    remove_sensitive_data(with_pii, true);
    EXPECT_EQ(with_pii["server_name"], "pc-1");
    // Searching the whole dump covers all depths at once: the message, the exception value and the
    // array nested in extra.
    const std::string text = with_pii.dump();
    EXPECT_EQ(text.find("v4lue"), std::string::npos) << text;
    EXPECT_EQ(text.find("tok-9"), std::string::npos) << text;
    remove_sensitive_data(event, false);
    EXPECT_FALSE(event.contains("server_name"));
}

// ---- sample rate ----------------------------------------------------------------------

TEST(SampleRate, EnvironmentChoice) {
    // Only the exact text qa selects the test environment. Null, empty text, capitals or a
    // trailing blank all fall back to prod.
    EXPECT_EQ(sentry_environment(nullptr), "prod");
    EXPECT_EQ(sentry_environment(""), "prod");
    EXPECT_EQ(sentry_environment("QA"), "prod");
    EXPECT_EQ(sentry_environment("qa "), "prod");
    EXPECT_EQ(sentry_environment("qa"), "qa");
    EXPECT_NE(sentry_dsn_for("qa"), sentry_dsn_for("prod"));
}

// Connects the real log to a service: an error record goes through the destination to emit and, if
// it is not sampled away, into the transport's queue, where the tests read it. The clock and the
// log capture let them check times and the lines that the service itself logs.
struct ServiceFixture {
    explicit ServiceFixture(const std::string& environment, Uniform uniform = {}) {
        // Cleared before the service exists, because its constructor may already log a rate line
        // that the tests count.
        test::LogCapture::instance().clear();
        SentryOptions options;
        options.environment = environment;
        options.dsn = kDsn;
        options.context = agent_event_context(environment, 1'700'000'000);
        options.uniform = std::move(uniform);
        service = std::make_unique<SentryService>(bus, std::move(options), clock);
        // Added only after the service is built, since the callback uses it for each record.
        destination = log::add_error_destination(
            [this](const log::Record& record) { service->emit(record); });
    }
    // The callback holds this fixture's address, so it must be gone before the service is
    // destroyed; a later record would otherwise reach a dead object.
    ~ServiceFixture() { log::remove_error_destination(destination); }
    std::vector<std::string> rate_lines() const {
        return test::LogCapture::instance().messages(log::INFO_LEVEL,
                                                     "Updating sentry sample rate");
    }
    // Expects single events only: std::get throws if a queued item is an envelope.
    std::vector<Json> queued_events() const {
        std::vector<Json> events;
        for (const auto& item : service->transport().queued_items())
            events.push_back(std::get<PayloadWrapper>(item).event);
        return events;
    }

    // The bus and the clock are handed to the service, so they are declared first and destroyed
    // after it.
    Bus bus;
    ManualClock clock{1000.0, 1'700'000'500.0};
    std::unique_ptr<SentryService> service;
    log::DestinationId destination = 0;
};

// Production starts at 0 and says nothing until the configuration brings another rate. The qa
// environment starts at 1.0, logs that once, and ignores later updates.
TEST(SampleRate, StartRateAndUpdates) {
    {
        ServiceFixture prod("prod");
        EXPECT_EQ(prod.service->sample_rate(), 0.0);
        EXPECT_TRUE(prod.rate_lines().empty());
        prod.service->update_sample_rate(0.0);
        EXPECT_TRUE(prod.rate_lines().empty());
        prod.service->update_sample_rate(0.25);
        EXPECT_EQ(prod.service->sample_rate(), 0.25);
        EXPECT_EQ(prod.rate_lines(),
                  std::vector<std::string>{"Updating sentry sample rate to 0.25 (config update)"});
        prod.service->update_sample_rate(0.25);  // the same rate: nothing logged
        EXPECT_EQ(prod.rate_lines().size(), 1u);
    }
    {
        ServiceFixture qa("qa");
        EXPECT_EQ(qa.service->sample_rate(), 1.0);
        EXPECT_EQ(qa.rate_lines(),
                  std::vector<std::string>{"Updating sentry sample rate to 1.0 (init)"});
        qa.service->update_sample_rate(0.2);
        EXPECT_EQ(qa.service->sample_rate(), 1.0);
        EXPECT_EQ(qa.rate_lines().size(), 1u);
    }
}

TEST(SampleRate, LowestRateOfTheAccounts) {
    auto settings = [](Json value) { return std::optional<Json>(std::move(value)); };
    struct Case {
        const char* name;
        // An empty entry stands for an account whose settings did not arrive, which differs from
        // settings that lack the key.
        std::vector<std::optional<Json>> answers;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {"two rates",
         {settings({{"sentrySampleRate", 0.25}}), settings({{"sentrySampleRate", 0.5}})},
         0.25},
        {"two rates, other order",
         {settings({{"sentrySampleRate", 0.5}}), settings({{"sentrySampleRate", 0.25}})},
         0.25},
        {"above one", {settings({{"sentrySampleRate", 3.0}})}, 1.0},
        {"integer", {settings({{"sentrySampleRate", 0}})}, 0.0},
        {"missing next to 0.1",
         {settings({{"other", 1}}), settings({{"sentrySampleRate", 0.1}})},
         0.1},
        {"not a number", {settings({{"sentrySampleRate", "0.1"}}), std::nullopt}, std::nullopt},
        {"nothing answers", {std::nullopt, std::nullopt}, std::nullopt},
        {"no accounts", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<double> rate;
        // Folds the answers one by one, starting from no rate. Rates above 1 are cut to 1.0, and
        // answers without a number leave the result as it was. An empty result means that no
        // account named a rate, which is not the same as 0.0.
        for (const auto& answer : c.answers) rate = lower_sample_rate(rate, answer);
        EXPECT_EQ(rate, c.expected) << c.name;
    }
}

// An event is kept when the draw is strictly below the rate. At 0.5 against 0.5 it is dropped, at
// 0.49 it goes through, and at rate 0 no draw can pass.
TEST(SampleRate, SamplingKeepsAnEventOnlyBelowTheRate) {
    std::atomic<double> draw{0.5};
    ServiceFixture fx("prod", [&draw] { return draw.load(); });
    log::error("before any settings", kMonitorTag);
    EXPECT_EQ(fx.service->transport().queued(), 0u);
    fx.service->update_sample_rate(0.5);
    log::error("draw equals rate", kMonitorTag);
    EXPECT_EQ(fx.service->transport().queued(), 0u);
    draw = 0.49;
    log::error("draw below rate", kMonitorTag);
    ASSERT_EQ(fx.service->transport().queued(), 1u);
    EXPECT_EQ(fx.queued_events()[0]["logentry"]["message"], "draw below rate");
    // Both dropped events are counted, the one before any settings too. The extra parentheses keep
    // the macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ((fx.service->transport().lost_events()[{"error", "sample_rate"}]), 2);
}

// ---- events from log records ------------------------------------------------------------

TEST(SentryEvents, LogRecordsBecomeEventsWithScopeAndProcessData) {
    // The qa rate is 1.0, so sampling drops nothing and each error record must give an event.
    ServiceFixture fx("qa");
    std::thread worker([] {
        set_current_thread_name("MONITOR");
        // Scopes nest, and the innermost one supplies the user and tags: the event must name alice
        // and not bob.
        auto outer = push_scope("bob", "beta", "dev-bob");
        // The scope lasts as long as the object it returns, so it needs a name; a discarded result
        // would close it before the first log line.
        auto scope = push_scope("alice", "acme", "dev-alice");
        log::warn("a warning is no report", kMonitorTag);
        log::info("neither is information", kMonitorTag);
        log::error("Upload failed for {}", kMonitorTag, "/Docs/a.txt");
    });
    // Joined before the next error is logged, which makes the worker's event the first in the
    // queue.
    worker.join();
    try {
        try {
            throw std::runtime_error("disk full");
        } catch (...) {
            // Wraps the first error inside the second, which gives the event a chain of two
            // exceptions to unfold.
            std::throw_with_nested(std::logic_error("cannot save"));
        }
    } catch (...) {
        // No exception is passed: the call picks up the one being handled, so it has to stand
        // inside the catch block.
        log::exception("Saving failed", kClientTag);
    }
    const auto events = fx.queued_events();
    ASSERT_EQ(events.size(), 2u);

    const Json& first = events[0];
    EXPECT_EQ(first["level"], "error");
    EXPECT_EQ(first["logger"], "MONITOR");
    EXPECT_EQ(first["logentry"]["message"], "Upload failed for /Docs/a.txt");
    EXPECT_EQ(first["user"], (Json{{"username", "alice"}}));
    EXPECT_EQ(first["tags"]["domain"], "acme");
    EXPECT_EQ(first["tags"]["device_id"], "dev-alice");
    EXPECT_EQ(first["tags"]["build_ver"], meta::get_version_display());
    // The start time given to the fixture, 1'700'000'000 s after the epoch, written in UTC.
    EXPECT_EQ(first["tags"]["start_time"], "2023-11-14 22:13:20");
    EXPECT_EQ(first["extra"]["thread_name"], "MONITOR");
    EXPECT_EQ(first["extra"]["process_name"], "tandril");
    EXPECT_EQ(first["release"], release_of(meta::get_version_display()));
    EXPECT_EQ(first["environment"], "qa");
    EXPECT_EQ(first["event_id"].get<std::string>().size(), 32u);
    EXPECT_TRUE(first["contexts"]["platform"].contains("name"));
    EXPECT_TRUE(first["contexts"]["platform"].contains("version"));
    EXPECT_TRUE(first["contexts"]["platform"]["arch"] == "64bit" ||
                first["contexts"]["platform"]["arch"] == "32bit");
    // A message event carries the stack where it was logged.
    EXPECT_FALSE(first["threads"]["values"][0]["stacktrace"]["frames"].empty());

    // The main thread has no scope open: no user, no account tags.
    const Json& second = events[1];
    EXPECT_FALSE(second.contains("user"));
    EXPECT_FALSE(second["tags"].contains("domain"));
    EXPECT_EQ(second["logger"], "CLIENT");
    const Json& values = second["exception"]["values"];
    ASSERT_EQ(values.size(), 2u);
    // The cause first, the exception that was caught last.
    EXPECT_EQ(values[0]["type"], "std::runtime_error");
    EXPECT_EQ(values[0]["value"], "disk full");
    // Only part of the name is compared, because throw_with_nested throws a library type derived
    // from logic_error and not logic_error itself.
    EXPECT_NE(values[1]["type"].get<std::string>().find("logic_error"), std::string::npos);
    EXPECT_EQ(values[1]["value"], "cannot save");
    EXPECT_FALSE(values[1]["stacktrace"]["frames"].empty());
}

// A level between two named ones takes the lower name, so 45 is still error. A release keeps the
// first three parts of a version, and a shorter version stays as it is.
TEST(SentryEvents, LevelsAndReleases) {
    EXPECT_EQ(sentry_level(50), "fatal");
    EXPECT_EQ(sentry_level(45), "error");
    EXPECT_EQ(sentry_level(40), "error");
    EXPECT_EQ(sentry_level(30), "warning");
    EXPECT_EQ(sentry_level(20), "info");
    EXPECT_EQ(sentry_level(10), "debug");
    EXPECT_EQ(release_of("2.4.8.66"), "2.4.8");
    EXPECT_EQ(release_of("2"), "2");
    EXPECT_NE(new_event_id(), new_event_id());
}

TEST(SentryEvents, UncaughtExceptionIsFatal) {
    ServiceFixture fx("qa");
    // The exception is handed over as a pointer and never thrown here, so the call does not depend
    // on being inside a catch block.
    fx.service->capture_uncaught(std::make_exception_ptr(std::out_of_range("index 7")));
    const auto events = fx.queued_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "index 7");
    // Together with the fatal level this tells a crash apart from an exception that was caught and
    // logged.
    EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"]["handled"], false);
}

// ---- queue and counters -----------------------------------------------------------------

TEST(SentryQueue, OverflowDropsTheOldestAndCountsIt) {
    ManualClock clock;
    TransportOptions options;
    options.dsn = kDsn;
    KVSentryTransport transport(options, clock);
    // One more than the queue holds: event 0 is pushed out, which leaves 1 to 100.
    for (int i = 0; i < 101; ++i) transport.capture_event({{"n", i}});
    const auto items = transport.queued_items();
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(std::get<PayloadWrapper>(items.front()).event["n"], 1);
    EXPECT_EQ(std::get<PayloadWrapper>(items.back()).event["n"], 100);
    EXPECT_EQ(transport.lost_events(), (LostEvents{{{"error", "queue_overflow"}, 1}}));

    // An envelope pushed out counts each of its items under its own category.
    Envelope envelope;
    envelope.items.push_back(EnvelopeItem::json_item("event", {}));
    envelope.items.push_back(EnvelopeItem::json_item("client_report", {}));
    // With room for one entry, the envelope fits although it has two items, since it takes a
    // single place. The event after it pushes the whole envelope out, and each item is counted.
    options.transport_queue_size = 1;
    KVSentryTransport small(options, clock);
    small.capture_envelope(envelope);
    small.capture_event({{"n", 1}});
    EXPECT_EQ(small.lost_events(),
              (LostEvents{{{"error", "queue_overflow"}, 1}, {{"internal", "queue_overflow"}, 1}}));
}

// Counting a loss must not break the sender that reports it: without a category the call does not
// throw, counts nothing and tells the internal callback once.
TEST(SentryQueue, CountingWithoutACategoryIsSwallowedAndToldInternally) {
    ManualClock clock;
    TransportOptions options;
    options.dsn = kDsn;
    std::vector<std::string> internal;
    KVSentryTransport transport(options, clock, [&internal](int, const std::string& message) {
        internal.push_back(message);
    });
    EXPECT_NO_THROW(transport.record_lost_event("network_error"));
    ASSERT_EQ(internal.size(), 1u);
    EXPECT_NE(internal[0].find("data category not provided"), std::string::npos);
    EXPECT_TRUE(transport.lost_events().empty());
    transport.record_lost_event("network_error", "session");
    // The key is category first, then reason, the reverse of the order in which the call takes
    // them.
    EXPECT_EQ(transport.lost_events(), (LostEvents{{{"session", "network_error"}, 1}}));
}

TEST(SentryQueue, FlushTellsThePendingCountWhenItsWaitRunsOut) {
    ManualClock clock;
    TransportOptions options;
    options.dsn = kDsn;
    KVSentryTransport transport(options, clock);
    // Nobody moves the manual clock at this point, so a wait here would not end.
    EXPECT_TRUE(transport.flush(2.0));  // nothing queued: returns at once
    transport.capture_event({{"n", 1}});
    transport.capture_event({{"n", 2}});
    // The two events are still queued, so a flush that may not wait reports failure at once.
    EXPECT_FALSE(transport.flush(0));  // no time-out: no wait

    std::thread mover([&clock] {
        // The clock may move only once flush is waiting on it. If it moved earlier, the 2.5 s
        // could pass before flush had set its deadline, and the wait would never run out.
        ASSERT_TRUE(test::wait_for([&clock] { return clock.waiters() > 0; }));
        clock.advance(2.5);
    });
    std::vector<std::pair<std::size_t, double>> calls;
    EXPECT_FALSE(transport.flush(2.0, [&calls](std::size_t pending, double timeout) {
        calls.emplace_back(pending, timeout);
    }));
    mover.join();
    // The callback comes once, with both events still pending and the time-out as the caller gave
    // it, not the 2.5 s that really passed on the clock.
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, double>>{{2, 2.0}}));
}

}  // namespace
}  // namespace tandril::diagnostics
