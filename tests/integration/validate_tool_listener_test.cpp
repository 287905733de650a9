// The "validate" tool in the real listener: a body that breaks its rule, or
// no body, ends with 400 and the generic error body before the endpoint
// runs; a good body reaches the endpoint checked, in either framing.
#include <gtest/gtest.h>

#include <atomic>

#include "api/body_rules.h"
#include "api/responses.h"
#include "api/server_header.h"
#include "api/validate_tool.h"
#include "engine/https_listener.h"
#include "test_support.h"

namespace tandril {
namespace {

// Both endpoints share one handler, which counts its calls and echoes the checked body. A test can
// therefore tell a request stopped by a tool from one that reached its endpoint.
struct Rig {
    // On a free port.
    Rig() {
        tools.add(api::server_header_tool());
        // Stands in for the check of an origin's statement and looks only at the Origin header. A
        // request without one gives an empty optional, which never equals the acme value, so it is
        // refused too.
        auto accept_acme = [](const std::optional<std::string>& origin, const std::string&,
                              std::optional<bool>, bool) {
            return origin == std::optional<std::string>("https://acme.example");
        };
        // Rules are keyed by the full request path, so each key has to match the mount's prefix
        // joined with the endpoint's name below: "/t" and "edit" give "/t/edit".
        tools.add(api::validate_tool({{"/t/edit", api::edit_body_rule(accept_acme)},
                                      {"/t/status", api::status_body_rule()}}));
        ServerConfig config;
        config.port = 0;
        auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            ++endpoint_runs;
            if (req.method != "POST") {
                res.status = 204;
                return;
            }
            // Echoes what the tool left for the endpoint, not the raw req.body, so the reply shows
            // what the rule dropped or rewrote.
            api::send_json(res, api::success(Json{{"body", api::checked_body(req)}}));
        };
        Mount mount{"/t",
                    {Endpoint{"edit", {"OPTIONS", "POST"}, echo},
                     Endpoint{"status", {"OPTIONS", "POST"}, echo}}};
        listener = std::make_unique<HttpsListener>(config, tools, std::vector<Mount>{mount},
                                                   api::get_error_page);
        listener->start();
        // Port 0 leaves the choice to the system, so the real number is read only after start().
        port = listener->port();
    }
    // The handler holds a pointer to this Rig, so the listener is stopped and joined before any
    // member goes away.
    ~Rig() {
        listener->stop();
        listener->join();
    }
    test::HttpReply post(const std::string& path, const std::string& body,
                         std::vector<std::string> headers = {}) {
        test::HttpRequest r;
        r.method = "POST";
        r.url = "http://127.0.0.1:" + std::to_string(port) + path;
        r.body = body;
        headers.push_back("Content-Type: application/json");
        r.headers = std::move(headers);
        return test::http(r);
    }
    int port = 0;
    RequestTools tools;
    std::atomic<int> endpoint_runs{0};
    // Declared last and so destroyed first, ahead of the tools and the counter that its requests
    // use.
    std::unique_ptr<HttpsListener> listener;
};

TEST(ValidateToolListener, RefusedBodiesGet400AndTheGenericBody) {
    test::Watchdog watchdog(std::chrono::seconds(60), "validate tool");
    Rig rig;
    const std::string acme = "Origin: https://acme.example";
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        std::vector<std::string> headers;
    };
    // Each body has one fault. The last two differ from an accepted edit in a single point:
    // "x.EXE" comes with the good origin, so only the extension can fail it, while "x.txt" comes
    // without an Origin header.
    const Case cases[] = {
        {"no body", "/t/status", "", {}},
        {"not JSON", "/t/status", "tokens=1", {}},
        {"boolean token", "/t/status", R"({"tokens": [true]})", {}},
        {"missing tokens", "/t/status", "{}", {}},
        {"blocked extension",
         "/t/edit",
         R"({"cfs_url": "https://acme.example", "fs_path": "x.EXE", "user": "a", "type": "CFS"})",
         {acme}},
        {"cfs_url without the origin's statement",
         "/t/edit",
         R"({"cfs_url": "https://acme.example", "fs_path": "x.txt", "user": "a", "type": "CFS"})",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = rig.post(c.path, c.body, c.headers);
        EXPECT_EQ(r.status, 400) << r.error;
        EXPECT_EQ(r.body, api::generic_error_body());
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
        EXPECT_EQ(r.count("Server"), 1u);
    }
    // The counter covers the whole table, so one refused body that slipped through would show
    // here.
    EXPECT_EQ(rig.endpoint_runs.load(), 0) << "no refused body reaches its endpoint";
}

TEST(ValidateToolListener, TheEndpointGetsTheCheckedBody) {
    test::Watchdog watchdog(std::chrono::seconds(60), "validate tool");
    Rig rig;
    // The rule drops "extra", turns "cfs" into "CFS" and trims "  ann " to "ann". The reply is
    // compared as text, so key order counts as well.
    const std::string edit =
        R"({"extra": [1], "type": "cfs", "user": "  ann ", "fs_path": ".config/x.txt", "cfs_url": "https://acme.example", "cookies": {"sid": "1"}})";
    for (const auto& framing :
         {std::vector<std::string>{"Origin: https://acme.example"},
          std::vector<std::string>{"Origin: https://acme.example", "Transfer-Encoding: chunked"}}) {
        auto r = rig.post("/t/edit", edit, framing);
        ASSERT_EQ(r.status, 200) << r.error << r.body;
        EXPECT_EQ(
            r.body,
            R"({"status": "success", "body": {"type": "CFS", "user": "ann", "fs_path": ".config/x.txt", "cfs_url": "https://acme.example", "cookies": {"sid": "1"}}})");
    }
    // An empty token list is valid, unlike the missing one refused above, and status needs no
    // Origin here.
    auto r = rig.post("/t/status", R"({"tokens": [], "more": 1})");
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, R"({"status": "success", "body": {"tokens": []}})");
    // A preflight carries no body and is not checked.
    test::HttpRequest options;
    options.method = "OPTIONS";
    options.url = "http://127.0.0.1:" + std::to_string(rig.port) + "/t/edit";
    // The 204 comes from the handler's branch for methods other than POST, so the request did pass
    // the tool without a body.
    EXPECT_EQ(test::http(options).status, 204);
}

}  // namespace
}  // namespace tandril
