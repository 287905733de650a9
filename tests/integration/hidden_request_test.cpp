// Requests hidden in the body of a request the listener answers early.
// Whatever the listener answers without reading the whole declared body
// (httplib's own answers to a request it cannot parse, the refusals of the
// request tools, 405, 404 and the rest) must end the connection: the bytes
// that follow on it are that body, and a page may put a whole request
// there, one that carries no Origin. The listener here is the real one with
// the agent's request tools and a test mount; the hidden request asks for
// an endpoint that counts its calls.
#include <gtest/gtest.h>

#include <atomic>

#include "api/cors.h"
#include "api/host_guard.h"
#include "api/origin_check.h"
#include "api/responses.h"
#include "api/server_header.h"
#include "engine/https_listener.h"
#include "raw_connection.h"
#include "test_support.h"

namespace tandril {
namespace {

using namespace std::chrono_literals;

constexpr const char* HIDDEN = "GET /t/hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Rig {
    // On a free port.
    explicit Rig(bool tls) {
        tools.add(api::host_guard_tool());
        tools.add(api::server_header_tool());
        // Every origin is refused.
        tools.add(api::cors_tool([](const auto&, const auto&, auto, bool) { return false; }));
        ServerConfig config;
        config.port = 0;
        config.keep_alive_timeout_s = 1;
        if (tls) {
            config.cert_file = test::devkit("agent-chain.pem");
            config.key_file = test::devkit("agent-key.pem");
        }
        auto answer = [](const httplib::Request&, httplib::Response& res) {
            api::send_json(res, api::success());
        };
        Mount mount{"/t",
                    {Endpoint{"version", {"OPTIONS", "GET"}, answer},
                     Endpoint{"post", {"OPTIONS", "POST"}, answer},
                     Endpoint{"hidden",
                              {"GET", "POST"},
                              [this](const httplib::Request&, httplib::Response& res) {
                                  ++hidden_calls;
                                  api::send_json(res, api::success());
                              }}}};
        listener = std::make_unique<HttpsListener>(config, tools, std::vector<Mount>{mount},
                                                   api::get_error_page);
        listener->start();
        port = listener->port();
    }
    ~Rig() {
        listener->stop();
        listener->join();
    }
    int port = 0;
    RequestTools tools;
    std::atomic<int> hidden_calls{0};
    std::unique_ptr<HttpsListener> listener;
};

struct EarlyAnswer {
    const char* name;
    std::string request_line;
    std::string headers;  // each ending in CRLF; a Host is added unless one is here
    int status;
};

// Every answer the listener gives before it reads the body.
std::vector<EarlyAnswer> early_answers() {
    const std::string text = "Content-Type: text/plain\r\n";
    return {
        {"two question marks", "POST /t/post?a?b HTTP/1.1", text, 400},
        {"unknown method", "FOO /t/post HTTP/1.1", text, 400},
        {"unknown HTTP version", "POST /t/post HTTP/1.7", text, 400},
        {"target too long", "POST /t/" + std::string(9000, 'a') + " HTTP/1.1", text, 414},
        {"bad Range", "GET /t/version HTTP/1.1", "Range: bytes=z-\r\n", 416},
        {"TRACE", "TRACE /nope HTTP/1.1", "", 400},
        {"preflight with a body", "OPTIONS /t/post HTTP/1.1",
         "Origin: https://evil.example\r\nAccess-Control-Request-Method: POST\r\n", 204},
        {"GET with a body", "GET /t/version HTTP/1.1", "", 200},
        {"HEAD with a body", "HEAD /t/version HTTP/1.1", "", 405},
        {"method not allowed", "PUT /t/version HTTP/1.1", text, 405},
        {"foreign host", "POST /t/post HTTP/1.1", "Host: evil.example\r\n" + text, 421},
        {"no host", "POST /t/post HTTP/1.1", "Host:\r\n" + text, 421},
        {"refused origin", "POST /t/post HTTP/1.1", "Origin: https://evil.example\r\n" + text, 403},
        {"unknown path", "GET /nope HTTP/1.1", "", 404},
    };
}

std::string head_of(const EarlyAnswer& c, size_t body_size) {
    const bool has_host = c.headers.find("Host:") != std::string::npos;
    return c.request_line + "\r\n" + (has_host ? "" : "Host: 127.0.0.1\r\n") + c.headers +
           "Content-Length: " + std::to_string(body_size) + "\r\n\r\n";
}

class HiddenRequest : public ::testing::TestWithParam<bool> {};

// The whole request in one piece, as a browser sends it, and the body sent
// only once the first answer has come: either way one answer, then the end
// of the connection, and the hidden request never runs.
TEST_P(HiddenRequest, EveryEarlyAnswerEndsItsConnection) {
    const bool tls = GetParam();
    test::Watchdog watchdog(std::chrono::seconds(120), "hidden requests");
    Rig rig(tls);
    for (const auto& c : early_answers()) {
        for (const bool body_after_answer : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (body_after_answer ? ", body after the answer" : ""));
            const int calls_before = rig.hidden_calls.load();
            test::RawConnection conn(rig.port, tls);
            ASSERT_TRUE(conn.ok());
            const std::string head = head_of(c, std::string(HIDDEN).size());
            std::string raw;
            if (body_after_answer) {
                ASSERT_TRUE(conn.send(head));
                raw = conn.read_until("\r\n\r\n", 10s);
                conn.send(HIDDEN);  // may fail: the listener has closed
            } else {
                ASSERT_TRUE(conn.send(head + HIDDEN));
            }
            bool closed = false;
            raw += conn.read_to_end(10s, &closed);
            EXPECT_EQ(test::answer_statuses(raw), std::vector<int>{c.status}) << raw;
            EXPECT_TRUE(closed);
            EXPECT_EQ(rig.hidden_calls.load(), calls_before) << "the hidden request ran";
        }
    }
    // The same request on its own is served, and an answer that keeps its
    // connection open serves the next request on it.
    const int calls_before = rig.hidden_calls.load();
    test::RawConnection conn(rig.port, tls);
    ASSERT_TRUE(conn.ok());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(conn.send(HIDDEN));
        const std::string raw = conn.read_until("}", 10s);
        EXPECT_EQ(test::answer_statuses(raw), std::vector<int>{200}) << raw;
        EXPECT_NE(raw.find("Keep-Alive"), std::string::npos) << raw;
    }
    // A body that was read whole leaves the connection usable: the request
    // sent after its answer is served. (Browsers do not pipeline, so the
    // next request is sent only once the answer has come.)
    const std::string body = R"({"tokens": []})";
    ASSERT_TRUE(conn.send("POST /t/post HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
    std::string raw = conn.read_until("}", 10s);
    ASSERT_TRUE(conn.send(HIDDEN));
    raw += conn.read_until("}", 10s);
    EXPECT_EQ(test::answer_statuses(raw), (std::vector<int>{200, 200})) << raw;
    EXPECT_EQ(rig.hidden_calls.load(), calls_before + 3);
}

INSTANTIATE_TEST_SUITE_P(Listener, HiddenRequest, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace tandril
