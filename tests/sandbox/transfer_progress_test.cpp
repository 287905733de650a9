// The file server object's transfers as the desktop sees them, against the
// real sandbox: a download and an upload report their progress through the
// HTTP client to the watch and end as done, a refused download ends as
// failed, and a transfer that throws ends as failed too. Time runs on a
// clock that moves a second at every look, so any transfer is "long".
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/cfs.h"
#include "cloud/http_client/exceptions.h"
#include "core/os/clock.h"
#include "desktop/transfer_progress.h"
#include "sandbox_harness.h"
#include "storage/db.h"

namespace tandril::sandbox_test {
namespace {

using desktop::ProgressNote;
using Phase = ProgressNote::Phase;

class SteppingClock final : public Clock {
  public:
    double monotonic() const override { return now_.fetch_add(1.0) + 1.0; }
    double wall() const override { return 1.7e9; }
    double continuous() const override { return monotonic(); }
    bool wait_until(std::condition_variable_any&, std::unique_lock<std::recursive_mutex>&, double,
                    const std::function<bool()>& done) override {
        return done();
    }

  private:
    mutable std::atomic<double> now_{1000.0};
};

class RecordingTray final : public desktop::TrayIcon {
  public:
    void show_popup(const std::string&, const std::string&) override {}
    void show_progress(const ProgressNote& note) override {
        std::lock_guard lock(mutex_);
        notes_.push_back(note);
    }
    std::vector<ProgressNote> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(notes_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<ProgressNote> notes_;
};

class TransferProgress : public ::testing::Test {
  protected:
    TransferProgress() {
        watchers->set(notifier.as_watcher());
        db.create();
    }
    std::unique_ptr<cloud::Brolda> brolda(const std::string& url) {
        // The object reads its token by the pair's device identity.
        db.add_cfs_user("alice", url, "6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b");
        http::TransportSettings transport;
        transport.ca_bundle = test::devkit("ca.pem");
        return std::make_unique<cloud::Brolda>(
            "alice", url, false, db, [](const std::string&) { return std::string("token-alice"); },
            transport, http::REQUEST_TIMEOUT, watchers);
    }
    static std::vector<Phase> phases(const std::vector<ProgressNote>& notes) {
        std::vector<Phase> out;
        for (const auto& note : notes) out.push_back(note.phase);
        return out;
    }

    SandboxProcess sandbox;
    test::TempDir work;
    storage::Database db{work / "db.sqlite", "2.4.8"};
    SteppingClock clock;
    RecordingTray tray;
    desktop::TransferNotifier notifier{tray, clock};
    std::shared_ptr<cloud::TransferWatchers> watchers = std::make_shared<cloud::TransferWatchers>();
};

TEST_F(TransferProgress, DownloadAndUploadReportUntilTheirEnd) {
    const std::string content(3 * 1024 * 1024, 'q');
    SandboxProcess::seed("/Docs/big.bin", content);
    auto object = brolda(SandboxProcess::url(""));

    ASSERT_EQ(object->get_file("/Docs/big.bin", work / "big.bin")->status_code, 200);
    auto notes = tray.take();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes.front().phase, Phase::Start);
    EXPECT_EQ(notes.front().title, "Downloading big.bin");
    EXPECT_EQ(notes.back().phase, Phase::End);
    EXPECT_FALSE(notes.back().failed);
    EXPECT_EQ(notes.back().message, "big.bin \u2014 3.1 MB");
    // The share only grows.
    int last = -1;
    for (const auto& note : notes) {
        if (!note.percent) continue;
        EXPECT_GE(*note.percent, last);
        last = *note.percent;
    }

    ASSERT_EQ(object->post_file("/Docs/big.bin", work / "big.bin")->status_code, 200);
    notes = tray.take();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes.front().title, "Saving big.bin");
    EXPECT_EQ(notes.back().title, "Saved big.bin");
    EXPECT_EQ(notes.back().message, "big.bin \u2014 3.1 MB");
}

TEST_F(TransferProgress, RefusedAndBrokenTransfersEndAsFailed) {
    auto object = brolda(SandboxProcess::url(""));
    // 404: a body arrives, but not the file.
    EXPECT_EQ(object->get_file("/Docs/none.bin", work / "none.bin")->status_code, 404);
    auto notes = tray.take();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().phase, Phase::End);
    EXPECT_TRUE(notes.back().failed);
    EXPECT_EQ(notes.back().title, "Download of none.bin failed");

    // The connection breaks mid-body: the client throws, the watch still ends.
    SandboxProcess::seed("/Docs/x.bin", std::string(1024 * 1024, 'x'));
    SandboxProcess::admin_json("POST", "/faults",
                               json{{"action", "truncate"},
                                    {"method", "GET"},
                                    {"path_prefix", "/api/v1/fs-content/"},
                                    {"after_bytes", 500000}});
    EXPECT_THROW(object->get_file("/Docs/x.bin", work / "x.bin"), http::RequestException);
    notes = tray.take();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().phase, Phase::End);
    EXPECT_TRUE(notes.back().failed);
    EXPECT_EQ(notes.back().message.find("x.bin \u2014 stopped at "), 0u) << notes.back().message;
}

}  // namespace
}  // namespace tandril::sandbox_test
