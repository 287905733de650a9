// ctest-labels: threaded
// The engine's life cycle in one process: start, exit through the bus from
// another thread or from a request, and no thread left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/responses.h"
#include "engine/background_task.h"
#include "engine/engine.h"
#include "engine/https_listener.h"
#include "engine/schedules.h"
#include "engine/server_supervisor.h"
#include "test_support.h"

namespace tandril {
namespace {

using test::Watchdog;

size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class CountingHandler : public TaskHandler {
  public:
    using TaskHandler::TaskHandler;
    void tick_active() override { ++ticks; }
    std::atomic<int> ticks{0};
};

// The listener takes a free port unless told one.
struct Rig {
    explicit Rig(int port = 0) {
        ServerConfig config;
        config.port = port;
        Mount mount{
            "/t",
            {Endpoint{"hello",
                      {"GET"},
                      [](const httplib::Request&, httplib::Response& res) {
                          api::send_json(res, api::success());
                      }},
             Endpoint{"exit", {"POST"}, [this](const httplib::Request&, httplib::Response& res) {
                          engine.exit();
                          api::send_json(res, api::success());
                      }}}};
        listener = std::make_unique<HttpsListener>(config, tools, std::vector<Mount>{mount},
                                                   api::get_error_page);
        task = std::make_unique<BackgroundTask>(engine.bus(), handler, periodic(0.01), std::nullopt,
                                                "COUNTER");
        task->subscribe();
        supervisor = std::make_unique<ServerSupervisor>(engine.bus(), listener.get());
        supervisor->subscribe();
        listener->subscribe(engine.bus());
    }
    Engine engine;
    RequestTools tools;
    CountingHandler handler{engine.bus()};
    std::unique_ptr<HttpsListener> listener;
    std::unique_ptr<BackgroundTask> task;
    std::unique_ptr<ServerSupervisor> supervisor;
};

test::HttpReply call(const std::string& method, int port, const std::string& path) {
    test::HttpRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    return test::http(r);
}

TEST(EngineLifecycle, ExitFromAnotherThreadLeavesNoThreadBehind) {
    Watchdog watchdog(std::chrono::seconds(60), "engine exit");
    size_t before = thread_count();
    {
        Rig rig;
        rig.engine.start();
        EXPECT_TRUE(rig.supervisor->running());
        EXPECT_EQ(call("GET", rig.listener->port(), "/t/hello").status, 200);
        EXPECT_TRUE(test::wait_for([&] { return rig.handler.ticks > 2; }));
        EXPECT_GT(thread_count(), before);
        std::thread stopper([&] { rig.engine.exit(); });
        rig.engine.block();
        stopper.join();
        rig.listener->join();
        EXPECT_EQ(rig.task->state(), "void");
        EXPECT_FALSE(rig.supervisor->running());
    }
    EXPECT_EQ(thread_count(), before);
}

// A request that asks the engine to exit is answered, and the listener does
// not wait for its own request thread.
TEST(EngineLifecycle, ExitFromARequestIsAnsweredAndEndsEverything) {
    Watchdog watchdog(std::chrono::seconds(60), "exit from a request");
    size_t before = thread_count();
    {
        Rig rig;
        rig.engine.start();
        const int port = rig.listener->port();
        auto reply = call("POST", port, "/t/exit");
        EXPECT_EQ(reply.status, 200) << reply.error;
        rig.engine.block();
        rig.listener->join();
        EXPECT_NE(call("GET", port, "/t/hello").curl_code, 0) << "nothing listens any more";
    }
    EXPECT_EQ(thread_count(), before);
}

// An exit from another thread while "start" is being published (a signal
// during a slow start): what has not started yet stays down, what started
// is stopped, and nothing is left for join() to wait on.
TEST(EngineLifecycle, ExitDuringStartLeavesNothingRunning) {
    Watchdog watchdog(std::chrono::seconds(60), "exit during start");
    size_t before = thread_count();
    {
        // A port of its own, not a free one: the listener never binds here,
        // and the port where nothing may listen must be known.
        Rig rig(19409);
        // Runs after the task's start (50), before the listener's (75).
        rig.engine.bus().subscribe(
            channel::START,
            [&] {
                std::thread signal_watcher([&] { rig.engine.exit(); });
                signal_watcher.join();
            },
            60);
        rig.engine.start();
        rig.engine.block();
        EXPECT_EQ(rig.engine.state(), Engine::State::Exited);
        EXPECT_FALSE(rig.listener->running());
        EXPECT_NE(call("GET", 19409, "/t/hello").curl_code, 0) << "nothing listens";
        rig.listener->start();
        EXPECT_FALSE(rig.listener->running()) << "a start after the stop does nothing";
        rig.listener->join();
        EXPECT_EQ(rig.task->state(), "void");
        rig.engine.start();
        EXPECT_EQ(rig.engine.state(), Engine::State::Exited) << "a start after exit does nothing";
    }
    EXPECT_EQ(thread_count(), before);
}

TEST(EngineLifecycle, GracefulWhileRunningKeepsServing) {
    Watchdog watchdog(std::chrono::seconds(60), "graceful");
    Rig rig;
    rig.engine.start();
    for (int i = 0; i < 5; ++i) rig.engine.graceful();
    EXPECT_EQ(call("GET", rig.listener->port(), "/t/hello").status, 200);
    rig.engine.exit();
    rig.listener->join();
}

}  // namespace
}  // namespace tandril
