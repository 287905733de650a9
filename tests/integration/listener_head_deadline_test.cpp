// ctest-labels: threaded
// The listener's deadline for a request head: a connection that trickles
// its head (or its TLS handshake) a byte at a time is closed once the
// deadline passes, however steadily its bytes come, while a connection that
// sends its requests promptly stays open and a new one is served. The
// listener times heads on a manual clock, so the test moves time instead of
// waiting for it.
#include <gtest/gtest.h>

#include "core/log/log.h"
#include "core/os/clock.h"
#include "engine/https_listener.h"
#include "log_capture.h"
#include "raw_connection.h"
#include "test_support.h"

namespace tandril {
namespace {

using namespace std::chrono_literals;

constexpr int DEADLINE_S = 10;
constexpr const char* REQUEST = "GET /t/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr const char* CLOSED_ENTRY = "Closed a connection that sent no complete request head";

struct Rig {
    explicit Rig(bool tls) {
        ServerConfig config;
        config.port = 0;
        config.request_head_timeout_s = DEADLINE_S;
        if (tls) {
            config.cert_file = test::devkit("agent-chain.pem");
            config.key_file = test::devkit("agent-key.pem");
        }
        Mount mount{"/t",
                    {Endpoint{"ping", {"GET"}, [](const httplib::Request&, httplib::Response& res) {
                                  res.set_content("pong", "text/plain");
                              }}}};
        listener = std::make_unique<HttpsListener>(
            config, tools, std::vector<Mount>{mount},
            [](const httplib::Request&, httplib::Response&) {}, clock);
        listener->start();
    }
    ~Rig() {
        listener->stop();
        listener->join();
    }
    ManualClock clock;
    RequestTools tools;
    std::unique_ptr<HttpsListener> listener;
};

// One request on `conn` and its answer's statuses.
std::vector<int> ask(test::RawConnection& conn) {
    if (!conn.send(REQUEST)) return {};
    return test::answer_statuses(conn.read_until("pong", 20s));
}

struct Case {
    const char* name;
    bool tls;
    // Whether the slow connection makes its TLS handshake (and then trickles
    // the request head) or trickles the handshake itself.
    bool handshake;
    std::string first_bytes;
};

TEST(ListenerHeadDeadline, TrickledHeadIsClosedWhilePromptConnectionsAreServed) {
    test::Watchdog watchdog(120s, "head deadline");
    const std::string head = "GET /t/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    // A TLS record of 512 bytes that starts a client hello: the listener
    // waits for the rest of it.
    const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    const Case cases[] = {
        {"plain, head", false, false, head},
        {"TLS, head", true, true, head},
        {"TLS, handshake", true, false, hello},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture::instance().clear();
        Rig rig(c.tls);
        const int port = rig.listener->port();
        // The prompt connection is answered once before the slow one comes.
        // (httplib, which is not built for the thread sanitizer, fills a
        // static table with the first request line it parses; a second
        // request thread parsing at the same moment would be reported,
        // though the C++ run-time orders the two.)
        test::RawConnection prompt(port, c.tls);
        ASSERT_TRUE(prompt.ok());
        ASSERT_EQ(ask(prompt), std::vector<int>{200});
        test::RawConnection slow(port, c.handshake);
        ASSERT_TRUE(slow.ok());
        ASSERT_TRUE(slow.send(c.first_bytes));

        // Each round the prompt connection asks and is answered, time moves
        // on by less than the deadline, and the slow one sends a byte more.
        bool closed = false;
        for (int round = 0; round < 200 && !closed; ++round) {
            ASSERT_EQ(ask(prompt), std::vector<int>{200}) << "round " << round;
            rig.clock.advance(DEADLINE_S * 0.4);
            slow.send("a");  // fails once the listener has closed the connection
            slow.read_to_end(50ms, &closed);
        }
        EXPECT_TRUE(closed) << "the trickling connection is still open";
        EXPECT_EQ(ask(prompt), std::vector<int>{200}) << "the prompt connection was closed";
        test::RawConnection fresh(port, c.tls);
        ASSERT_TRUE(fresh.ok());
        EXPECT_EQ(ask(fresh), std::vector<int>{200});
        EXPECT_TRUE(test::wait_for([] {
            return !test::LogCapture::instance().messages(log::INFO_LEVEL, CLOSED_ENTRY).empty();
        }));
    }
}

}  // namespace
}  // namespace tandril
