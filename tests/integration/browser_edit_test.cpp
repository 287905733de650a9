// The whole road of a newcomer's first edit from a real browser: Debian's
// Chromium, driven by tests/browser/edit_flow.mjs, opens the demo page of a
// sandbox started with its sample documents (as scripts/run starts it), is
// granted the local network permission as a user would grant it, edits the
// sample note through the agent (token missing, authorise, oauth redirect,
// edit again), sees the new version a stand-in application saved, and adds
// a file of its own through "Add a file". The screenshot of the page after
// both is kept in the build folder (browser-edit.png).
//
// Then nothing secret the run handled (the access token the sandbox issued
// through the authorise step, the page's session cookie the agent sent with
// its calls, the lock token of the file it holds) may be found anywhere the
// agent writes or shows: its command line and environment while it runs,
// every file of its home (logs, the database with its WAL and journal), both
// while it runs and after it stopped, and the sandbox's journal of error
// reports. (The database keeps one of them by design: see below.)

#include <filesystem>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "sandbox_harness.h"
#include "session_bus.h"

namespace tandril::sandbox_test {
namespace {

namespace fs = std::filesystem;

TEST(Browser, DemoPageEditsAFileThroughTheAgent) {
    const fs::path browser_dir = fs::path(test::paths::kSourceDir) / "tests" / "browser";
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "scripts/install-deps installs chromium";
    ASSERT_TRUE(fs::exists(browser_dir / "node_modules" / "playwright-core"))
        << "scripts/install-deps installs tests/browser's packages";

    // A sandbox whose store is empty, for the page's empty state; then the
    // one the test talks to, with the samples.
    SandboxProcess empty_sandbox;
    const std::string empty_page = SandboxProcess::url("/");
    SandboxProcess sandbox({"--samples"});
    const std::string note = "/api/v1/fs-content/Samples/Welcome.txt";
    const std::string sample = SandboxProcess::authed("GET", note, "token-alice").body;
    ASSERT_FALSE(sample.empty());
    // beta.localhost's statement no longer verifies: its pages are refused.
    SandboxProcess::admin_json("POST", "/signature",
                               json{{"host", "beta.localhost"}, {"tamper", true}});
    test::TempDir home;
    test::SessionBus bus(home.path());
    fs::create_directories(home.path() / "BroldaTandril");
    // The stand-in application saves once, a moment after it was started.
    test::write_file(home.path() / "BroldaTandril" / "config.txt",
                     "ca_bundle = " + test::devkit("ca.pem").string() +
                         "\nopen_command = /bin/sh -c 'sleep 2; printf \" saved\" >> \"$1\"; "
                         "exec 3<\"$1\"; exec sleep 300' stand-in {path}\n");
    auto env = bus.env();
    // The page's statement is fetched from the sandbox's own port. The page
    // calls the agent on its fixed port.
    env["TANDRIL_DEV_STATEMENT_PORT"] = std::to_string(SandboxProcess::port());
    test::AgentProcess agent(home.path(), {}, env, test::AgentPort::release);
    ASSERT_TRUE(agent.wait_ready()) << agent.error_log();

    // The browser trusts the development CA through its own NSS database.
    test::TempDir browser_home;
    const std::string nssdb = "sql:" + (browser_home.path() / ".pki" / "nssdb").string();
    fs::create_directories(browser_home.path() / ".pki" / "nssdb");
    ASSERT_EQ(test::run_command({"/usr/bin/certutil", "-d", nssdb, "-N", "--empty-password"}, {}),
              0);
    ASSERT_EQ(test::run_command({"/usr/bin/certutil", "-d", nssdb, "-A", "-t", "C,,", "-n",
                                 "tandril-dev-ca", "-i", test::devkit("ca.pem").string()},
                                {}),
              0);

    const fs::path screenshot = fs::path(test::paths::kBinaryDir) / "browser-edit.png";
    // A value that cannot turn up by chance in binary or encrypted bytes.
    const std::string cookie_value = "sess-Qm8vT3xWk5Lp";
    std::string out, err;
    const int status = test::run_command(
        {"/usr/bin/node", (browser_dir / "edit_flow.mjs").string(), SandboxProcess::url("/"),
         screenshot.string(), SandboxProcess::url("/about", "beta.localhost"), empty_page,
         "brsession=" + cookie_value},
        {{"HOME", browser_home.path().string()},
         {"NODE_PATH", (browser_dir / "node_modules").string()}},
        &out, &err);
    EXPECT_EQ(status, 0) << out << err << "\nagent:\n" << agent.error_log();
    // The refused page's request reached the agent and was answered 403.
    EXPECT_NE(agent.error_log().find("Origin validation failed."), std::string::npos);
    EXPECT_EQ(SandboxProcess::authed("GET", note, "token-alice").body, sample + " saved");
    // What the browser uploaded, byte for byte.
    std::string uploaded_path = "/Uploads/Quarterly_figures_";
    for (int i = 0; i < 12; ++i) uploaded_path += "0123456789";
    uploaded_path += "_final%20(2).txt";
    EXPECT_EQ(
        SandboxProcess::authed("GET", "/api/v1/fs-content" + uploaded_path, "token-alice").body,
        "my own notes\n");

    // The secrets of the run, as the sandbox knows them.
    test::Secrets secrets{{"session cookie", cookie_value}};
    const json tokens = SandboxProcess::admin_json("GET", "/tokens");
    const json locks = SandboxProcess::admin_json("GET", "/locks");
    for (const auto& token : tokens) {
        const std::string value = token.at("access_token");
        if (value != "token-alice" && value != "token-bob")
            secrets["access token of " + token.at("user").get<std::string>()] = value;
    }
    for (const auto& [path, lock] : locks.items())
        secrets["lock token of " + path] = lock.at("lock_token");
    EXPECT_EQ(secrets.size(), 3u) << "one issued access token and one lock expected";
    // The agent used the cookie: it went along with its calls to the file API.
    bool cookie_sent = false;
    for (const auto& line : SandboxProcess::journal())
        if (line.value("path", "").rfind("/api/", 0) == 0 &&
            line.dump().find(cookie_value) != std::string::npos)
            cookie_sent = true;
    EXPECT_TRUE(cookie_sent);

    // The files table keeps the lock token of a file under edit (the logs
    // show "***" in its place), so that the agent can still refresh or
    // release the server's lock after a restart; on its own the token gives
    // no access. Every other secret must be absent from the database too.
    const std::string database = (home.path() / "BroldaTandril" / "brolda_edit.db").string();
    auto kept_by_design = [&](const std::string& hit) {
        return hit.rfind(database, 0) == 0 && hit.find(": lock token of ") != std::string::npos;
    };
    std::vector<std::string> found;
    auto look = [&](const std::vector<std::string>& hits) {
        for (const auto& hit : hits)
            if (!kept_by_design(hit)) found.push_back(hit);
    };
    const std::string proc = "/proc/" + std::to_string(agent.process().pid());
    look(test::secrets_in("command line", test::read_file(proc + "/cmdline"), secrets));
    look(test::secrets_in("environment", test::read_file(proc + "/environ"), secrets));
    size_t files = 0;
    look(test::secrets_in_files(home.path(), secrets, &files));
    EXPECT_GE(files, 3u);  // at least config.txt, the database and a log
    EXPECT_EQ(agent.stop(), 0);
    // Stopping with the file still under edit logs more, and the database
    // is closed.
    look(test::secrets_in_files(home.path(), secrets));
    const fs::path reports = sandbox.dir().path() / "data" / "sentry.jsonl";
    if (fs::exists(reports)) look(test::secrets_in_files(reports, secrets));
    EXPECT_EQ(found, std::vector<std::string>{});
    test::run_command({"/usr/bin/pkill", "-f", "stand-in " + home.path().string()}, {});
}

}  // namespace
}  // namespace tandril::sandbox_test
