// The whole road of a newcomer's first edit from a real browser: Debian's
// Chromium, driven by tests/browser/edit_flow.mjs, opens the demo page of a
// sandbox started with its sample documents (as scripts/run starts it), is
// granted the local network permission as a user would grant it, edits the
// sample note through the agent (token missing, authorise, oauth redirect,
// edit again), sees the new version a stand-in application saved, and adds
// a file of its own through "Add a file". The screenshot of the page after
// both is kept in the build folder (browser-edit.png).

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
    std::string out, err;
    const int status = test::run_command(
        {"/usr/bin/node", (browser_dir / "edit_flow.mjs").string(), SandboxProcess::url("/"),
         screenshot.string(), SandboxProcess::url("/about", "beta.localhost"), empty_page},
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
    test::run_command({"/usr/bin/pkill", "-f", "stand-in " + home.path().string()}, {});
}

}  // namespace
}  // namespace tandril::sandbox_test
