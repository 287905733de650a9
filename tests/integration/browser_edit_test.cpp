// The whole road of one edit from a real browser: Debian's Chromium, driven
// by tests/browser/edit_flow.mjs, opens the sandbox's demo page, is granted
// the local network permission as a user would grant it, edits a file
// through the agent (token missing, authorise, oauth redirect, edit again),
// and sees the change a stand-in application saved. The screenshot of the
// page after the edit is kept in the build folder (browser-edit.png).

#include <filesystem>
#include <string>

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

    SandboxProcess sandbox;
    SandboxProcess::seed("/Docs/plan.txt", "v1");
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
    // The page's statement is fetched from the sandbox's own port.
    env["TANDRIL_DEV_STATEMENT_PORT"] = std::to_string(SandboxProcess::port());
    test::AgentProcess agent(home.path(), {}, env);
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
    std::string out, err;
    const int status = test::run_command(
        {"/usr/bin/node", (browser_dir / "edit_flow.mjs").string(), SandboxProcess::url("/"),
         screenshot.string(), SandboxProcess::url("/about", "beta.localhost")},
        {{"HOME", browser_home.path().string()},
         {"NODE_PATH", (browser_dir / "node_modules").string()}},
        &out, &err);
    EXPECT_EQ(status, 0) << out << err << "\nagent:\n" << agent.error_log();
    // The refused page's request reached the agent and was answered 403.
    EXPECT_NE(agent.error_log().find("Origin validation failed."), std::string::npos);
    EXPECT_EQ(SandboxProcess::authed("GET", "/api/v1/fs-content/Docs/plan.txt", "token-alice").body,
              "v1 saved");
    test::run_command({"/usr/bin/pkill", "-f", "stand-in " + home.path().string()}, {});
}

}  // namespace
}  // namespace tandril::sandbox_test
