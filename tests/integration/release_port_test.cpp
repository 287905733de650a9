// The agent started without port options, as a release agent always runs:
// it listens on the fixed port, and a second one cannot take that port from
// it. (Every other integration test runs its agent on a free port.)
#include <gtest/gtest.h>

#include "agent_fixture.h"

namespace tandril::test {
namespace {

TEST(ReleasePort, SecondAgentFailsToBindWithAClearError) {
    TempDir home;
    AgentProcess first(home.path(), {}, {}, AgentPort::release);
    ASSERT_TRUE(first.wait_ready("https://tandril.localhost:9404")) << first.process().err();
    TempDir home2;
    AgentProcess second(home2.path(), {}, {}, AgentPort::release);
    EXPECT_EQ(second.process().wait(std::chrono::seconds(20)), 1);
    EXPECT_NE(
        second.process().err().find("Cannot listen on 127.0.0.1:9404: Address already in use"),
        std::string::npos)
        << second.process().err();
    EXPECT_EQ(first.get("/tandril/version").status, 200) << "the first agent keeps its port";
    EXPECT_EQ(first.stop(), 0);
}

}  // namespace
}  // namespace tandril::test
