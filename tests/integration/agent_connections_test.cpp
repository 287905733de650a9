// Who may talk to the real agent, and what one connection may carry: a
// request hidden in the body of a request the agent answers early never
// runs (here the hidden request stops the agent), and a process of another
// account on the same machine is refused before anything is read, over TLS
// and over plain HTTP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "agent_fixture.h"
#include "raw_connection.h"

namespace tandril::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* FORCE_QUIT =
    "POST /tandril/terminate?force=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

// A page's request (text/plain needs no preflight) that the agent answers
// before reading its body, and the status of that answer.
struct EarlyAnswer {
    const char* name;
    std::string request_line;
    std::string headers;
    int status;
};

TEST(AgentConnections, RequestsHiddenBehindEarlyAnswersNeverRun) {
    TempDir home;
    AgentProcess agent(home.path());
    ASSERT_TRUE(agent.wait_ready()) << agent.process().err();
    const std::string page = "Origin: https://evil.example\r\nContent-Type: text/plain\r\n";
    const EarlyAnswer cases[] = {
        {"two question marks", "POST /tandril/status?a?b HTTP/1.1", page, 400},
        {"unknown method", "FOO /tandril/status HTTP/1.1", page, 400},
        {"unknown HTTP version", "POST /tandril/status HTTP/1.7", page, 400},
        {"target too long", "POST /tandril/" + std::string(9000, 'a') + " HTTP/1.1", page, 414},
        {"bad Range", "GET /tandril/version HTTP/1.1", "Range: bytes=z-\r\n", 416},
        {"HEAD with a body", "HEAD /tandril/version HTTP/1.1", "", 405},
        {"preflight with a body", "OPTIONS /tandril/status HTTP/1.1",
         "Origin: https://evil.example\r\nAccess-Control-Request-Method: POST\r\n", 204},
        {"GET with a body", "GET /tandril/version HTTP/1.1", "", 200},
        {"method not allowed", "PUT /tandril/status HTTP/1.1", "Content-Type: text/plain\r\n", 405},
        {"refused origin", "POST /tandril/status HTTP/1.1", page, 403},
        {"unknown path", "GET /tandril/nope HTTP/1.1", "", 404},
    };
    // In one piece, and (as a browser may write a body after its headers)
    // the body only once the answer has come.
    for (const auto& c : cases) {
        for (const bool body_after_answer : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (body_after_answer ? ", body after the answer" : ""));
            RawConnection conn(agent.port(), true);
            ASSERT_TRUE(conn.ok());
            const std::string head =
                c.request_line + "\r\nHost: tandril.localhost\r\n" + c.headers +
                "Content-Length: " + std::to_string(std::string(FORCE_QUIT).size()) + "\r\n\r\n";
            std::string raw;
            if (body_after_answer) {
                conn.send(head);
                raw = conn.read_until("\r\n\r\n", 20s);
                conn.send(FORCE_QUIT);  // may fail: the agent has closed
            } else {
                conn.send(head + FORCE_QUIT);
            }
            bool closed = false;
            raw += conn.read_to_end(20s, &closed);
            EXPECT_EQ(answer_statuses(raw), std::vector<int>{c.status}) << raw;
            EXPECT_TRUE(closed);
            ASSERT_TRUE(agent.process().running()) << "the hidden request stopped the agent";
        }
    }
    EXPECT_EQ(agent.get("/tandril/version").status, 200);
    EXPECT_EQ(agent.error_log().find("Force quit Tandril."), std::string::npos);
    EXPECT_EQ(agent.stop(), 0);
}

// `command` run as the unprivileged account "nobody"; its exit status.
int as_nobody(std::vector<std::string> command, std::string* out = nullptr) {
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return run_command(command, {{"PATH", "/usr/bin:/bin"}}, out);
}

class OtherUser : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
        if (!fs::exists("/usr/bin/setpriv") || !find_program("curl"))
            GTEST_SKIP() << "needs setpriv and curl";
        curl = find_program("curl")->string();
    }
    std::string curl;
};

TEST_P(OtherUser, IsRefusedWithoutAnAnswerWhileThisUserIsServed) {
    const bool tls = GetParam();
    TempDir home;
    if (!tls) write_file(home / "BroldaTandril" / "config.txt", "ssl = false\n");
    AgentProcess agent(home.path());
    const std::string base = tls ? agent.url() : agent.plain_url();
    ASSERT_TRUE(agent.wait_ready(base)) << agent.process().err();
    // Names under .localhost resolve to 127.0.0.1 in curl as well; the
    // development CA is not readable by the other account, so no check.
    const std::vector<std::string> client{curl, "-sS",       "-k", "--max-time",  "10",
                                          "-o", "/dev/null", "-w", "%{http_code}"};
    auto call = [&](std::vector<std::string> extra) {
        auto args = client;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };

    std::string out;
    const int version = as_nobody(call({base + "/tandril/version"}), &out);
    EXPECT_NE(version, 0) << "curl status " << version;
    EXPECT_EQ(out, "000") << "no answer at all";
    const int quit = as_nobody(call({"-d", "", base + "/tandril/terminate?force=1"}), &out);
    EXPECT_NE(quit, 0);
    EXPECT_EQ(out, "000");
    ASSERT_TRUE(agent.process().running()) << "another account stopped the agent";

    // This user, with the same client: served.
    EXPECT_EQ(run_command(call({base + "/tandril/version"}), {{"PATH", "/usr/bin:/bin"}}, &out), 0);
    EXPECT_EQ(out, "200");
    EXPECT_EQ(agent.get("/tandril/version", base).status, 200);
    // One warning per refused connection, naming the account.
    std::istringstream log(agent.error_log());
    int refusals = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("Refused a connection from another user") == std::string::npos) continue;
        ++refusals;
        EXPECT_EQ(line.rfind("WARNING ", 0), 0u) << line;
        EXPECT_NE(line.find("ENGINE Refused a connection from another user: uid 65534"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(agent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Agent, OtherUser, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace tandril::test
