// The local web API of the real agent against the sandbox file server: the
// road of one edit (token missing, the OAuth hand-over, the download, the
// stand-in application, status polls), the answers of edit when the server
// or the token fails, the DNS-rebinding guard, and terminate.

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "connect_proxy.h"
#include "sandbox_harness.h"
#include "session_bus.h"
#include "storage/db.h"

namespace tandril::sandbox_test {
namespace {

namespace fs = std::filesystem;
using test::AgentProcess;

std::string url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
using test::AGENT_URL;

class WebApi : public ::testing::Test {
  protected:
    // `open_command`: the stand-in application for edited files.
    // `more_config`: further lines of config.txt; `more_env`: further
    // environment variables.
    void start_agent(const std::string& open_command =
                         "/bin/sh -c 'exec 3<\"$1\"; exec sleep 300' stand-in {path}",
                     const std::string& more_config = "",
                     const std::map<std::string, std::string>& more_env = {}) {
        fs::create_directories(home.path() / "BroldaTandril");
        test::write_file(home.path() / "BroldaTandril" / "config.txt",
                         "ca_bundle = " + test::devkit("ca.pem").string() +
                             "\nopen_command = " + open_command + "\n" + more_config);
        auto env = bus.env();
        for (const auto& [name, value] : more_env) env[name] = value;
        // The sandbox serves the signed statements on its own port.
        env["TANDRIL_DEV_STATEMENT_PORT"] = std::to_string(SandboxProcess::port());
        agent = std::make_unique<AgentProcess>(home.path(), std::vector<std::string>{}, env);
        ASSERT_TRUE(agent->wait_ready()) << agent->error_log();
    }
    ~WebApi() override {
        if (agent) agent->stop();
        // The stand-in applications end with their edit folders' test.
        test::run_command({"/usr/bin/pkill", "-f", "stand-in " + home.path().string()}, {});
    }

    // The service's page: its origin is the sandbox's signed host.
    static std::string page_origin() {
        return SandboxProcess::url("").substr(0, SandboxProcess::url("").size() - 1);
    }

    static test::HttpReply post(const std::string& path, const json& body,
                                std::vector<std::string> headers = {"Origin: " + page_origin()}) {
        test::HttpRequest r;
        r.method = "POST";
        r.url = std::string(AGENT_URL) + path;
        r.ca_file = test::devkit("ca.pem").string();
        headers.push_back("Content-Type: application/json");
        r.headers = std::move(headers);
        r.body = body.dump();
        r.timeout_ms = 15000;
        return test::http(r);
    }
    static json edit_body(const std::string& fs_path, const std::string& sid = "s1") {
        return json{{"cfs_url", SandboxProcess::url("")},
                    {"fs_path", fs_path},
                    {"user", "alice"},
                    {"type", "cfs"},
                    {"cookies", {{"sid", sid}}}};
    }
    json edit(const std::string& fs_path, const std::string& sid = "s1") {
        const auto reply = post("/tandril/edit", edit_body(fs_path, sid));
        EXPECT_EQ(reply.status, 200) << reply.body << "\n" << agent->error_log();
        return json::parse(reply.body, nullptr, false);
    }
    // The device identity after a first edit without a token, then the
    // hand-over of alice's token through oauth.
    void authorise(const std::string& fs_path) {
        const json first = edit(fs_path);
        ASSERT_EQ(first.value("status", ""), "failure") << first;
        ASSERT_EQ(first["errors"][0]["code"], "OAUTH_TOKEN_NOT_FOUND");
        device = first["data"]["device_id"];
        const auto reply =
            agent->get("/tandril/oauth?access_token=token-alice&device_id=" + device +
                       "&redirect_url=/files/Docs");
        ASSERT_EQ(reply.status, 302) << reply.body << "\n" << agent->error_log();
        EXPECT_EQ(reply.header("Location").value_or(""), SandboxProcess::url("/files/Docs"));
    }
    std::vector<fs::path> edit_folders() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home.path() / "BroldaTandril" / "temp", ec))
            if (e.is_directory()) out.push_back(e.path());
        return out;
    }

    SandboxProcess sandbox;
    test::TempDir home;
    test::SessionBus bus{home.path()};
    std::unique_ptr<AgentProcess> agent;
    std::string device;
};

TEST_F(WebApi, EditThroughTheOAuthHandOverDownloadsOpensAndPolls) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent();
    authorise("/Docs/plan.txt");
    const json ok = edit("/Docs/plan.txt");
    ASSERT_EQ(ok.value("status", ""), "success") << ok;
    const auto token = ok["token"].get<std::uint32_t>();
    const auto folders = edit_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(test::read_file(folders[0] / "plan.txt"), "v1");
    EXPECT_TRUE(fs::exists(folders[0] / "README.txt"));
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);

    // The stand-in holds the file: within the open-file scan's 10 s the
    // agent locks it, and the page sees one refresh.
    json entry;
    ASSERT_TRUE(test::wait_for(
        [&] {
            const auto reply = post("/tandril/status", json{{"tokens", {token, 12345}}});
            const json body = json::parse(reply.body, nullptr, false);
            if (!body.contains("file_status") || body["file_status"].empty()) return false;
            entry = body["file_status"][0];
            return entry.value("status", "") == "locked";
        },
        std::chrono::seconds(20), std::chrono::milliseconds(300)));
    EXPECT_EQ(entry["token"], token);

    // A second edit of the file while it is locked here is refused.
    const json busy = edit("/Docs/plan.txt");
    EXPECT_EQ(busy, (json{{"status", "failure"}, {"reason", "File is already being edited."}}));
    EXPECT_EQ(edit_folders().size(), 1u);
}

TEST_F(WebApi, OAuthRedirectStaysOnTheServiceHost) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent();
    authorise("/Docs/plan.txt");
    struct Case {
        const char* redirect;
        std::string location;
    };
    const Case cases[] = {
        {".evil.example/x", SandboxProcess::url("/.evil.example/x")},
        {"@evil.example", SandboxProcess::url("/%40evil.example")},
        {"/a b?c", SandboxProcess::url("/a%20b%3Fc")},
    };
    for (const Case& c : cases) {
        const auto reply =
            agent->get("/tandril/oauth?access_token=token-alice&device_id=" + device +
                       "&redirect_url=" + url_encode(c.redirect));
        EXPECT_EQ(reply.status, 302) << c.redirect;
        EXPECT_EQ(reply.header("Location").value_or(""), c.location) << c.redirect;
    }
    EXPECT_EQ(agent->get("/tandril/oauth?access_token=t&device_id=unknown&redirect_url=/").status,
              404);
}

struct EditAnswer {
    const char* name;
    json fault;  // on the download of the file; null: none
    bool revoke_token;
    int status;
    json body;  // null: the generic error body
};

class EditAnswers : public WebApi, public ::testing::WithParamInterface<EditAnswer> {};

TEST_P(EditAnswers, FollowTheServersAnswer) {
    const EditAnswer& c = GetParam();
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent();
    authorise("/Docs/plan.txt");
    if (c.revoke_token) SandboxProcess::admin("DELETE", "/tokens/token-alice");
    if (!c.fault.is_null()) {
        json rule = c.fault;
        rule["method"] = "GET";
        rule["path_prefix"] = "/api/v1/fs-content/";
        SandboxProcess::admin_json("POST", "/faults", rule);
    }
    const std::string path =
        std::string(c.name) == "not_found" ? "/Docs/none.txt" : "/Docs/plan.txt";
    const auto reply = post("/tandril/edit", edit_body(path));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.body.is_null()) {
        EXPECT_EQ(reply.body, test::GENERIC_ERROR_BODY);
    } else {
        json expected = c.body;
        if (expected.contains("data")) expected["data"]["device_id"] = device;
        EXPECT_EQ(json::parse(reply.body, nullptr, false), expected);
    }
    EXPECT_TRUE(edit_folders().empty()) << "the edit folder is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditAnswers,
    ::testing::Values(
        EditAnswer{"not_found", nullptr, false, 200,
                   json{{"status", "failure"},
                        {"errors", {{{"code", "FILE_NOT_FOUND"}, {"msg", "File not found"}}}}}},
        EditAnswer{
            "token_invalid", nullptr, true, 200,
            json{{"status", "failure"},
                 {"errors", {{{"code", "OAUTH_TOKEN_INVALID"}, {"msg", "Oauth token is invalid"}}}},
                 {"data", {{"device_id", ""}}}}},
        EditAnswer{"server_busy", json{{"status", 503}}, false, 503, nullptr},
        EditAnswer{"redirected", json{{"status", 302}}, false, 500, nullptr},
        EditAnswer{"connection_reset", json{{"action", "drop"}, {"reset", true}}, false, 500,
                   nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WebApi, ApplicationThatCannotStartStillLeavesTheFileUnderEdit) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent("/nonexistent/editor {path}");
    authorise("/Docs/plan.txt");
    const json ok = edit("/Docs/plan.txt");
    EXPECT_EQ(ok.value("status", ""), "success") << ok;
    EXPECT_EQ(edit_folders().size(), 1u);
    EXPECT_NE(agent->error_log().find("Error occurred while opening"), std::string::npos);
}

TEST_F(WebApi, DoubleClickMakesOneEditFolder) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent();
    authorise("/Docs/plan.txt");
    std::vector<std::thread> clicks;
    std::vector<int> statuses(2);
    for (int i = 0; i < 2; ++i)
        clicks.emplace_back(
            [&, i] { statuses[i] = post("/tandril/edit", edit_body("/Docs/plan.txt")).status; });
    for (auto& t : clicks) t.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
    EXPECT_EQ(edit_folders().size(), 1u);
}

TEST_F(WebApi, ForeignHostNamesAreRefusedLocalNamesServed) {
    start_agent();
    struct Case {
        const char* host;
        int status;
    };
    const Case cases[] = {
        {"evil.example", 421},   {"evil.example:9404", 421}, {"tandril.localhost.evil", 421},
        {"127.0.0.1:9404", 200}, {"localhost:9404", 200},    {"tandril.localhost:9404", 200},
        {"[::1]:9404", 200},     {"TANDRIL.LOCALHOST", 200}};
    for (const Case& c : cases) {
        const auto reply =
            agent->request("GET", "/tandril/version", AGENT_URL, {std::string("Host: ") + c.host});
        EXPECT_EQ(reply.status, c.status) << c.host;
        if (c.status == 421) {
            EXPECT_EQ(reply.body, test::GENERIC_ERROR_BODY) << c.host;
        }
    }
}

TEST_F(WebApi, OnlySignedOriginsAreEchoedAndOthersAreRefused) {
    // beta.localhost's statement no longer verifies.
    SandboxProcess::admin_json("POST", "/signature",
                               json{{"host", "beta.localhost"}, {"tamper", true}});
    start_agent();
    const std::string good = page_origin();
    const std::string bad = "https://beta.localhost:" + std::to_string(SandboxProcess::port());

    const auto preflight = agent->request("OPTIONS", "/tandril/edit", AGENT_URL,
                                          {"Origin: " + good, "Access-Control-Request-Method: POST",
                                           "Access-Control-Request-Private-Network: true"});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.body, "");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin").value_or(""), good);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Methods").value_or(""), "GET, POST, OPTIONS");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Headers").value_or(""),
              "Accept, Content-Type, Origin");
    EXPECT_EQ(preflight.header("Access-Control-Expose-Headers").value_or(""), "Content-Type");
    EXPECT_EQ(preflight.header("Access-Control-Max-Age").value_or(""), "2592000");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Private-Network").value_or(""), "true");
    EXPECT_EQ(preflight.header("Vary").value_or(""), "Origin");
    EXPECT_EQ(preflight.header("Server").value_or(""), test::SERVER_HEADER);
    EXPECT_FALSE(preflight.header("Content-Type"));

    const auto refused_preflight =
        agent->request("OPTIONS", "/tandril/edit", AGENT_URL,
                       {"Origin: " + bad, "Access-Control-Request-Method: POST"});
    EXPECT_EQ(refused_preflight.status, 204);
    EXPECT_FALSE(refused_preflight.header("Access-Control-Allow-Origin"));

    const auto refused =
        post("/tandril/status", json{{"tokens", json::array()}}, {"Origin: " + bad});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, test::GENERIC_ERROR_BODY);
    EXPECT_FALSE(refused.header("Access-Control-Allow-Origin"));
    EXPECT_NE(agent->error_log().find("Origin validation failed."), std::string::npos);

    const auto accepted = post("/tandril/status", json{{"tokens", json::array()}});
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.header("Access-Control-Allow-Origin").value_or(""), good);
    EXPECT_EQ(json::parse(accepted.body),
              (json{{"status", "success"}, {"file_status", json::array()}}));

    // No Origin: served, nothing echoed.
    const auto plain = post("/tandril/status", json{{"tokens", json::array()}}, {});
    EXPECT_EQ(plain.status, 200);
    EXPECT_FALSE(plain.header("Access-Control-Allow-Origin"));

    // An edit whose cfs_url is not a host of the page's statement: 400.
    json foreign = edit_body("/Docs/plan.txt");
    foreign["cfs_url"] = bad;
    EXPECT_EQ(post("/tandril/edit", foreign).status, 400);
}

// The hand-over of a token is a GET the browser makes; from a page whose
// origin is refused it is refused like any other call, and nothing is kept.
TEST_F(WebApi, OAuthFromARefusedOriginIsRefusedAndKeepsNoToken) {
    SandboxProcess::admin_json("POST", "/signature",
                               json{{"host", "beta.localhost"}, {"tamper", true}});
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent();
    const json first = edit("/Docs/plan.txt");
    ASSERT_EQ(first["errors"][0]["code"], "OAUTH_TOKEN_NOT_FOUND") << first;
    device = first["data"]["device_id"];
    const std::string bad = "https://beta.localhost:" + std::to_string(SandboxProcess::port());

    const auto refused = agent->request(
        "GET", "/tandril/oauth?access_token=token-alice&device_id=" + device + "&redirect_url=/x",
        AGENT_URL, {"Origin: " + bad});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, test::GENERIC_ERROR_BODY);
    EXPECT_FALSE(refused.header("Location"));
    EXPECT_FALSE(refused.header("Access-Control-Allow-Origin"));
    const json again = edit("/Docs/plan.txt");
    EXPECT_EQ(again["errors"][0]["code"], "OAUTH_TOKEN_NOT_FOUND") << "the token was kept";
}

// What the database file holds on disk: the access token and the page's
// cookies only in their encrypted form.
TEST_F(WebApi, TokenAndCookiesReachTheDiskOnlyEncrypted) {
    const std::string sid = "sid-6f1c2b9e-plain-text";
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent();
    authorise("/Docs/plan.txt");
    const json ok = edit("/Docs/plan.txt", sid);
    ASSERT_EQ(ok.value("status", ""), "success") << ok;
    ASSERT_EQ(agent->stop(), 0);
    agent.reset();

    const fs::path config = home.path() / "BroldaTandril";
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(config))
        if (entry.path().filename().string().rfind("brolda_edit.db", 0) == 0)
            bytes += test::read_file(entry.path());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("token-alice"), std::string::npos) << "the access token in plain text";
    EXPECT_EQ(bytes.find(sid), std::string::npos) << "the cookies in plain text";

    // The cookies were stored (in their at-rest form), so the search above
    // looked at them.
    storage::Database db(config / "brolda_edit.db", "2.4.8");
    const auto user = db.get_cfs_local_user_id("alice", SandboxProcess::url(""));
    ASSERT_TRUE(user);
    const auto stored = db.get_cookies(*user);  // no cipher here: the bytes as stored
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->empty());
    EXPECT_EQ(stored->find(sid), std::string::npos);
}

// An error the real agent logs reaches the error-tracking service. The
// development build's data source names the sandbox's host on the default
// HTTPS port; a proxy that tunnels every connection to the sandbox carries
// the agent's outgoing calls there.
TEST_F(WebApi, ErrorLoggedByTheAgentReachesTheErrorTracker) {
    test::ConnectProxy proxy(SandboxProcess::port());
    ASSERT_NE(proxy.port(), 0);
    start_agent("/bin/true {path}",
                "proxy_host = 127.0.0.1\nproxy_port = " + std::to_string(proxy.port()) + "\n",
                {{"KV_SENTRY_ENV", "qa"}});
    // A page of a host without a signed statement: refused and logged as an
    // error.
    const auto refused =
        post("/tandril/status", json{{"tokens", json::array()}},
             {"Origin: https://gamma.localhost:" + std::to_string(SandboxProcess::port())});
    ASSERT_EQ(refused.status, 403);
    ASSERT_NE(agent->error_log().find("Origin validation failed."), std::string::npos);
    // Reports go out once a minute, and every one left at the stop.
    ASSERT_EQ(agent->stop(), 0);
    agent.reset();

    const json received = SandboxProcess::admin_json("GET", "/sentry")["received"];
    bool reported = false;
    for (const json& report : received) {
        const std::string message =
            report.value(json::json_pointer("/event/logentry/message"), std::string());
        if (message.find("Origin validation failed.") != std::string::npos) reported = true;
    }
    EXPECT_TRUE(reported) << received.dump(1);
    bool through_proxy = false;
    for (const std::string& tunnel : proxy.tunnels())
        if (tunnel == "acme.localhost:443") through_proxy = true;
    EXPECT_TRUE(through_proxy) << "the report went another way";
}

TEST_F(WebApi, TerminateWithForceEndsAtOnceWithoutAnAnswer) {
    start_agent();
    // Any non-empty value forces, even "0".
    const auto reply = post("/tandril/terminate?force=0", json::object());
    EXPECT_EQ(reply.status, 0) << "no answer";
    EXPECT_EQ(agent->process().wait(std::chrono::seconds(20)), 0);
    EXPECT_NE(agent->error_log().find("Force quit Tandril."), std::string::npos);
    agent.reset();
}

TEST_F(WebApi, TerminateAnswersThenTheAgentEnds) {
    start_agent();
    const auto reply = post("/tandril/terminate", json::object());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(json::parse(reply.body, nullptr, false), (json{{"status", "success"}}));
    EXPECT_EQ(agent->process().wait(std::chrono::seconds(20)), 0);
    agent.reset();
}

}  // namespace
}  // namespace tandril::sandbox_test
