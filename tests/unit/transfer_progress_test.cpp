// Long transfers on the desktop: when the notification appears, how often
// it changes, its texts, and how it ends; and what platforms without
// in-place updates show of it.
#include "desktop/transfer_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/os/clock.h"

namespace tandril::desktop {
namespace {

using Phase = ProgressNote::Phase;
using cloud::TransferDirection;

class RecordingTray : public TrayIcon {
  public:
    void show_popup(const std::string& title, const std::string& message) override {
        popups.push_back(title + " | " + message);
    }
    // Replaces the base class's handling, so the tests see each note with its phase, percentage
    // and transfer number instead of a finished popup text.
    void show_progress(const ProgressNote& note) override { notes.push_back(note); }
    std::vector<ProgressNote> notes;
    std::vector<std::string> popups;
};

// Only the base class's choice of notes: a balloon at the start and the end.
class BalloonTray : public TrayIcon {
  public:
    void show_popup(const std::string& title, const std::string& message) override {
        popups.push_back(title + " | " + message);
    }
    std::vector<std::string> popups;
};

// Decimal, like the units in the expected texts: 1073741824 bytes read as 1.1 GB.
constexpr std::uint64_t MB = 1000000;

TEST(TransferProgress, SizesInTheUnitOfTheTotal) {
    struct Case {
        std::uint64_t done, total;
        std::string done_text, total_text;
    };
    // The total picks the unit for both numbers, and only the total's text carries it: 400 MB of
    // 1073741824 bytes is "0.4" of "1.1 GB". The unit is chosen before rounding, so 999999 bytes
    // stay in kB and round up to "1000.0 kB" instead of becoming 1.0 MB.
    const Case cases[] = {
        {0, 0, "0.0", "0.0 kB"},
        {512, 2048, "0.5", "2.0 kB"},
        {3100000, 7400000, "3.1", "7.4 MB"},
        {400 * MB, 1073741824ULL, "0.4", "1.1 GB"},
        {999999, 999999, "1000.0", "1000.0 kB"},
    };
    for (const Case& c : cases) {
        const auto [done, total] = progress_sizes(c.done, c.total);
        EXPECT_EQ(done, c.done_text) << c.done << "/" << c.total;
        EXPECT_EQ(total, c.total_text) << c.done << "/" << c.total;
    }
}

// A transfer's life on the manual clock: (seconds to advance, bytes done)
// steps, then the end; what the tray is shown.
struct Step {
    // Seconds since the previous step, not since the start of the transfer.
    double advance;
    std::uint64_t done;
};
struct LifeCase {
    const char* name;
    TransferDirection direction;
    std::uint64_t total;
    std::vector<Step> steps;
    bool ok;
    // phases and percents run in parallel, one entry per expected note. A percentage is nullopt in
    // end notes and when the total is 0, meaning unknown.
    std::vector<Phase> phases;
    std::vector<std::optional<int>> percents;
    std::string last_title, last_message;
};

TEST(TransferProgress, NotesOverATransfersLife) {
    // The long download reports at 1.0, 2.0, 2.3, 2.6, 3.1, 3.2 and 4.2 seconds. The start note
    // comes at 2.0 with 20 %. The reports at 2.3 and 2.6 fall within a second of it and are
    // dropped, 3.1 gives 50 %, 3.2 is dropped again, and 4.2 gives 80 %. The short transfer last
    // reports at 1.9 seconds, so it gets no start note and no end note either.
    const LifeCase cases[] = {
        {"short transfer shows nothing",
         TransferDirection::Download,
         4 * MB,
         {{0.5, MB}, {0.5, 2 * MB}, {0.9, 4 * MB}},
         true,
         {},
         {},
         "",
         ""},
        {"long download: start, updates at most once a second, end",
         TransferDirection::Download,
         10 * MB,
         {{1.0, MB},
          {1.0, 2 * MB},
          {0.3, 3 * MB},
          {0.3, 4 * MB},
          {0.5, 5 * MB},
          {0.1, 6 * MB},
          {1.0, 8 * MB}},
         true,
         {Phase::Start, Phase::Update, Phase::Update, Phase::End},
         {20, 50, 80, std::nullopt},
         "Downloaded report.odt",
         "report.odt \u2014 10.0 MB"},
        {"failed upload ends as failed where it stopped",
         TransferDirection::Upload,
         8 * MB,
         {{2.5, 2 * MB}},
         false,
         {Phase::Start, Phase::End},
         {25, std::nullopt},
         "Saving report.odt failed",
         "report.odt \u2014 stopped at 25 % (2.0/8.0 MB)"},
        {"unknown size shows the bytes so far",
         TransferDirection::Download,
         0,
         {{3.0, 3 * MB}},
         true,
         {Phase::Start, Phase::End},
         {std::nullopt, std::nullopt},
         "Downloaded report.odt",
         "report.odt \u2014 3.0 MB"},
    };
    for (const LifeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own clock, tray and notifier, so elapsed time and notes do not carry
        // over from the row before.
        ManualClock clock;
        RecordingTray tray;
        TransferNotifier notifier(tray, clock);
        auto watch = notifier.watch(c.direction, "report.odt");
        for (const Step& step : c.steps) {
            // The clock moves before the report, so the bytes count as seen at the end of the
            // interval.
            clock.advance(step.advance);
            watch->progress(step.done, c.total);
        }
        watch->end(c.ok);
        // Must be an ASSERT: the loop below indexes tray.notes by the expected count and would
        // read past the end if notes were missing.
        ASSERT_EQ(tray.notes.size(), c.phases.size());
        for (std::size_t i = 0; i < c.phases.size(); ++i) {
            EXPECT_EQ(tray.notes[i].phase, c.phases[i]) << i;
            EXPECT_EQ(tray.notes[i].percent, c.percents[i]) << i;
            EXPECT_EQ(tray.notes[i].transfer, tray.notes[0].transfer);
        }
        // Rows that expect no notes stop here, because back() on an empty vector is undefined.
        if (!c.phases.empty()) {
            EXPECT_EQ(tray.notes.back().title, c.last_title);
            EXPECT_EQ(tray.notes.back().message, c.last_message);
            EXPECT_EQ(tray.notes.back().failed, !c.ok);
        }
    }
}

TEST(TransferProgress, RunningTextsNameFileShareAndSizes) {
    ManualClock clock;
    RecordingTray tray;
    TransferNotifier notifier(tray, clock);
    auto upload = notifier.watch(TransferDirection::Upload, "plan.xlsx");
    clock.advance(2.0);
    upload->progress(3100000, 7400000);
    ASSERT_EQ(tray.notes.size(), 1u);
    EXPECT_EQ(tray.notes[0].title, "Saving plan.xlsx");
    // The share is cut, not rounded: 3.1 of 7.4 MB is 41.9 %, shown as 41 %.
    EXPECT_EQ(tray.notes[0].message, "plan.xlsx \u2014 41 % (3.1/7.4 MB)");
    // Each transfer has a number of its own.
    auto download = notifier.watch(TransferDirection::Download, "a.txt");
    // The download was first watched at second 2 of the shared clock, so it needs two more seconds
    // to reach its own start note.
    clock.advance(2.0);
    download->progress(1, 2);
    ASSERT_EQ(tray.notes.size(), 2u);
    EXPECT_NE(tray.notes[0].transfer, tray.notes[1].transfer);
    EXPECT_EQ(tray.notes[1].title, "Downloading a.txt");
}

// A watch dropped without an end (the transfer threw) says nothing more; the
// file server object ends it as failed itself (see the sandbox test).
TEST(TransferProgress, EndComesOnce) {
    ManualClock clock;
    RecordingTray tray;
    TransferNotifier notifier(tray, clock);
    auto watch = notifier.watch(TransferDirection::Download, "a.txt");
    clock.advance(3.0);
    watch->progress(1, 2);
    watch->end(true);
    // The second end is ignored: no third note appears, and the first result, success, stands.
    watch->end(false);
    ASSERT_EQ(tray.notes.size(), 2u);
    EXPECT_FALSE(tray.notes[1].failed);
}

TEST(TransferProgress, BalloonDesktopsGetTheStartAndTheEndOnly) {
    ManualClock clock;
    BalloonTray tray;
    TransferNotifier notifier(tray, clock);
    auto watch = notifier.watch(TransferDirection::Download, "big.iso");
    for (int second = 1; second <= 6; ++second) {
        clock.advance(1.0);
        watch->progress(static_cast<std::uint64_t>(second) * MB, 6 * MB);
    }
    watch->end(true);
    // Reports come at seconds 1 to 6. The one at second 2 opens the start balloon with 2 of 6 MB,
    // 33 %, the later ones add no popup, and end() gives the second balloon.
    EXPECT_EQ(tray.popups,
              (std::vector<std::string>{"Downloading big.iso | big.iso \u2014 33 % (2.0/6.0 MB)",
                                        "Downloaded big.iso | big.iso \u2014 6.0 MB"}));
}

}  // namespace
}  // namespace tandril::desktop
