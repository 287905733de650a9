// SIGTERM at any moment of the real agent's start-up ends the process: the
// signals are spread from the very first instant to past the moment the
// agent answers, so some land in the set-up, some while the engine
// publishes "start", some once it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent_fixture.h"

namespace tandril::test {
namespace {

using std::chrono::milliseconds;

TEST(StopDuringStart, SigtermAtAnyMomentOfStartUpEndsTheProcess) {
    TempDir home;
    // The first start creates the database and the TLS files; the second
    // shows how long an ordinary start takes here, so that the signals
    // cover all of it.
    auto ready_after = [&] {
        auto begin = std::chrono::steady_clock::now();
        AgentProcess agent(home.path());
        EXPECT_TRUE(agent.wait_ready()) << agent.process().err();
        auto ready = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(agent.stop(), 0);
        return std::chrono::duration_cast<milliseconds>(ready);
    };
    ready_after();
    const auto ready = ready_after();
    ASSERT_FALSE(HasFailure());

    constexpr int STARTS = 60;
    const auto last_delay = ready * 3 / 2;
    for (int i = 0; i < STARTS; ++i) {
        const auto delay = last_delay * i / (STARTS - 1);
        SCOPED_TRACE("start " + std::to_string(i) + ", SIGTERM after " +
                     std::to_string(delay.count()) + " ms");
        AgentProcess agent(home.path());
        std::this_thread::sleep_for(delay);
        agent.process().signal(SIGTERM);
        // A deadline, not a measure: an agent that takes the signal ends in
        // well under a second; one that hangs never does.
        auto status = agent.process().wait(std::chrono::seconds(15));
        ASSERT_TRUE(status.has_value()) << "the agent hangs after SIGTERM\n" << agent.error_log();
        // 0: the agent took the signal and exited. 128 + SIGTERM: the
        // signal came before main() had blocked it, and the default action
        // ended the process, as it ends any program at that point.
        EXPECT_TRUE(*status == 0 || *status == 128 + SIGTERM) << "status " << *status << "\n"
                                                              << agent.process().err();
    }
    std::cout << STARTS << " starts, SIGTERM between 0 and " << last_delay.count()
              << " ms (ready after " << ready.count() << " ms)\n";
}

}  // namespace
}  // namespace tandril::test
