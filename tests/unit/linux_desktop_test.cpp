// The Linux desktop on a private session bus with a stand-in notification
// server and panel: what reaches the server for each notification kind and
// for a long transfer, the status icon's registration (again after the
// panel restarts), its menu, a click on Quit in both of the forms panels
// use, the quit question in its three forms, and a desktop with no bus or
// no server at all.
#include "desktop/tray_icon_linux.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/os/clock.h"
#include "desktop/notify.h"
#include "desktop/notify_const.h"
#include "desktop/transfer_progress.h"
#include "desktop_standin.h"
#include "engine/bus.h"
#include "log_capture.h"
#include "private_bus.h"
#include "scoped_env.h"
#include "test_support.h"

namespace tandril::desktop {
namespace {

namespace nc = notify_const;
using namespace std::chrono_literals;
using test::LogCapture;
using test::NotifyCall;
using test::ScopedEnv;
using test::StandInDesktop;
using test::StandInOptions;

const std::string kItemName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";

// What the quit flow asked of the agent.
struct QuitRecord {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> open_files;
    void add(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    QuitServices services() {
        return QuitServices{[this] {
                                add("cleanup");
                                std::lock_guard lock(mutex);
                                return open_files;
                            },
                            [this] { add("exit"); }, [this] { add("force_exit"); }};
    }
};

class LinuxDesktop : public testing::Test {
  protected:
    void SetUp() override {
        LogCapture::instance().clear();
        bus_ = std::make_unique<test::PrivateBus>(dir_.path() / "bus");
        address_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        // No dialog program here unless a test puts one on the PATH.
        display_ = std::make_unique<ScopedEnv>("DISPLAY", std::nullopt);
        wayland_ = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt);
    }

    std::unique_ptr<StandInDesktop> desktop(StandInOptions options = {}) {
        return std::make_unique<StandInDesktop>(bus_->address(), options);
    }
    std::unique_ptr<LinuxTrayIcon> tray(LinuxTraySettings settings = {}) {
        return std::make_unique<LinuxTrayIcon>(quit_.services(), settings);
    }
    static bool calls_reach(const StandInDesktop& desktop, std::size_t count) {
        return test::wait_for([&] { return desktop.notify_calls().size() >= count; });
    }
    std::string item(const StandInDesktop& desktop, const std::string& interface,
                     const std::string& method, const std::string& args) {
        const std::string path =
            interface == "com.canonical.dbusmenu" ? "/MenuBar" : "/StatusNotifierItem";
        return desktop.call(kItemName, path, interface, method, args);
    }

    test::TempDir dir_;
    std::unique_ptr<test::PrivateBus> bus_;
    std::unique_ptr<ScopedEnv> address_, display_, wayland_;
    QuitRecord quit_;
};

TEST_F(LinuxDesktop, EachNotificationKindReachesTheServerInOrder) {
    auto standin = desktop();
    auto icon = tray();
    Bus bus;
    NotifyQueue queue;
    Notify notify(bus, *icon, queue);
    struct Kind {
        nc::NoticeKind kind;
        std::string title, body;
    };
    const std::vector<Kind> kinds = {
        {nc::NoticeKind::Downloading, "Downloading from Brolda", "File is being downloaded."},
        {nc::NoticeKind::Uploading, "Saving to Brolda", "a.txt is being saved to Brolda."},
        {nc::NoticeKind::Uploaded, "Saved to Brolda",
         "a.txt has been saved successfully to Brolda."},
        {nc::NoticeKind::UploadFailed, "Saving Failed", "Failed to save file a.txt to Brolda."},
        {nc::NoticeKind::DownloadFailed, "Opening Failed",
         "Failed to open file a.txt from Brolda."},
        {nc::NoticeKind::MovingToDesktop, "Tandril could not save a.txt",
         "It has been moved to your Desktop. Please review and upload via https://x.test if "
         "needed."},
        {nc::NoticeKind::UploadFailedOffline, "No internet connection",
         "a.txt could not be saved to Brolda. Your changes will be uploaded when you are back "
         "online."},
    };
    queue.push({nc::CMD_APP_STARTED,
                {{"title", nc::MSG_APP_STARTED.title}, {"message", nc::MSG_APP_STARTED.text}}});
    for (const Kind& k : kinds) {
        send_message(k.kind, "a.txt", "", "Tandril could not save a.txt",
                     {{"cfs_url", "https://x.test"}});
        queue.push(*notify_queue().pop(0ms));
    }
    for (std::size_t i = 0; i <= kinds.size(); ++i) notify.tick_active();

    ASSERT_TRUE(calls_reach(*standin, kinds.size() + 1));
    const std::vector<NotifyCall> calls = standin->notify_calls();
    EXPECT_EQ(calls[0].title, "Brolda Tandril started");
    EXPECT_EQ(calls[0].body, "Brolda Tandril has started successfully.");
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].title);
        const NotifyCall& call = calls[i + 1];
        EXPECT_EQ(call.app, "Brolda Tandril");
        EXPECT_EQ(call.title, kinds[i].title);
        EXPECT_EQ(call.body, kinds[i].body);
        EXPECT_EQ(call.replaces_id, 0u);
        EXPECT_EQ(call.hints.at("urgency"), "byte 0x01");
        EXPECT_EQ(call.hints.count("value"), 0u);
        EXPECT_TRUE(call.actions.empty());
    }
}

// A long download driven through the transfer watch: one notification,
// replaced in place with its share in the text and the value hint, and a
// normal one at the end.
TEST_F(LinuxDesktop, LongTransferUpdatesOneNotificationInPlace) {
    auto standin = desktop();
    auto icon = tray();
    ManualClock clock;
    TransferNotifier notifier(*icon, clock);
    auto watch = notifier.watch(cloud::TransferDirection::Download, "big.iso");
    const std::uint64_t total = 8000000;
    for (int second = 1; second <= 4; ++second) {
        clock.advance(1.0);
        watch->progress(static_cast<std::uint64_t>(second) * 2000000 - 1000000, total);
        // Each update waits for the server's id before the next goes out,
        // so here every one is seen; in a burst only the newest is sent.
        ASSERT_TRUE(calls_reach(*standin, second >= 2 ? second - 1 : 0));
    }
    watch->end(true);
    ASSERT_TRUE(calls_reach(*standin, 4));
    const auto calls = standin->notify_calls();
    ASSERT_EQ(calls.size(), 4u);
    const std::uint32_t id = calls[0].id;
    const char* values[] = {"37", "62", "87"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].replaces_id, i == 0 ? 0u : id);
        EXPECT_EQ(calls[i].title, "Downloading big.iso");
        EXPECT_EQ(calls[i].hints.at("value"), values[i]);
        EXPECT_EQ(calls[i].hints.at("urgency"), "byte 0x00");
        EXPECT_EQ(calls[i].hints.at("transient"), "true");
        EXPECT_EQ(calls[i].timeout_ms, 0);
    }
    EXPECT_EQ(calls[0].body, "big.iso \u2014 37 % (3.0/8.0 MB)");
    EXPECT_EQ(calls[3].replaces_id, id);
    EXPECT_EQ(calls[3].title, "Downloaded big.iso");
    EXPECT_EQ(calls[3].body, "big.iso \u2014 8.0 MB");
    EXPECT_EQ(calls[3].hints.count("value"), 0u);
    EXPECT_EQ(calls[3].hints.count("transient"), 0u);
    EXPECT_EQ(calls[3].hints.at("urgency"), "byte 0x01");
    EXPECT_EQ(calls[3].timeout_ms, 5000);
}

// Notes that come faster than the server answers are folded: only the
// newest goes out, and the end is never lost.
TEST_F(LinuxDesktop, BurstOfProgressNotesKeepsTheNewestAndTheEnd) {
    auto standin = desktop();
    auto icon = tray();
    for (int percent = 0; percent <= 100; percent += 5) {
        ProgressNote note;
        note.transfer = 7;
        note.phase = percent == 0 ? ProgressNote::Phase::Start : ProgressNote::Phase::Update;
        note.title = "Saving x";
        note.message = std::to_string(percent);
        note.percent = percent;
        icon->show_progress(note);
    }
    ProgressNote end;
    end.transfer = 7;
    end.phase = ProgressNote::Phase::End;
    end.title = "Saved x";
    end.message = "done";
    icon->show_progress(end);
    ASSERT_TRUE(test::wait_for([&] {
        const auto calls = standin->notify_calls();
        return !calls.empty() && calls.back().title == "Saved x";
    }));
    const auto calls = standin->notify_calls();
    EXPECT_LT(calls.size(), 22u);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].replaces_id, calls[0].id);
}

TEST_F(LinuxDesktop, WithoutANotificationServerItLogsOnceAndGoesOn) {
    auto standin = desktop(StandInOptions{.notifications = false});
    auto icon = tray();
    icon->show_popup("Saved to Brolda", "a.txt has been saved.");
    icon->show_popup("Saved to Brolda", "b.txt has been saved.");
    ASSERT_TRUE(test::wait_for([] {
        return LogCapture::instance()
                   .messages(log::INFO_LEVEL, "popup (no notification server)")
                   .size() == 2;
    }));
    EXPECT_EQ(
        LogCapture::instance().messages(log::WARNING_LEVEL, "No desktop notifications").size(), 1u);
    icon->stop();
}

TEST_F(LinuxDesktop, WithoutASessionBusItLogsOnceAndGoesOn) {
    ScopedEnv nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
    auto icon = tray();
    icon->start();
    icon->show_popup("Saved to Brolda", "a.txt has been saved.");
    ProgressNote note;
    note.title = "Downloading a.txt";
    note.message = "a.txt \u2014 1 %";
    icon->show_progress(note);
    ASSERT_TRUE(test::wait_for([] {
        return LogCapture::instance()
                   .messages(log::INFO_LEVEL, "popup (no notification server)")
                   .size() == 2;
    }));
    icon->stop();
    EXPECT_EQ(LogCapture::instance().messages(log::WARNING_LEVEL, "No D-Bus session bus").size(),
              1u);
}

TEST_F(LinuxDesktop, StatusIconRegistersAgainWhenThePanelRestarts) {
    auto standin = desktop();
    auto icon = tray();
    icon->start();
    ASSERT_TRUE(test::wait_for([&] { return standin->registrations().size() == 1; }));
    EXPECT_EQ(standin->registrations()[0], kItemName);

    standin->stop_watcher();
    standin->start_watcher();
    ASSERT_TRUE(test::wait_for([&] { return standin->registrations().size() == 2; }));
    EXPECT_EQ(standin->registrations()[1], kItemName);

    // What a host reads.
    EXPECT_EQ(standin->call(kItemName, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                            "Get", "('org.kde.StatusNotifierItem', 'Menu')"),
              "(<objectpath '/MenuBar'>,)");
    const std::string all =
        standin->call(kItemName, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                      "('org.kde.StatusNotifierItem',)");
    EXPECT_NE(all.find("'Title': <'Brolda Tandril'>"), std::string::npos) << all;
    EXPECT_NE(all.find("'ItemIsMenu': <true>"), std::string::npos) << all;
    EXPECT_NE(all.find("'IconPixmap': <[(22, 22,"), std::string::npos) << all.substr(0, 400);
    EXPECT_EQ(item(*standin, "com.canonical.dbusmenu", "GetLayout", "(0, -1, @as [])"),
              "(uint32 1, (0, {'children-display': <'submenu'>}, [<(1, {'label': <'Quit'>, "
              "'enabled': <true>, 'visible': <true>}, @av [])>]))");
    EXPECT_EQ(item(*standin, "com.canonical.dbusmenu", "AboutToShow", "(0,)"), "(false,)");
    EXPECT_EQ(item(*standin, "com.canonical.dbusmenu", "GetProperty", "(1, 'label')"),
              "(<'Quit'>,)");
    EXPECT_EQ(item(*standin, "com.canonical.dbusmenu", "Event", "(7, 'clicked', <0>, uint32 0)")
                  .rfind("error:", 0),
              0u);
    EXPECT_TRUE(quit_.seen().empty());
}

// The quit question as a notification with buttons: the single-event form
// answered yes, then the group form (xfce4-panel) answered no, each with the
// files still open named.
TEST_F(LinuxDesktop, QuitFromTheMenuAsksWithButtonsInBothEventForms) {
    auto standin = desktop();
    auto icon = tray();
    icon->start();
    ASSERT_TRUE(test::wait_for([&] { return standin->registrations().size() == 1; }));
    quit_.open_files = {"plan.txt", "budget.xlsx"};

    struct Form {
        const char* name;
        std::vector<std::pair<std::string, std::string>> calls;
        std::string press;
        std::vector<std::string> events;
    };
    const Form forms[] = {
        {"Event", {{"Event", "(1, 'clicked', <0>, uint32 0)"}}, "no", {"cleanup"}},
        {"AboutToShowGroup + EventGroup",
         {{"AboutToShowGroup", "([1],)"}, {"EventGroup", "([(1, 'clicked', <0>, uint32 0)],)"}},
         "yes",
         {"cleanup", "cleanup", "exit"}},
    };
    std::size_t seen = 0;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        for (const auto& [method, args] : form.calls) {
            EXPECT_EQ(item(*standin, "com.canonical.dbusmenu", method, args).rfind("error", 0),
                      std::string::npos);
        }
        ASSERT_TRUE(test::wait_for([&] {
            const auto calls = standin->notify_calls();
            return calls.size() > seen && !calls.back().actions.empty();
        }));
        const NotifyCall question = standin->notify_calls().back();
        seen = standin->notify_calls().size();
        EXPECT_EQ(question.title, "Brolda Tandril Alert");
        EXPECT_EQ(question.body,
                  "Following files are currently open and will not be saved to Brolda. "
                  "\n\nplan.txt\nbudget.xlsx\n\n Do you really want to Quit?");
        EXPECT_EQ(question.actions, (std::vector<std::string>{"yes", "Yes", "no", "No"}));
        standin->press(question.id, form.press);
        ASSERT_TRUE(test::wait_for([&] { return quit_.seen() == form.events; }));
        // The question goes away once answered.
        ASSERT_TRUE(test::wait_for([&] {
            const auto closed = standin->closed_ids();
            return std::find(closed.begin(), closed.end(), question.id) != closed.end();
        }));
    }
    EXPECT_TRUE(LogCapture::instance().has(log::INFO_LEVEL, "SYSTRAY ", "Quit aborted by user"));
}

TEST_F(LinuxDesktop, UnansweredQuestionCountsAsNo) {
    auto standin = desktop();
    LinuxTraySettings settings;
    settings.question_timeout = 300ms;
    auto icon = tray(settings);
    icon->start();
    ASSERT_TRUE(test::wait_for([&] { return standin->registrations().size() == 1; }));
    item(*standin, "com.canonical.dbusmenu", "Event", "(1, 'clicked', <0>, uint32 0)");
    ASSERT_TRUE(test::wait_for([] {
        return LogCapture::instance().has(log::INFO_LEVEL, "SYSTRAY ", "Quit aborted by user");
    }));
    EXPECT_EQ(quit_.seen(), (std::vector<std::string>{"cleanup"}));
    ASSERT_TRUE(test::wait_for([&] { return !standin->closed_ids().empty(); }));
}

// A server without buttons and no dialog program: nobody can be asked. With
// nothing open the click is enough; with files open the agent stays.
TEST_F(LinuxDesktop, NobodyToAskQuitsOnlyWithNothingOpen) {
    auto standin = desktop(StandInOptions{.buttons = false});
    auto icon = tray();
    icon->start();
    ASSERT_TRUE(test::wait_for([&] { return standin->registrations().size() == 1; }));
    quit_.open_files = {"plan.txt"};
    item(*standin, "com.canonical.dbusmenu", "Event", "(1, 'clicked', <0>, uint32 0)");
    ASSERT_TRUE(test::wait_for([] {
        return !LogCapture::instance().messages(log::WARNING_LEVEL, "Quit aborted").empty();
    }));
    EXPECT_EQ(quit_.seen(), (std::vector<std::string>{"cleanup"}));
    {
        std::lock_guard lock(quit_.mutex);
        quit_.open_files.clear();
    }
    item(*standin, "com.canonical.dbusmenu", "Event", "(1, 'clicked', <0>, uint32 0)");
    ASSERT_TRUE(test::wait_for([&] { return quit_.seen().size() == 3; }));
    EXPECT_EQ(quit_.seen(), (std::vector<std::string>{"cleanup", "cleanup", "exit"}));
}

// With a display and zenity installed, zenity asks; its exit status is the
// answer. A stand-in zenity records how it was called.
TEST_F(LinuxDesktop, DialogProgramAsksWhenThereIsADisplay) {
    auto standin = desktop();
    const test::fs::path bin = dir_ / "bin";
    test::fs::create_directories(bin);
    const test::fs::path args = dir_ / "zenity-args";
    test::write_file(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + args.string() +
                                         "\nexit \"$(cat " + (dir_ / "answer").string() + ")\"\n");
    test::fs::permissions(bin / "zenity", test::fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    ScopedEnv display("DISPLAY", ":99");
    auto icon = tray();
    icon->start();
    ASSERT_TRUE(test::wait_for([&] { return standin->registrations().size() == 1; }));
    quit_.open_files = {"a<b>&c.txt"};

    test::write_file(dir_ / "answer", "1");
    item(*standin, "com.canonical.dbusmenu", "Event", "(1, 'clicked', <0>, uint32 0)");
    ASSERT_TRUE(test::wait_for([] {
        return LogCapture::instance().has(log::INFO_LEVEL, "SYSTRAY ", "Quit aborted by user");
    }));
    EXPECT_EQ(test::read_file(args),
              "--question\n--no-wrap\n--title\nBrolda Tandril Alert\n--text\nFollowing files are "
              "currently open and will not be saved to Brolda. \n\na&lt;b&gt;&amp;c.txt\n\n Do you "
              "really want to Quit?\n");

    test::write_file(dir_ / "answer", "0");
    item(*standin, "com.canonical.dbusmenu", "Event", "(1, 'clicked', <0>, uint32 0)");
    ASSERT_TRUE(test::wait_for([&] { return quit_.seen().size() == 3; }));
    EXPECT_EQ(quit_.seen().back(), "exit");
    // No notification asked anything.
    for (const auto& call : standin->notify_calls()) EXPECT_TRUE(call.actions.empty());
}

}  // namespace
}  // namespace tandril::desktop
