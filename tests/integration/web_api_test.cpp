// The local web API of the real agent against the sandbox file server: the
// road of one edit (token missing, the OAuth hand-over, the download, the
// stand-in application, status polls), the answers of edit when the server
// or the token fails, the DNS-rebinding guard, and terminate; and the whole
// road on a desktop without a keyring.

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "connect_proxy.h"
#include "raw_connection.h"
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

class WebApi : public ::testing::Test {
  protected:
    static constexpr const char* kHoldingApp =
        "/bin/sh -c 'exec 3<\"$1\"; exec sleep 300' stand-in {path}";

    // `open_command`: the stand-in application for edited files;
    // `more_config`: further config.txt lines; `more_env`: further
    // environment variables. Without `keyring` the agent runs as on a
    // desktop with no session bus at all.
    void start_agent(const std::string& open_command = kHoldingApp,
                     const std::string& more_config = "",
                     const std::map<std::string, std::string>& more_env = {}, bool keyring = true) {
        fs::create_directories(home.path() / "BroldaTandril");
        test::write_file(home.path() / "BroldaTandril" / "config.txt",
                         "ca_bundle = " + test::devkit("ca.pem").string() +
                             "\nopen_command = " + open_command + "\n" + more_config);
        auto env = bus.env();
        if (!keyring) {
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
            env["DISPLAY"] = "";
        }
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

    test::HttpReply post(const std::string& path, const json& body,
                         std::vector<std::string> headers = {"Origin: " + page_origin()}) {
        test::HttpRequest r;
        r.method = "POST";
        r.url = agent->url() + path;
        r.ca_file = test::devkit("ca.pem").string();
        headers.push_back("Content-Type: application/json");
        r.headers = std::move(headers);
        r.body = body.dump();
        r.timeout_ms = 15000;
        return test::http(r);
    }
    static json edit_body(const std::string& cfs_path, const std::string& sid = "s1") {
        return json{{"cfs_url", SandboxProcess::url("")},
                    {"fs_path", cfs_path},
                    {"user", "alice"},
                    {"type", "cfs"},
                    {"cookies", {{"sid", sid}}}};
    }
    json edit(const std::string& cfs_path, const std::string& sid = "s1") {
        const auto reply = post("/tandril/edit", edit_body(cfs_path, sid));
        EXPECT_EQ(reply.status, 200) << reply.body << "\n" << agent->error_log();
        return json::parse(reply.body, nullptr, false);
    }
    // The device identity after a first edit without a token, then the
    // hand-over of alice's token through oauth.
    void authorise(const std::string& cfs_path) {
        const json first = edit(cfs_path);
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

// A desktop without a keyring: the master key goes to an owner-only file,
// the user is told once, and the whole road works: edit, oauth, edit, a
// save uploaded, the close cleaned up. The next session has a keyring: the
// key moves into it and the stored token still opens.
TEST_F(WebApi, WithoutAKeyringTheKeyLivesInAFileUntilAKeyringTakesItOver) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    // Saves once, a moment after it was started, holds the file long enough
    // for the open-file scan (every 10 s) to see it, then quits.
    start_agent(
        "/bin/sh -c 'sleep 1; printf \" saved\" >> \"$1\"; exec 3<\"$1\"; sleep 12' stand-in "
        "{path}",
        "", {}, false);
    authorise("/Docs/plan.txt");
    const fs::path key_file = home.path() / "BroldaTandril" / "keyring-fallback.json";
    ASSERT_TRUE(fs::exists(key_file)) << agent->error_log();
    EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const json ok = edit("/Docs/plan.txt");
    ASSERT_EQ(ok.value("status", ""), "success") << ok;
    const auto token = ok["token"].get<std::uint32_t>();
    // The page polls as the real one does: it sees the saved change once
    // the server has it; the file is locked while held, unlocked once let
    // go, and the local copy goes 10 s later.
    bool saw_save = false;
    EXPECT_TRUE(test::wait_for(
        [&] {
            const auto reply = post("/tandril/status", json{{"tokens", {token}}});
            const json body = json::parse(reply.body, nullptr, false);
            const bool modified = body.contains("file_status") && !body["file_status"].empty() &&
                                  body["file_status"][0].value("modified", false);
            if (modified &&
                SandboxProcess::authed("GET", "/api/v1/fs-content/Docs/plan.txt", "token-alice")
                        .body == "v1 saved")
                saw_save = true;
            return saw_save && edit_folders().empty();
        },
        std::chrono::seconds(90), std::chrono::milliseconds(500)))
        << agent->error_log();
    EXPECT_TRUE(saw_save);
    EXPECT_EQ(SandboxProcess::authed("GET", "/api/v1/fs-content/Docs/plan.txt", "token-alice").body,
              "v1 saved");

    const std::string log = agent->error_log();
    EXPECT_NE(log.find("No keyring: No D-Bus session bus"), std::string::npos) << log;
    EXPECT_NE(log.find("No keyring found"), std::string::npos) << "the notification";
    ASSERT_EQ(agent->stop(), 0);

    // Next session, with a keyring.
    start_agent(kHoldingApp, "", {}, true);
    const json again = edit("/Docs/plan.txt");
    EXPECT_EQ(again.value("status", ""), "success") << again << agent->error_log();
    EXPECT_FALSE(fs::exists(key_file));
    EXPECT_NE(agent->error_log().find("into the keyring"), std::string::npos);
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
    // Lines added to config.txt; "{beta}" in a fault's Location stands for
    // the sandbox's other host.
    const char* config = "";
};

class EditAnswers : public WebApi, public ::testing::WithParamInterface<EditAnswer> {};

TEST_P(EditAnswers, FollowTheServersAnswer) {
    const EditAnswer& c = GetParam();
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent("/bin/sh -c 'exec 3<\"$1\"; exec sleep 300' stand-in {path}", c.config);
    authorise("/Docs/plan.txt");
    if (c.revoke_token) SandboxProcess::admin("DELETE", "/tokens/token-alice");
    if (!c.fault.is_null()) {
        json rule = c.fault;
        rule["method"] = "GET";
        rule["path_prefix"] = "/api/v1/fs-content/";
        if (rule.contains("headers") && rule["headers"].contains("Location")) {
            std::string location = rule["headers"]["Location"];
            const auto at = location.find("{beta}");
            if (at != std::string::npos)
                location.replace(at, 6, "beta.localhost:" + std::to_string(SandboxProcess::port()));
            rule["headers"]["Location"] = location;
        }
        SandboxProcess::admin_json("POST", "/faults", rule);
    }
    const uint64_t since = SandboxProcess::last_seq();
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
    // Nothing of the edit went to another host.
    for (const json& line : SandboxProcess::journal(since))
        EXPECT_EQ(line.value("host", ""), "acme.localhost") << line.dump();
    if (std::string(c.name) == "redirect_to_another_host" ||
        std::string(c.name) == "body_past_the_download_limit") {
        // The download failed as downloads fail: logged, and the user told.
        EXPECT_NE(agent->error_log().find("Error occurred while downloading file"),
                  std::string::npos)
            << agent->error_log();
    }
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
                   nullptr},
        // A redirect is followed only on the file server's own host.
        EditAnswer{
            "redirect_to_another_host",
            json{{"status", 302},
                 {"body", ""},
                 {"headers", {{"Location", "https://{beta}/api/v1/fs-content/Docs/plan.txt"}}}},
            false, 500, nullptr},
        // A body without an announced length stops at the configured ceiling.
        EditAnswer{"body_past_the_download_limit",
                   json{{"action", "endless"}, {"body_bytes", 3 * 1024 * 1024}}, false, 500,
                   nullptr, "max_download_mb = 1\n"}),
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
    // The first download takes a while, so the second click comes while the
    // first edit is under way, as a double click's does; on a busy machine
    // it could otherwise come after the first edit has ended, and be an edit
    // of its own.
    SandboxProcess::admin_json("POST", "/faults",
                               json{{"action", "delay"},
                                    {"delay_ms", 2000},
                                    {"count", 1},
                                    {"method", "GET"},
                                    {"path_prefix", "/api/v1/fs-content/"}});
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
        const auto reply = agent->request("GET", "/tandril/version", agent->url(),
                                          {std::string("Host: ") + c.host});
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

    const auto preflight = agent->request("OPTIONS", "/tandril/edit", agent->url(),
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
        agent->request("OPTIONS", "/tandril/edit", agent->url(),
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

// One request over its own TLS connection, bytes as given; the answer's
// status and whether it echoed an origin.
struct RawAnswer {
    int status = 0;
    bool echoed = false;
    std::string raw;
};
RawAnswer raw_request(int port, const std::string& head, const std::string& body) {
    test::RawConnection conn(port, true);
    if (!conn.ok()) return {};
    conn.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string raw = conn.read_to_end(std::chrono::seconds(15));
    const auto statuses = test::answer_statuses(raw);
    return {statuses.empty() ? 0 : statuses.front(),
            raw.find("Access-Control-Allow-Origin") != std::string::npos, raw};
}

TEST_F(WebApi, HeadersAndBodiesAreTakenOnlyAsBrowsersSendThem) {
    start_agent();
    const std::string good = page_origin();
    const std::string port = std::to_string(SandboxProcess::port());
    auto head = [](const std::string& extra) {
        return "POST /tandril/status HTTP/1.1\r\nHost: tandril.localhost\r\n"
               "Content-Type: application/json\r\n" +
               extra;
    };
    const std::string tokens = R"({"tokens": []})";
    struct Case {
        const char* what;
        std::string head;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"the page's origin", head("Origin: " + good + "\r\n"), tokens, 200},
        // httplib decodes percent-escapes in header values before any tool
        // sees them: these decode into what no origin holds.
        {"escaped NUL", head("Origin: " + good + "%00\r\n"), tokens, 403},
        {"escaped NUL and more", head("Origin: " + good + "%00.evil.example\r\n"), tokens, 403},
        {"escaped at sign", head("Origin: https://evil.example%40acme.localhost:" + port + "\r\n"),
         tokens, 403},
        {"escaped slash", head("Origin: " + good + "%2Fx\r\n"), tokens, 403},
        {"escaped capital", head("Origin: https://%41cme.localhost:" + port + "\r\n"), tokens, 403},
        {"origin cut by a NUL",
         head("Origin: " + good + std::string(1, '\0') + ".evil.example\r\n"), tokens, 403},
        {"two origins", head("Origin: " + good + "\r\nOrigin: " + good + "\r\n"), tokens, 403},
        {"upper-case origin", head("Origin: https://ACME.localhost:" + port + "\r\n"), tokens, 403},
        {"two hosts",
         "POST /tandril/status HTTP/1.1\r\nHost: tandril.localhost\r\nHost: evil.example\r\n"
         "Content-Type: application/json\r\n",
         tokens, 400},
        {"host cut by a NUL",
         "POST /tandril/status HTTP/1.1\r\nHost: tandril.localhost" + std::string(1, '\0') +
             "evil.example\r\nContent-Type: application/json\r\n",
         tokens, 421},
        {"host with user information",
         "POST /tandril/status HTTP/1.1\r\nHost: evil.example@tandril.localhost\r\n"
         "Content-Type: application/json\r\n",
         tokens, 421},
        {"a NUL and a second body", head(""), tokens + std::string(1, '\0') + R"({"tokens": "x"})",
         400},
        {"text after the body", head(""), tokens + " x", 400},
        {"blanks after the body", head(""), tokens + " \r\n", 200},
    };
    for (const auto& c : cases) {
        const auto answer = raw_request(agent->port(), c.head, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.raw;
        if (c.status != 200) {
            EXPECT_FALSE(answer.echoed) << c.what;
        }
    }
    EXPECT_NE(agent->error_log().find("Should be an origin as browsers send it"),
              std::string::npos);
}

TEST_F(WebApi, StatusListsAtMostAThousandTokens) {
    start_agent();
    auto tokens = [](size_t n) { return json{{"tokens", std::vector<std::uint32_t>(n, 7)}}; };
    EXPECT_EQ(post("/tandril/status", tokens(1000)).status, 200);
    const auto refused = post("/tandril/status", tokens(1001));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, test::GENERIC_ERROR_BODY);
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
        agent->url(), {"Origin: " + bad});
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

// The real agent keeps answering the page while its file server fails its
// own calls in the ways the fault matrix (tests/sandbox/fault_matrix_test)
// tries in-process. For each fault a new file is opened (the download before
// the fault), so the monitor's lock call, and once the agent is offline the
// network watcher's pings, meet it while `version` and `status` are asked.
// The faults that take the agent offline come last. The trickle here is
// slow but finishes (the agent's own minute-long low-speed window would
// otherwise hold the monitor past the test); the agent still stops cleanly
// at the end.
TEST_F(WebApi, VersionAndStatusAnswerWhileTheServerFailsEveryWay) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent();
    authorise("/Docs/plan.txt");

    const std::vector<std::pair<std::string, json>> faults = {
        {"401", {{"status", 401}}},
        {"423", {{"status", 423}}},
        {"503", {{"status", 503}}},
        {"truncate", {{"action", "truncate"}, {"after_bytes", 1}}},
        {"trickle", {{"action", "trickle"}, {"interval_ms", 300}, {"trickle_bytes", 16}}},
        {"stall", {{"action", "stall"}, {"after_bytes", 0}, {"stall_ms", 3000}}},
        {"drop", {{"action", "drop"}, {"reset", true}}},
    };
    std::vector<std::uint32_t> tokens;
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        const std::string path = "/Docs/" + name + ".txt";
        SandboxProcess::seed(path, "v1 of " + name);
        const json ok = edit(path);
        ASSERT_EQ(ok.value("status", ""), "success") << ok;
        tokens.push_back(ok["token"].get<std::uint32_t>());
        const std::uint64_t since = SandboxProcess::last_seq();
        for (const char* prefix : {"/api/", "/downloads/"}) {
            json rule = fault;
            rule["host"] = "acme.localhost";
            rule["path_prefix"] = prefix;
            SandboxProcess::admin_json("POST", "/faults", rule);
        }
        // Until one of the agent's calls has met the fault.
        ASSERT_TRUE(test::wait_for(
            [&] {
                for (const json& line : SandboxProcess::journal(since))
                    if (line.contains("fault")) return true;
                return false;
            },
            std::chrono::seconds(40), std::chrono::milliseconds(200)))
            << agent->error_log();
        const auto version = agent->get("/tandril/version");
        EXPECT_EQ(version.status, 200) << version.body;
        const auto status = post("/tandril/status", json{{"tokens", tokens}});
        EXPECT_EQ(status.status, 200) << status.body;
        EXPECT_EQ(json::parse(status.body, nullptr, false).value("status", ""), "success")
            << status.body;
        SandboxProcess::admin("DELETE", "/faults");
    }
    EXPECT_EQ(edit_folders().size(), faults.size()) << "every edit is still under way";
    EXPECT_EQ(agent->stop(), 0);
    agent.reset();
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
