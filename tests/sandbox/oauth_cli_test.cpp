// OAuth hand-over and token endpoint, and the command line: --help, usage
// errors and unreadable key files.

#include "sandbox_harness.h"

namespace tandril::sandbox_test {
namespace {

// Checks the two ways to obtain a token, then runs the binary as a plain command to check its help
// text, its failures at start and its end on SIGTERM. An issued token is proved by using it on
// /v5/settings, which needs one. Tests that talk to the server keep a SandboxProcess alive as a
// local, since the static call functions reach whichever sandbox was started last. Command tests
// use run_command and look at exit status and output.
TEST(OAuth, AuthorisePageSendsTheBrowserToTheAgentWithAWorkingToken) {
    SandboxProcess sandbox;
    HttpReply reply = SandboxProcess::call(
        "GET", "/oauth/authorize?user=dave&device_id=dev-42&redirect_url=%2Fdocs%2Fa%20b");
    ASSERT_EQ(reply.status, 302);
    std::string location = reply.header("Location").value_or("");
    const std::string prefix = "https://tandril.localhost:9404/tandril/oauth?access_token=";
    // rfind from position 0 matches at the start alone, so this is a "starts with" check. It must
    // end the test on failure, because substr below throws when the location is shorter than the
    // prefix.
    ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
    // The prefix contains no '&', so the first one found ends the token.
    std::string token = location.substr(prefix.size(), location.find('&') - prefix.size());
    // The redirect_url has to come back with its percent-encoding untouched: %2F and %20 stay as
    // they were sent.
    EXPECT_NE(location.find("&device_id=dev-42&redirect_url=%2Fdocs%2Fa%20b"), std::string::npos);
    EXPECT_EQ(SandboxProcess::authed("GET", "/v5/settings", token).status, 200);
    json tokens = SandboxProcess::admin_json("GET", "/tokens");
    bool found = false;
    // The list can hold other tokens too, so |= keeps a match once it is found.
    for (const auto& t : tokens) found |= t["access_token"] == token && t["user"] == "dave";
    EXPECT_TRUE(found);
    // Without device_id and redirect_url the page refuses instead of redirecting.
    EXPECT_EQ(SandboxProcess::call("GET", "/oauth/authorize?user=dave").status, 400);
}

TEST(OAuth, TokenEndpointIssuesTokens) {
    SandboxProcess sandbox;
    // erin is not among the users given on the sandbox's command line, so a token can be issued
    // for a new name.
    HttpReply reply =
        SandboxProcess::call("POST", "/oauth/token", {"Content-Type: application/json"},
                             R"({"user": "erin", "device_id": "d"})");
    ASSERT_EQ(reply.status, 200);
    json body = parse(reply);
    EXPECT_EQ(body["user"], "erin");
    // This token is sent as a Bearer header, while the test above used the OAUTH form.
    EXPECT_EQ(
        SandboxProcess::call("GET", "/v5/settings",
                             {"Authorization: Bearer " + body["access_token"].get<std::string>()})
            .status,
        200);
    EXPECT_EQ(SandboxProcess::call("GET", "/").status, 200);
}

TEST(CommandLine, HelpDocumentsEveryOption) {
    std::string out, err;
    ASSERT_EQ(
        test::run_command({test::binary("tandril-sandbox").string(), "--help"}, {}, &out, &err), 0);
    // Kept by hand: a new option is covered once it is added here.
    const char* const options[] = {"--bind",
                                   "--port",
                                   "--port-file",
                                   "--host",
                                   "--access-host",
                                   "--idle-timeout",
                                   "--data",
                                   "--devkit",
                                   "--tls-chain",
                                   "--tls-key",
                                   "--signing-key",
                                   "--agent-cert",
                                   "--cert-gone",
                                   "--signature-ttl",
                                   "--sentry-sample-rate",
                                   "--token",
                                   "--agent-url",
                                   "--max-lock-timeout",
                                   "--journal-body-limit",
                                   "--quiet"};
    for (const char* option : options) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
}

// In the table below, status 2 stands for arguments refused as such and 1 for a start that fails
// on what they contain or point to.
struct BadStart {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
};

TEST(CommandLine, BadStartsFailWithAMessage) {
    test::TempDir dir;
    const std::string data = (dir / "data").string();
    // Built at run time because some arguments need the temporary folder's path. 70000 is above
    // the highest port, 65535, and the missing key's message must name the file.
    const std::vector<BadStart> cases = {
        {"unknown option", {"--frobnicate"}, 2, "error"},
        {"port out of range", {"--port", "70000"}, 2, "error"},
        {"missing key",
         {"--port", "0", "--data", data, "--tls-key", (dir / "none.pem").string()},
         1,
         "none.pem"},
        {"bad token", {"--port", "0", "--data", data, "--token", "no-colon"}, 1, "USER:TOKEN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The development kit is passed in every case, so that a start fails for the reason under
        // test and not for lack of certificates.
        std::vector<std::string> argv = {test::binary("tandril-sandbox").string(), "--devkit",
                                         test::devkit("").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(test::run_command(argv, {}, &out, &err), c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(CommandLine, StopsCleanlyOnSigterm) {
    SandboxProcess sandbox;
    // The constructor records a failed start but does not end the test. This assertion does,
    // before a signal is sent.
    ASSERT_EQ(SandboxProcess::admin("GET", "/health").status, 200);
    sandbox.child().signal(SIGTERM);
    // An exit status of 0 shows that the process handled the signal and ended by itself. The wait
    // is limited to 20 s.
    EXPECT_EQ(sandbox.child().wait(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace tandril::sandbox_test
