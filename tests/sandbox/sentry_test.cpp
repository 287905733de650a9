// The Sentry-protocol receiver: events and envelopes are recorded, and the
// answers (429, Retry-After, X-Sentry-Rate-Limits) follow the admin switch.

#include "sandbox_harness.h"

namespace tandril::sandbox_test {
namespace {

// Shared by both helpers below, so a rejection in their tests comes from the body and not from the
// authentication.
const std::string kAuth =
    "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=tandril/2.4.8, "
    "sentry_key=0123456789abcdef0123456789abcdef, sentry_secret=s3cr3t";

// Posts to project 1 while envelope() posts to project 2; the receiver takes the project from the
// path and reports it as text.
HttpReply store(const std::string& event) {
    return SandboxProcess::call("POST", "/api/1/store/", {kAuth, "Content-Type: application/json"},
                                event);
}

HttpReply envelope(const std::string& body) {
    return SandboxProcess::call("POST", "/api/2/envelope/",
                                {kAuth, "Content-Type: application/x-sentry-envelope"}, body);
}

class Sentry : public ::testing::Test {
  protected:
    SandboxProcess sandbox;
};

TEST_F(Sentry, StoreAndEnvelopeAreRecorded) {
    HttpReply stored =
        store(R"({"event_id": "fc6d8c0c43fc4630ad850ee518f1b9d0", "level": "error"})");
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(parse(stored)["id"], "fc6d8c0c43fc4630ad850ee518f1b9d0");

    // A payload with a line break between its members needs the length.
    const std::string payload = "{\"message\":\"two\",\n\"level\":\"warning\"}";
    // One line of envelope headers, then a header line and a payload for each item. The event's
    // payload is 36 bytes, its line break included, and the length lets the receiver read past
    // that break. The client report gives no length, so its payload ends with the line.
    const std::string env =
        "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\",\"sent_at\":\"2024-01-01T00:00:00Z\"}\n"
        "{\"type\":\"event\",\"length\":" +
        std::to_string(payload.size()) + "}\n" + payload +
        "\n{\"type\":\"client_report\"}\n{\"timestamp\":1,\"discarded_events\":[]}";
    HttpReply sent = envelope(env);
    ASSERT_EQ(sent.status, 200) << sent.body;

    json received = SandboxProcess::admin_json("GET", "/sentry")["received"];
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]["project"], "1");
    EXPECT_EQ(received[0]["kind"], "store");
    EXPECT_EQ(received[0]["auth"]["sentry_key"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(received[0]["event"]["level"], "error");
    json items = received[1]["envelope"]["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["payload"]["level"], "warning");
    EXPECT_EQ(items[1]["headers"]["type"], "client_report");
}

// The first call has a valid body, so the missing header alone explains the 401. The others are
// authenticated and fail on content: text that is not JSON, a length of 99 with 2 bytes left, and
// an item without a type.
TEST_F(Sentry, RejectsMissingAuthAndBrokenBodies) {
    EXPECT_EQ(
        SandboxProcess::call("POST", "/api/1/store/", {"Content-Type: application/json"}, "{}")
            .status,
        401);
    EXPECT_EQ(store("not json").status, 400);
    EXPECT_EQ(envelope("{}\n{\"type\":\"event\",\"length\":99}\n{}").status, 400);
    EXPECT_EQ(envelope("{}\n{\"length\":2}\n{}").status, 400);
}

TEST_F(Sentry, AnswersFollowTheSwitchForTheNextCallsOnly) {
    SandboxProcess::admin_json("POST", "/sentry",
                               {{"status", 429}, {"retry_after", "120"}, {"count", 2}});
    // The switch was set for two calls, so both are refused and the third gets 200 again.
    for (int i = 0; i < 2; ++i) {
        HttpReply limited = store("{}");
        EXPECT_EQ(limited.status, 429);
        EXPECT_EQ(limited.header("Retry-After").value_or(""), "120");
    }
    EXPECT_EQ(store("{}").status, 200);

    SandboxProcess::admin_json(
        "POST", "/sentry", {{"status", 200}, {"rate_limits", "60:error:organization, 30::key"}});
    HttpReply ok = envelope("{}\n{\"type\":\"event\"}\n{}");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("X-Sentry-Rate-Limits").value_or(""), "60:error:organization, 30::key");
    // The new setting replaced the earlier one completely, so its Retry-After is gone.
    EXPECT_FALSE(ok.header("Retry-After").has_value());
    // Two refused events, the accepted one and the envelope: a report answered with 429 is
    // recorded too.
    EXPECT_EQ(SandboxProcess::admin_json("GET", "/sentry")["received"].size(), 4u);
}

}  // namespace
}  // namespace tandril::sandbox_test
