// ctest-labels: threaded
#include "desktop/notify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "desktop/app_name.h"
#include "desktop/notify_const.h"
#include "desktop/percent_format.h"
#include "desktop/tray_icon_silent.h"
#include "engine/bus.h"
#include "log_capture.h"
#include "test_support.h"

namespace tandril::desktop {
namespace {

namespace nc = notify_const;
using namespace std::chrono_literals;

using test::LogCapture;

// Padded with spaces to eight characters, as is "SYSTRAY " further down; the padding is part of
// the tag handed to the log checks.
const std::string kNotifyTag = "NOTIFY  ";

// Empties the queue without waiting: a zero timeout makes pop return no value once nothing is
// left, which ends the loop. The items come back in the order they were popped. Callers rely on no
// other thread pushing meanwhile.
std::vector<NotifyItem> drain(NotifyQueue& queue) {
    std::vector<NotifyItem> items;
    while (auto item = queue.pop(0ms)) items.push_back(std::move(*item));
    return items;
}

// The process-wide queue and the log capture outlive a single test, so both are emptied around
// each one. An item left behind would otherwise break the next test's count of queued items.
class NotifyTest : public testing::Test {
  protected:
    void SetUp() override {
        LogCapture::instance();
        drain(notify_queue());
        // Clearing comes last, so nothing logged during the set-up can satisfy a test's log check.
        LogCapture::instance().clear();
    }
    void TearDown() override { drain(notify_queue()); }
};

// The first five fields are the arguments of send_message in its own order; title and text are
// what the queued item must then hold.
struct KindCase {
    nc::NoticeKind kind;
    std::string filename, store, subtitle;
    NotifyData extra;
    std::string title, text;
};

// Pins how the texts are put together. An empty store reads as "Brolda", so b.xlsx gives "Saved to
// Brolda", while the store "Team" gives "Saving to Team". The offline text names Brolda even when
// a store is given, and for a file moved to the Desktop the subtitle becomes the title.
TEST_F(NotifyTest, SendMessageFillsEachKind) {
    const KindCase cases[] = {
        {nc::NoticeKind::Downloading,
         "a.docx",
         "",
         "",
         {},
         "Downloading from Brolda",
         "File is being downloaded."},
        {nc::NoticeKind::Uploading,
         "a.docx",
         "Team",
         "",
         {},
         "Saving to Team",
         "a.docx is being saved to Team."},
        {nc::NoticeKind::Uploaded,
         "b.xlsx",
         "",
         "",
         {},
         "Saved to Brolda",
         "b.xlsx has been saved successfully to Brolda."},
        {nc::NoticeKind::UploadFailed,
         "c.txt",
         "Archive",
         "",
         {},
         "Saving Failed",
         "Failed to save file c.txt to Archive."},
        {nc::NoticeKind::DownloadFailed,
         "d.pdf",
         "",
         "",
         {},
         "Opening Failed",
         "Failed to open file d.pdf from Brolda."},
        {nc::NoticeKind::MovingToDesktop,
         "e.txt",
         "",
         "e.txt could not be saved",
         {{"cfs_url", "https://acme.localhost"}},
         "e.txt could not be saved",
         "It has been moved to your Desktop. Please review and upload via https://acme.localhost "
         "if needed."},
        {nc::NoticeKind::UploadFailedOffline,
         "f.odt",
         "Team",
         "",
         {},
         "No internet connection",
         "f.odt could not be saved to Brolda. Your changes will be uploaded when you are back "
         "online."},
        {nc::NoticeKind::NoKeyring,
         "",
         "",
         "",
         {},
         "No keyring found",
         "Your sign-in key is kept in a private file in your home folder, as no keyring is "
         "running. It moves into the keyring once one is there."},
        // Values are inserted, never read as placeholders themselves.
        {nc::NoticeKind::Uploaded,
         "50%(store)s %s.txt",
         "S",
         "",
         {},
         "Saved to S",
         "50%(store)s %s.txt has been saved successfully to S."},
        // The named arguments win over extras of the same name.
        {nc::NoticeKind::Uploading,
         "g.txt",
         "Real",
         "",
         {{"store", "Fake"}},
         "Saving to Real",
         "g.txt is being saved to Real."},
    };
    for (const KindCase& c : cases) {
        // Uploading and Uploaded occur more than once, so the kind alone would not tell which case
        // failed.
        SCOPED_TRACE(testing::Message()
                     << "kind " << static_cast<int>(c.kind) << " " << c.filename);
        send_message(c.kind, c.filename, c.store, c.subtitle, c.extra);
        std::vector<NotifyItem> items = drain(notify_queue());
        // Must stop the test here, as the lines below index the first item.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].command, nc::CMD_MESSAGE);
        // The whole map is compared, so values used only to fill the text, such as cfs_url, must
        // not travel along as further keys.
        EXPECT_EQ(items[0].data, (NotifyData{{"title", c.title}, {"message", c.text}}));
    }
}

// The numbers include gaps between valid kinds as well as values outside them, so a plain range
// check in send_message would not pass.
TEST_F(NotifyTest, UnknownKindQueuesNothingAndLogsError) {
    for (int kind : {0, 2, 7, 8, 12}) {
        send_message(static_cast<nc::NoticeKind>(kind), "report.docx");
        EXPECT_EQ(notify_queue().size(), 0u);
        // The log is not cleared between rounds; the kind number in the text keeps an earlier
        // round's line from matching.
        EXPECT_TRUE(LogCapture::instance().has(
            log::ERROR_LEVEL, kNotifyTag,
            "Invalid status code: " + std::to_string(kind) + ", 'report.docx'"));
    }
}

// An unknown command is dropped with a warning, whereas an unknown kind in send_message is logged
// as an error.
TEST_F(NotifyTest, PutQueuesOnlyKnownCommands) {
    const std::pair<int, bool> cases[] = {
        {nc::CMD_MESSAGE, true}, {nc::CMD_APP_STARTED, true}, {0, false}, {2, false}, {4, false}};
    for (auto [command, queued] : cases) {
        SCOPED_TRACE(command);
        // The data has no title, yet known commands are still queued: put judges the command
        // alone, and a missing title is dealt with when the item is shown.
        put(command, {{"message", "m"}});
        std::vector<NotifyItem> items = drain(notify_queue());
        EXPECT_EQ(items.size(), queued ? 1u : 0u);
        if (!queued) {
            EXPECT_TRUE(LogCapture::instance().has(log::WARNING_LEVEL, kNotifyTag,
                                                   "Invalid command: " + std::to_string(command)));
        }
    }
}

// Records popups in place of a real tray. The lock covers both writing and reading, and shown()
// hands out a copy, so a test can compare it without holding the lock.
class FakeTray : public TrayIcon {
  public:
    void show_popup(const std::string& title, const std::string& message) override {
        std::lock_guard lock(mutex_);
        shown_.emplace_back(title, message);
    }
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

// An empty shown list means that the item must produce no popup at all.
struct ShowCase {
    const char* name;
    int command;
    NotifyData data;
    std::vector<std::pair<std::string, std::string>> shown;
};

// Whether "%s" is filled depends on the command: the start message gets the application name put
// in, while an ordinary message keeps "%s" literally, since it may come from a file name. A
// missing title falls back to the application name, but a missing message suppresses the popup.
TEST_F(NotifyTest, TickShowsItemAsItsCommandSays) {
    const std::string app = client_const::APP_NAME;
    const std::vector<ShowCase> cases{
        {"message", nc::CMD_MESSAGE, {{"title", "T"}, {"message", "M"}}, {{"T", "M"}}},
        {"missing title", nc::CMD_MESSAGE, {{"message", "M"}}, {{app, "M"}}},
        {"missing message", nc::CMD_MESSAGE, {{"title", "T"}}, {}},
        {"message keeps percent s",
         nc::CMD_MESSAGE,
         {{"title", "%s"}, {"message", "%s"}},
         {{"%s", "%s"}}},
        {"app started",
         nc::CMD_APP_STARTED,
         {{"title", nc::MSG_APP_STARTED.title}, {"message", nc::MSG_APP_STARTED.text}},
         {{app + " started", app + " has started successfully."}}},
    };
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus;
        FakeTray tray;
        NotifyQueue queue;
        Notify notify(bus, tray, queue);
        // Pushed straight into a local queue, bypassing put, so that each case sees only its own
        // item.
        queue.push({c.command, c.data});
        notify.tick_active();
        EXPECT_EQ(tray.shown(), c.shown);
        // Holds for the item without a message too: it is used up, not kept for another try.
        EXPECT_EQ(queue.size(), 0u);
    }
}

TEST_F(NotifyTest, MissingMessageLogsError) {
    Bus bus;
    FakeTray tray;
    NotifyQueue queue;
    Notify notify(bus, tray, queue);
    queue.push({nc::CMD_MESSAGE, {{"title", "T"}}});
    // The passive tick handles the queue as the active one does, so the error must appear here as
    // well.
    notify.tick_passive();
    EXPECT_TRUE(tray.shown().empty());
    EXPECT_TRUE(LogCapture::instance().has(log::ERROR_LEVEL, kNotifyTag,
                                           "Message not specified for command: 1"));
}

// The data is logged in the style of a Python dictionary: keys are sorted, so message precedes
// title although title was given first, and a value containing an apostrophe is put in double
// quotes.
TEST_F(NotifyTest, TickLogsCommandAndData) {
    Bus bus;
    FakeTray tray;
    NotifyQueue queue;
    Notify notify(bus, tray, queue);
    queue.push({nc::CMD_MESSAGE, {{"title", "T"}, {"message", "it's"}}});
    notify.tick_active();
    EXPECT_TRUE(LogCapture::instance().has(log::INFO_LEVEL, kNotifyTag,
                                           "cmd: 1, data: {'message': \"it's\", 'title': 'T'}"));
}

// Covers the way from send_message through the shared queue to the tray, with active and passive
// ticks alternating.
TEST_F(NotifyTest, TenQueuedAreShownOnePerTickInOrder) {
    Bus bus;
    FakeTray tray;
    Notify notify(bus, tray);  // the process-wide queue, as the agent runs it
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 10; ++i) {
        std::string name = "file" + std::to_string(i) + ".txt";
        send_message(nc::NoticeKind::Uploaded, name, "S");
        expected.emplace_back("Saved to S", name + " has been saved successfully to S.");
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Offline or not, notifications keep coming.
        if (i % 2 == 0) {
            notify.tick(task_state::ACTIVE, true);
        } else {
            notify.tick(task_state::PASSIVE, true);
        }
        // Checked after each tick: with i = 0 exactly one popup may exist, with i = 1 two. A tick
        // that emptied the whole queue would fail at once.
        ASSERT_EQ(tray.shown().size(), i + 1);
    }
    EXPECT_EQ(tray.shown(), expected);
    EXPECT_EQ(notify_queue().size(), 0u);
}

// Either thread may get there first, and the result must be the same. The 30 s wait is shorter
// than the 60 s watchdog, so a lost wake-up shows as a failed check on the value.
TEST_F(NotifyTest, PopWaitsForItemFromAnotherThread) {
    NotifyQueue queue;
    test::Watchdog watchdog(60s, "pop");
    std::optional<NotifyItem> got;
    std::thread consumer([&] { got = queue.pop(30s); });
    queue.push({nc::CMD_MESSAGE, {{"message", "late"}}});
    // Joining first makes it safe to read got without a lock.
    consumer.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->data.at("message"), "late");
    EXPECT_FALSE(queue.pop(0ms).has_value());
}

// Producers may interleave freely, but the items of one producer must keep their order. Each item
// carries its producer p and its running number i, 2000 items in all.
TEST_F(NotifyTest, ManyProducersKeepEachOwnOrder) {
    constexpr int kProducers = 4;
    constexpr int kEach = 500;
    NotifyQueue queue;
    test::Watchdog watchdog(60s, "producers");
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // The producer number is captured by value, because the loop variable changes while the
        // threads run.
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) {
                queue.push({nc::CMD_MESSAGE, {{"p", std::to_string(p)}, {"i", std::to_string(i)}}});
            }
        });
    }
    // Holds, per producer, the number expected next. If producer 2 has delivered 0 and 1, next[2]
    // is 2, whatever the others sent in between.
    std::vector<int> next(kProducers, 0);
    for (int taken = 0; taken < kProducers * kEach; ++taken) {
        std::optional<NotifyItem> item = queue.pop(30s);
        ASSERT_TRUE(item.has_value());
        int p = std::stoi(item->data.at("p"));
        EXPECT_EQ(std::stoi(item->data.at("i")), next[p]++);
    }
    for (auto& t : producers) t.join();
    // Each counter must end at 500, so no producer's share was lost or made up by another's.
    EXPECT_EQ(next, std::vector<int>(kProducers, kEach));
    EXPECT_EQ(queue.size(), 0u);
}

// Filling is a single pass: "%(b)s" becomes "%(a)s" and is not filled again to "1". Unknown names
// and incomplete or other conversions stay as written, and "%%" becomes one percent sign.
TEST(PercentFormat, FillsPlaceholders) {
    const NotifyData values{{"a", "1"}, {"b", "%(a)s"}};
    const std::pair<const char*, const char*> named[] = {
        {"x %(a)s y", "x 1 y"},
        {"%(b)s", "%(a)s"},
        {"%(missing)s", "%(missing)s"},
        {"100%% %(a)s", "100% 1"},
        {"%(a)", "%(a)"},
        {"%(a)d", "%(a)d"},
        {"", ""},
    };
    for (auto [tmpl, expected] : named) EXPECT_EQ(fill_named(tmpl, values), expected) << tmpl;
    EXPECT_EQ(fill_percent_s("%s Alert", "Brolda Tandril"), "Brolda Tandril Alert");
    // The "%" left by "%%" must not join the following "s" into a new placeholder.
    EXPECT_EQ(fill_percent_s("%s and %%s", "X"), "X and %s");
}

// The open files go in as one value already joined by line breaks, so a single placeholder serves
// a list of any length.
TEST(QuitTexts, ListFileNamesOnePerLine) {
    EXPECT_EQ(fill_percent_s(nc::ALERT_FILES_OPEN.text, "a.docx\nb.xlsx"),
              "Following files are currently open and will not be saved to Brolda. \n\na.docx\n"
              "b.xlsx\n\n Do you really want to Quit?");
    EXPECT_EQ(fill_percent_s(nc::ALERT_FILES_OPEN.title, client_const::APP_NAME),
              "Brolda Tandril Alert");
    EXPECT_STREQ(nc::ALERT_NO_OPEN_FILES, "Do you really want to Quit?");
}

// Driven through the base pointer over start, popup and stop; without a tray, the log line is the
// only trace of the popup, with title and message quoted.
TEST_F(NotifyTest, SilentTrayLogsPopup) {
    std::unique_ptr<TrayIcon> tray = std::make_unique<SilentTrayIcon>();
    tray->start();
    tray->show_popup("Saved", "a.txt");
    tray->stop();
    EXPECT_TRUE(LogCapture::instance().has(log::INFO_LEVEL, "SYSTRAY ",
                                           "popup (no tray on this desktop): 'Saved', 'a.txt'"));
}

}  // namespace
}  // namespace tandril::desktop
