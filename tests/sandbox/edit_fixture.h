#pragma once
// The editing engine against the real sandbox: a private HOME with a real
// database and keystore, the file server objects trusting the development CA,
// the real open-file scan over the HOME's edit folders, and a manual clock
// that the tests move instead of sleeping. Applications are stood in for by
// child processes that hold a file open. Notifications are collected.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cfs.h"
#include "core/config/config.h"
#include "core/config/folders.h"
#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/log/log.h"
#include "core/os/clock.h"
#include "edit_time.h"
#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "editing/monitor.h"
#include "editing/open_file_detection.h"
#include "engine/bus.h"
#include "holder.h"
#include "memory_credential_store.h"
#include "sandbox_harness.h"
#include "scoped_env.h"
#include "storage/db.h"
#include "storage/db_keystore_cipher.h"
#include "storage/db_token_rows.h"
#include "storage/keystore.h"

namespace tandril::sandbox_test {

namespace fs = std::filesystem;

struct Notice {
    notify_const::NoticeKind kind;
    std::string filename;
    std::string subtitle;
};

class EditFixture : public ::testing::Test {
  protected:
    static constexpr const char* kDevice = "0b7c2f4e-1d2a-4c3b-8e9f-a0b1c2d3e4f5";

    // `limits`: the time-outs of every file server request (shortened by
    // tests that make the server stall).
    explicit EditFixture(http::RequestTimeout limits = http::REQUEST_TIMEOUT)
        : cache{db, [this](const std::string& id) { return keystore.get_access_token(id); },
                settings(), limits},
          services{clock, db, cache, edit_settings()} {
        log::Options log_options;
        log_options.redirect_stderr = false;
        log::init(log::DEBUG_LEVEL, get_log_folder(), log_options);
        db.create();
        db.set_file_facts({[](const fs::path& p) { return get_lastmtime(p); },
                           [](const fs::path& p) { return get_checksum(p); }});
        db.set_value_cipher(std::make_shared<storage::KeystoreCipher>(keystore));
        user_id = db.add_cfs_user("alice", cfs(), kDevice).value_or(-1);
        keystore.set_access_token(kDevice, "token-alice");
        services.is_open = [this](const fs::path& path) { return platform->is_file_locked(path); };
        services.notify = [this](notify_const::NoticeKind kind, const std::string& filename,
                                 const std::string&, const std::string& subtitle,
                                 const desktop::NotifyData&) {
            std::lock_guard lock(notices_mutex);
            notices.push_back({kind, filename, subtitle});
        };
        bus.subscribe(channel::PAUSE, [this] { record("pause"); });
        bus.subscribe(channel::RESUME, [this] { record("resume"); });
    }
    ~EditFixture() override {
        monitor_.reset();
        store_.reset();
        log::shutdown();
    }

    static std::string cfs() { return SandboxProcess::url(""); }

    cloud::CfsSettings settings() {
        test::write_file(get_config_file_path(),
                         "ca_bundle = " + test::devkit("ca.pem").string() + "\n");
        return cloud::cfs_settings(LocalConfigReader()());
    }
    editing::EditSettings edit_settings() {
        editing::EditSettings s;
        s.failed_uploads_folder = home.path() / "Desktop" / "Brolda Tandril Failed Uploads";
        return s;
    }

    // The store and the monitor, built as start-up builds them.
    editing::TandrilFileStore& store() {
        if (!store_) store_ = std::make_unique<editing::TandrilFileStore>(services);
        return *store_;
    }
    editing::Monitor& monitor() {
        if (!monitor_) monitor_ = std::make_unique<editing::Monitor>(bus, store(), services);
        return *monitor_;
    }

    // Seeds `cfs_path` on the sandbox, downloads it into a fresh edit folder
    // and adds it to the store as the web API does. Returns the local path.
    fs::path start_edit(const std::string& cfs_path, const std::string& content,
                        std::uint32_t* token = nullptr) {
        SandboxProcess::seed(cfs_path, content);
        const fs::path folder = get_temp_folder() / ("edit-" + std::to_string(++edits));
        fs::create_directories(folder);
        const fs::path local = folder / fs::path(cfs_path).filename();
        auto response = cache.get_brolda_obj("alice", cfs())->get_file(cfs_path, local);
        EXPECT_EQ(response->status_code, 200);
        // Downloaded a second ago on the manual clock, so that a save at its
        // current second shows as a new time (the real clock, which stamped
        // the download, may be a second or two ahead of it).
        fs::last_write_time(local, manual_second(-1));
        const std::uint32_t t = store().add_file(local.string(), cfs_path, user_id);
        if (token) *token = t;
        return local;
    }

    // A save by the application: new content with a modification time
    // `offset` seconds after the manual clock's current second (whole
    // seconds, like the rules). The monitor copies a file only once the
    // clock is past the second of its time: a save at offset 0 goes at the
    // next step, one at offset N after N + 1 steps.
    void save(const fs::path& file, const std::string& content, int offset = 0) {
        test::write_file(file, content);
        set_mtime(file, offset);
    }
    void set_mtime(const fs::path& file, int offset) {
        fs::last_write_time(file, manual_second(offset));
    }
    // The manual clock's current second plus `offset`, as a file time.
    std::chrono::file_clock::time_point manual_second(int offset = 0) const {
        return test::file_second(clock, offset);
    }

    // A real program (an editor) stamped its write to `file` with the real
    // time. Waits until that second is over and brings the manual clock up
    // to the real time when it is behind, as the agent's clock would be, so
    // that the next step may copy the file.
    void after_real_write(const fs::path& file) {
        using namespace std::chrono;
        const auto written = time_point_cast<duration<double>>(
            file_clock::to_sys(floor<seconds>(fs::last_write_time(file))));
        const auto real = [] { return time_point_cast<duration<double>>(system_clock::now()); };
        ASSERT_TRUE(test::wait_for([&] { return real() >= written + milliseconds(1150); }));
        const double behind = real().time_since_epoch().count() - clock.wall();
        if (behind > 0) clock.advance(behind);
    }

    // Moves the clock, then runs one active walk.
    void step(double seconds = 1) {
        clock.advance(seconds);
        monitor().tick_active();
    }
    // Ticks once a second for `seconds`.
    void run_for(int seconds) {
        for (int i = 0; i < seconds; ++i) step(1);
    }
    // The open-file scan looks again at its next question, remembering what
    // it saw before, as the agent's one scan does.
    void rescan() { platform->rescan_at_next_question(); }

    std::shared_ptr<editing::TandrilFile> walked(const fs::path& local) {
        for (auto& file : store().get_tandril_files())
            if (file->local_path() == local.string()) return file;
        return nullptr;
    }

    // "pause"/"resume" as the bus delivered them (also from the watcher).
    void record(const std::string& event) {
        std::lock_guard lock(notices_mutex);
        events.push_back(event);
    }
    std::vector<std::string> bus_events() {
        std::lock_guard lock(notices_mutex);
        return events;
    }

    std::vector<Notice> notices_of(notify_const::NoticeKind kind) {
        std::lock_guard lock(notices_mutex);
        std::vector<Notice> out;
        for (const auto& n : notices)
            if (n.kind == kind) out.push_back(n);
        return out;
    }

    // "METHOD action" for each CFS call of the journal after `since`:
    // "lock ''", "lock T", "unlock T", "upload", "download", "metadata".
    static std::vector<std::string> cfs_calls(std::uint64_t since = 0) {
        std::vector<std::string> calls;
        for (const json& line : SandboxProcess::journal(since)) {
            const std::string path = line.value("path", "");
            if (path.rfind("/api/v1/fs-content", 0) == 0) {
                calls.push_back(line.value("method", "") == "GET" ? "download" : "upload");
            } else if (path.rfind("/api/v1/fs/", 0) == 0) {
                const json body = json::parse(line.value("body", "{}"), nullptr, false);
                const std::string action = body.value("action", "?");
                const std::string token = body.value("lock_token", "");
                calls.push_back(action + (token.empty() ? " ''" : " T"));
            } else if (path == "/rest/public/1.0/fsi") {
                calls.push_back("metadata");
            }
        }
        return calls;
    }

    // The newest content of `cfs_path` on the sandbox.
    static std::string server_content(const std::string& cfs_path) {
        return SandboxProcess::authed("GET", "/api/v1/fs-content" + cfs_path, "token-alice").body;
    }

    static void fault(json rule) {
        rule["host"] = "acme.localhost";
        SandboxProcess::admin_json("POST", "/faults", rule);
    }

    fs::path failed_uploads() const {
        return home.path() / "Desktop" / "Brolda Tandril Failed Uploads";
    }

    std::unique_ptr<Platform> make_platform() {
        return std::make_unique<Platform>(clock, [] { return get_temp_folder(false); });
    }

    SandboxProcess sandbox;
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    ManualClock clock{1000.0, test::wall_mid_second()};
    storage::Database db{get_db_path(), "2.4.8"};
    storage::MemoryCredentialStore credentials;
    storage::DbTokenRows rows{db};
    storage::Keystore keystore{credentials, rows, "tandril.localhost"};
    cloud::BroldaCache cache;
    editing::EditServices services;
    std::unique_ptr<Platform> platform = make_platform();
    Bus bus;
    std::vector<std::string> events;
    std::mutex notices_mutex;
    std::vector<Notice> notices;
    std::int64_t user_id = -1;
    int edits = 0;

  private:
    std::unique_ptr<editing::TandrilFileStore> store_;
    std::unique_ptr<editing::Monitor> monitor_;
};

}  // namespace tandril::sandbox_test
