// The real agent on a private session bus with a stand-in notification
// server and panel: its status icon registers (again when the panel
// restarts), a click on Quit asks with the files still open named and stops
// the agent on yes, a long download shows one progress notification that is
// replaced at the end, and with no bus at all the agent just works.

#include <algorithm>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "desktop_standin.h"
#include "sandbox_harness.h"
#include "session_bus.h"

namespace tandril::sandbox_test {
namespace {

namespace fs = std::filesystem;
using test::AgentProcess;
using test::NotifyCall;
using test::StandInDesktop;

class DesktopSession : public ::testing::Test {
  protected:
    void start_agent(std::map<std::string, std::string> env = {}) {
        fs::create_directories(home.path() / "BroldaTandril");
        // The stand-in application holds the file open for as long as it runs.
        test::write_file(home.path() / "BroldaTandril" / "config.txt",
                         "ca_bundle = " + test::devkit("ca.pem").string() +
                             "\nopen_command = /bin/sh -c 'exec 3<\"$1\"; exec sleep 300' "
                             "stand-in {path}\n");
        auto all = bus.env();
        all["TANDRIL_DEV_STATEMENT_PORT"] = std::to_string(SandboxProcess::port());
        all["DISPLAY"] = "";
        all["WAYLAND_DISPLAY"] = "";
        for (auto& [name, value] : env) all[name] = value;
        agent = std::make_unique<AgentProcess>(home.path(), std::vector<std::string>{}, all);
        ASSERT_TRUE(agent->wait_ready()) << agent->error_log();
    }
    ~DesktopSession() override {
        if (agent) agent->stop();
        test::run_command({"/usr/bin/pkill", "-f", "stand-in " + home.path().string()}, {});
    }

    std::string item_name() const {
        return "org.kde.StatusNotifierItem-" + std::to_string(agent->process().pid()) + "-1";
    }
    std::string menu(const std::string& method, const std::string& args) {
        return desktop->call(item_name(), "/MenuBar", "com.canonical.dbusmenu", method, args);
    }
    // The newest Notify call with buttons after the first `seen` calls.
    NotifyCall question_after(std::size_t seen) {
        NotifyCall found;
        EXPECT_TRUE(test::wait_for(
            [&] {
                const auto calls = desktop->notify_calls();
                for (std::size_t i = seen; i < calls.size(); ++i) {
                    if (!calls[i].actions.empty()) {
                        found = calls[i];
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(20)))
            << agent->error_log();
        return found;
    }
    bool logged(const std::string& text) {
        return agent->error_log().find(text) != std::string::npos;
    }

    test::HttpReply post(const std::string& path, const json& body) {
        test::HttpRequest r;
        r.method = "POST";
        r.url = agent->url() + path;
        r.ca_file = test::devkit("ca.pem").string();
        const std::string origin = SandboxProcess::url("");
        r.headers = {"Origin: " + origin.substr(0, origin.size() - 1),
                     "Content-Type: application/json"};
        r.body = body.dump();
        r.timeout_ms = 30000;
        return test::http(r);
    }
    json edit(const std::string& cfs_path) {
        const auto reply = post("/tandril/edit", json{{"cfs_url", SandboxProcess::url("")},
                                                      {"fs_path", cfs_path},
                                                      {"user", "alice"},
                                                      {"type", "cfs"}});
        EXPECT_EQ(reply.status, 200) << reply.body << "\n" << agent->error_log();
        return json::parse(reply.body, nullptr, false);
    }
    // The first edit hands over alice's token; the second one downloads.
    json authorised_edit(const std::string& cfs_path) {
        const json first = edit(cfs_path);
        EXPECT_EQ(first["errors"][0]["code"], "OAUTH_TOKEN_NOT_FOUND") << first;
        const std::string device = first["data"]["device_id"];
        EXPECT_EQ(agent
                      ->get("/tandril/oauth?access_token=token-alice&device_id=" + device +
                            "&redirect_url=/files")
                      .status,
                  302);
        return edit(cfs_path);
    }

    SandboxProcess sandbox;
    test::TempDir home;
    test::SessionBus bus{home.path()};
    std::unique_ptr<StandInDesktop> desktop =
        std::make_unique<StandInDesktop>(bus.env().at("DBUS_SESSION_BUS_ADDRESS"));
    std::unique_ptr<AgentProcess> agent;
};

TEST_F(DesktopSession, QuitFromThePanelAsksAndStopsTheAgent) {
    start_agent();
    ASSERT_TRUE(test::wait_for([&] { return desktop->registrations().size() == 1; }))
        << agent->error_log();
    EXPECT_EQ(desktop->registrations()[0], item_name());
    EXPECT_NE(menu("GetLayout", "(0, -1, @as [])").find("'label': <'Quit'>"), std::string::npos);

    // The panel restarts: the icon comes back.
    desktop->stop_watcher();
    desktop->start_watcher();
    ASSERT_TRUE(test::wait_for([&] { return desktop->registrations().size() == 2; }));

    // Single event form, answered no: the agent goes on.
    std::size_t seen = desktop->notify_calls().size();
    menu("Event", "(1, 'clicked', <0>, uint32 0)");
    NotifyCall question = question_after(seen);
    EXPECT_EQ(question.title, "Brolda Tandril Alert");
    EXPECT_EQ(question.body, "Do you really want to Quit?");
    desktop->press(question.id, "no");
    ASSERT_TRUE(test::wait_for([&] { return logged("Quit aborted by user"); }));
    EXPECT_EQ(agent->get("/tandril/version").status, 200);

    // Group form (xfce4-panel), answered yes: clean-up, then an orderly stop.
    seen = desktop->notify_calls().size();
    menu("AboutToShowGroup", "([1],)");
    menu("EventGroup", "([(1, 'clicked', <0>, uint32 0)],)");
    question = question_after(seen);
    desktop->press(question.id, "yes");
    EXPECT_EQ(agent->process().wait(std::chrono::seconds(20)), 0) << agent->error_log();
    EXPECT_TRUE(logged("received quit signal from user"));
    agent.reset();
}

// The question names the file the application still holds (clean-up's
// answer), and a no leaves the edit as it is.
TEST_F(DesktopSession, QuitQuestionListsTheOpenFiles) {
    SandboxProcess::seed("/Docs/plan.txt", "v1");
    start_agent();
    ASSERT_EQ(authorised_edit("/Docs/plan.txt").value("status", ""), "success");
    ASSERT_TRUE(test::wait_for([&] { return desktop->registrations().size() == 1; }));
    const std::size_t seen = desktop->notify_calls().size();
    menu("Event", "(1, 'clicked', <0>, uint32 0)");
    const NotifyCall question = question_after(seen);
    EXPECT_EQ(question.body,
              "Following files are currently open and will not be saved to Brolda. "
              "\n\nplan.txt\n\n Do you really want to Quit?");
    desktop->press(question.id, "no");
    ASSERT_TRUE(test::wait_for([&] { return logged("Quit aborted by user"); }));
    EXPECT_EQ(agent->get("/tandril/version").status, 200);
}

// A download that takes a few seconds (the sandbox sends 2 MB a second):
// the edit's own notice, then one progress notification updated in place
// with its value hint, replaced by a normal one at the end.
TEST_F(DesktopSession, LongDownloadShowsProgressReplacedAtTheEnd) {
    const std::size_t size = 7 * 1000 * 1000;
    SandboxProcess::seed("/Docs/big.odt", std::string(size, 'x'));
    start_agent();
    const json first = edit("/Docs/big.odt");
    const std::string device = first["data"]["device_id"];
    ASSERT_EQ(agent
                  ->get("/tandril/oauth?access_token=token-alice&device_id=" + device +
                        "&redirect_url=/files")
                  .status,
              302);
    SandboxProcess::admin_json("POST", "/faults",
                               json{{"action", "throttle"},
                                    {"method", "GET"},
                                    {"path_prefix", "/api/v1/fs-content/"},
                                    {"bytes_per_second", 2000000}});
    ASSERT_EQ(edit("/Docs/big.odt").value("status", ""), "success") << agent->error_log();
    ASSERT_TRUE(test::wait_for(
        [&] {
            const auto calls = desktop->notify_calls();
            return std::any_of(calls.begin(), calls.end(),
                               [](const NotifyCall& c) { return c.title == "Downloaded big.odt"; });
        },
        std::chrono::seconds(20)))
        << agent->error_log();

    std::vector<NotifyCall> progress;
    bool notice = false;
    for (const NotifyCall& call : desktop->notify_calls()) {
        notice = notice || call.title == "Downloading from Brolda";
        if (call.title.find("big.odt") != std::string::npos) progress.push_back(call);
    }
    EXPECT_TRUE(notice);
    ASSERT_GE(progress.size(), 3u);  // a start, at least one update, the end
    EXPECT_EQ(progress[0].replaces_id, 0u);
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(progress[i].title, "Downloading big.odt");
        EXPECT_NE(progress[i].body.find("big.odt \u2014 "), std::string::npos);
        EXPECT_NE(progress[i].body.find("/7.0 MB)"), std::string::npos) << progress[i].body;
        EXPECT_EQ(progress[i].hints.count("value"), 1u);
        if (i > 0) {
            EXPECT_EQ(progress[i].replaces_id, progress[0].id);
        }
    }
    EXPECT_EQ(progress.back().replaces_id, progress[0].id);
    EXPECT_EQ(progress.back().body, "big.odt \u2014 7.0 MB");
    EXPECT_EQ(progress.back().hints.count("value"), 0u);
}

TEST_F(DesktopSession, WithNoBusAtAllTheAgentWorks) {
    start_agent({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "none").string()}});
    EXPECT_EQ(agent->get("/tandril/version").status, 200);
    ASSERT_TRUE(test::wait_for([&] { return logged("No D-Bus session bus"); }));
    EXPECT_EQ(agent->stop(), 0);
    EXPECT_TRUE(desktop->registrations().empty());
}

}  // namespace
}  // namespace tandril::sandbox_test
