// The real listener with test endpoints mounted: an endpoint that throws
// gets the generic error and gives nothing of the exception away; endpoint
// bodies are read whole up to the limit and refused beyond it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "api/responses.h"
#include "api/server_header.h"
#include "engine/https_listener.h"
#include "test_support.h"

namespace tandril {
namespace {

// Text that the throwing endpoints put into their exceptions or answers. Header values are
// searched for it, and since the body must equal the generic error exactly, it cannot be there
// either.
constexpr const char* SECRET = "secret-detail-7f3a";
// Set as max_request_body below. The limit itself still fits: 4096 bytes are answered with 200,
// 4097 with 413.
constexpr size_t LIMIT = 4096;

// Constructing a Rig leaves a listener running, and destroying it ends that listener, so each test
// has its own and needs no cleanup when an assertion fails.
struct Rig {
    // On a free port.
    Rig() {
        tools.add(api::server_header_tool());
        ServerConfig config;
        config.port = 0;
        config.max_request_body = LIMIT;
        // Turns a function that throws into an endpoint handler. The handler keeps its own copy of
        // the function, because it is called long after this lambda has returned.
        auto fails = [](std::function<void()> how) {
            return [how](const httplib::Request&, httplib::Response&) { how(); };
        };
        Mount mount{
            "/t",
            {Endpoint{"what", {"GET"}, fails([] { throw std::runtime_error(SECRET); })},
             Endpoint{"multiline", {"GET"}, fails([] {
                          // The line break would start a second header, X-Injected, if the
                          // exception text were copied into a header unescaped. The test checks
                          // that no such header arrives.
                          throw std::runtime_error(std::string(SECRET) + "\r\nX-Injected: 1");
                      })},
             Endpoint{"other", {"GET"}, fails([] { throw 42; })},
             Endpoint{"after_answering",
                      {"POST"},
                      [](const httplib::Request&, httplib::Response& res) {
                          // The answer is already filled in when the exception comes, so the error
                          // must replace this body and its text/plain type, not add a second
                          // Content-Type to it.
                          res.set_content(SECRET, "text/plain");
                          throw std::logic_error(SECRET);
                      }},
             Endpoint{"echo", {"POST"}, [](const httplib::Request& req, httplib::Response& res) {
                          // Reports what arrived instead of sending it back: "eee" gives size 3
                          // and intact true, an empty body size 0 and intact true.
                          api::send_json(
                              res, api::success(Json{
                                       {"size", req.body.size()},
                                       {"intact", req.body == std::string(req.body.size(), 'e')}}));
                      }}}};
        listener = std::make_unique<HttpsListener>(config, tools, std::vector<Mount>{mount},
                                                   api::get_error_page);
        listener->start();
        // Read only after start(), since the configured port 0 leaves the choice to the system.
        port = listener->port();
    }
    ~Rig() {
        // The stop comes first because join() waits for the listener to end.
        listener->stop();
        listener->join();
    }
    test::HttpReply call(const std::string& method, const std::string& path,
                         const std::string& body = "", std::vector<std::string> headers = {}) {
        test::HttpRequest r;
        r.method = method;
        r.url = "http://127.0.0.1:" + std::to_string(port) + path;
        r.body = body;
        r.headers = std::move(headers);
        return test::http(r);
    }
    int port = 0;
    RequestTools tools;
    std::unique_ptr<HttpsListener> listener;
};

TEST(ListenerAnswers, ThrowingEndpointGivesTheGenericErrorAndNoExceptionText) {
    test::Watchdog watchdog(std::chrono::seconds(60), "throwing endpoint");
    Rig rig;
    struct Case {
        const char* method;
        const char* path;
    };
    const Case cases[] = {{"GET", "/t/what"},
                          {"GET", "/t/multiline"},
                          {"GET", "/t/other"},
                          {"POST", "/t/after_answering"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = rig.call(c.method, c.path);
        EXPECT_EQ(r.status, 500) << r.error;
        EXPECT_EQ(r.body, api::generic_error_body());
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
        EXPECT_EQ(r.count("Content-Type"), 1u);
        EXPECT_EQ(r.count("Server"), 1u);
        EXPECT_EQ(r.header("Server").value_or(""), api::server_header_value());
        // httplib's own exception handling can put the exception text into a header of this name.
        EXPECT_FALSE(r.header("EXCEPTION_WHAT"));
        EXPECT_FALSE(r.header("X-Injected"));
        for (const auto& [name, value] : r.headers) {
            EXPECT_EQ(value.find(SECRET), std::string::npos) << name << ": " << value;
            EXPECT_EQ(value.find("42"), std::string::npos) << name << ": " << value;
        }
    }
    EXPECT_EQ(rig.call("POST", "/t/echo", "eee").status, 200) << "the listener serves on";
}

// An endpoint gets its whole body when it fits the limit, in either
// framing; a longer one is refused with 413 before the endpoint runs.
TEST(ListenerAnswers, EndpointBodiesAreReadUpToTheLimit) {
    test::Watchdog watchdog(std::chrono::seconds(60), "endpoint bodies");
    Rig rig;
    struct Case {
        const char* name;
        size_t size;
        std::vector<std::string> headers;
        long status;
    };
    // An "Expect:" without a value makes curl leave out its own Expect header, so the body is sent
    // without waiting for a 100 Continue. A chunked body declares no total length, so its excess
    // shows only while it is being read.
    const Case cases[] = {
        {"announced", LIMIT, {"Expect:"}, 200},
        {"announced, over", LIMIT + 1, {"Expect:"}, 413},
        {"chunked", LIMIT, {"Transfer-Encoding: chunked", "Expect:"}, 200},
        {"chunked, over", LIMIT + 1, {"Transfer-Encoding: chunked", "Expect:"}, 413},
        {"chunked, far over", 64 * LIMIT, {"Transfer-Encoding: chunked", "Expect:"}, 413},
        {"empty", 0, {}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = rig.call("POST", "/t/echo", std::string(c.size, 'e'), c.headers);
        EXPECT_EQ(r.status, c.status) << r.error;
        if (c.status == 200) {
            auto answer = Json::parse(r.body, nullptr, false);
            EXPECT_EQ(answer.value("size", size_t{0}), c.size) << r.body;
            EXPECT_TRUE(answer.value("intact", false)) << r.body;
        } else {
            EXPECT_EQ(r.body, api::generic_error_body());
            // Part of a refused body may still be unread on the connection, and it must not be
            // taken for the next request.
            EXPECT_EQ(r.header("Connection").value_or(""), "close");
        }
        EXPECT_EQ(r.count("Server"), 1u);
    }
}

}  // namespace
}  // namespace tandril
