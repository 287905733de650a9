/*
 * Turns the byte counts of a running transfer into notes for the tray. TransferNotifier gives each
 * transfer a ProgressWatch with its own number. progress() stores the counts and, when a note is
 * due, has show() build it from them; end() shows the closing note only if an earlier one
 * appeared. A transfer's notes thus come as one Start, any number of Updates and one End.
 */
#include "desktop/transfer_progress.h"

#include <cstdio>

#include "desktop/notify_const.h"
#include "desktop/percent_format.h"

namespace tandril::desktop {

namespace nc = notify_const;

std::pair<std::string, std::string> progress_sizes(std::uint64_t done, std::uint64_t total) {
    // The total picks the unit for both numbers, so they can be compared: 500,000,000 of
    // 2,000,000,000 bytes gives "0.5" and "2.0 GB". Without a total, `done` picks it.
    const std::uint64_t scale_by = total ? total : done;
    double unit = 1e3;
    const char* name = "kB";
    if (scale_by >= 1000000000ULL) {
        unit = 1e9;
        name = "GB";
    } else if (scale_by >= 1000000ULL) {
        unit = 1e6;
        name = "MB";
    }
    auto text = [unit](std::uint64_t bytes) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / unit);
        return std::string(buffer);
    };
    return {text(done), text(total) + " " + name};
}

namespace {

// Rounds down, so 999 of 1000 gives 99 and 100 appears only at the end. More data than announced
// stays at 100.
int percent_of(std::uint64_t done, std::uint64_t total) {
    if (!total) return 0;
    if (done >= total) return 100;
    return static_cast<int>(done * 100 / total);
}

// One transfer. progress() runs on the transfer's thread for every piece of
// data, so its common case is one clock read and one comparison.
class ProgressWatch final : public cloud::TransferWatch {
  public:
    // The delay counts from the creation of the watch, not from the first data. The texts are kept
    // by reference and must outlive the watch.
    ProgressWatch(TrayIcon& tray, const Clock& clock, ProgressTiming timing,
                  const nc::ProgressTexts& texts, std::string file_name, std::uint64_t transfer)
        : tray_(tray),
          clock_(clock),
          timing_(timing),
          texts_(texts),
          file_name_(std::move(file_name)),
          transfer_(transfer),
          next_note_(clock.monotonic() + timing.delay) {}

    void progress(std::uint64_t done, std::uint64_t total) override {
        // Stored before the time check, so that end() shows the latest counts even if the last
        // calls were too early for a note. The fields have no lock: progress() and end() must not
        // overlap.
        done_ = done;
        total_ = total;
        const double now = clock_.monotonic();
        if (now < next_note_) return;
        // Counted from now, not from the missed due time: with the default timing, a watch made at
        // 10.0 that gets data at 12.3 shows its first note then and the next from 13.3.
        next_note_ = now + timing_.interval;
        show(shown_ ? ProgressNote::Phase::Update : ProgressNote::Phase::Start);
        shown_ = true;
    }

    void end(bool ok) override {
        // Only the first call counts; a later one changes neither the result nor the note.
        if (ended_) return;
        ended_ = true;
        // A transfer that never showed its progress ends quietly.
        if (!shown_) return;
        ok_ = ok;
        show(ProgressNote::Phase::End);
    }

  private:
    void show(ProgressNote::Phase phase) {
        std::map<std::string, std::string> values{{"filename", file_name_}};
        const bool known = total_ > 0;
        // With an unknown total the bytes so far stand in for it, which keeps the unit fitting.
        const auto [done, total] = progress_sizes(done_, known ? total_ : done_);
        values["done"] = done;
        values["total"] = total;
        values["percent"] = std::to_string(percent_of(done_, total_));

        ProgressNote note;
        note.transfer = transfer_;
        note.phase = phase;
        if (phase != ProgressNote::Phase::End) {
            note.title = fill_named(texts_.running, values);
            note.message =
                fill_named(known ? nc::PROGRESS_TEXT : nc::PROGRESS_TEXT_NO_TOTAL, values);
            // Left unset without a total, so that no false share of 0 is reported.
            if (known) note.percent = percent_of(done_, total_);
        } else if (ok_) {
            note.title = fill_named(texts_.done, values);
            note.message = fill_named(nc::PROGRESS_DONE_TEXT, values);
        } else {
            note.failed = true;
            note.title = fill_named(texts_.failed, values);
            note.message = fill_named(
                known ? nc::PROGRESS_FAILED_TEXT : nc::PROGRESS_FAILED_TEXT_NO_TOTAL, values);
        }
        tray_.show_progress(note);
    }

    TrayIcon& tray_;
    const Clock& clock_;
    ProgressTiming timing_;
    const nc::ProgressTexts& texts_;
    std::string file_name_;
    std::uint64_t transfer_;
    double next_note_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    bool shown_ = false;
    bool ended_ = false;
    bool ok_ = false;
};

}  // namespace

TransferNotifier::TransferNotifier(TrayIcon& tray, const Clock& clock, ProgressTiming timing)
    : tray_(tray), clock_(clock), timing_(timing) {}

std::unique_ptr<cloud::TransferWatch> TransferNotifier::watch(cloud::TransferDirection direction,
                                                              const std::string& file_name) {
    const nc::ProgressTexts& texts = direction == cloud::TransferDirection::Download
                                         ? nc::PROGRESS_DOWNLOAD
                                         : nc::PROGRESS_UPLOAD;
    // fetch_add returns the old value, so numbers start at 1, and being atomic it gives transfers
    // started on different threads different ones.
    return std::make_unique<ProgressWatch>(tray_, clock_, timing_, texts, file_name,
                                           next_transfer_.fetch_add(1));
}

cloud::TransferWatcher TransferNotifier::as_watcher() {
    // The function holds a plain pointer to this notifier and must not be called after it is gone.
    return [this](cloud::TransferDirection direction, const std::string& file_name) {
        return watch(direction, file_name);
    };
}

}  // namespace tandril::desktop
