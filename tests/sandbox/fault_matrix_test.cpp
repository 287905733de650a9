// Every outgoing call of the agent against every kind of server fault, on
// the real sandbox: each cell switches one fault rule on for one call, runs
// the call through the part of the agent that decides what its failure
// means, and checks the end state that part is meant to reach. Around every
// cell: the calling thread came back and left no thread behind, and for the
// edits, the saved bytes are still on disk under edit and reach the server
// once the fault is gone (no lost edit, no file stuck).
//
// The request time-outs are shortened through the constructors (two seconds
// instead of the minute-long low-speed window), so a stalled or trickling
// server ends a call in about two seconds. The matrix as it ran is printed
// at the end; a cell that differs from its expected end is marked there.

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "diagnostics/device_tracking.h"
#include "diagnostics/sentry_event.h"
#include "diagnostics/sentry_service.h"
#include "diagnostics/sentry_transport.h"
#include "diagnostics/server_settings.h"
#include "edit_fixture.h"
#include "editing/edit_start.h"
#include "engine/task_signals.h"
#include "trust/build_values.h"
#include "trust/cert_renewal.h"
#include "trust/domain_signature.h"
#include "trust/installed_tls.h"

namespace tandril::sandbox_test {
namespace {

using notify_const::NoticeKind;
using storage::FileStatus;

// The time-outs of every request, shortened: two seconds to connect, and
// two seconds for the whole request. The agent's own limit on a stalled or
// trickling answer is its low-speed window (a minute below a byte a second),
// which libcurl measures over the last five seconds or so, bytes sent
// included; whichever limit strikes, the call ends with the same time-out
// error, so the whole-request limit stands in for it here.
constexpr http::RequestTimeout kShort{2, 1, 2};

// The fault columns, after a control column without a fault. A stalled
// answer sends its head and then nothing; a trickle sends a byte every 2.5 s,
// below the one byte a second a transfer must keep up; a truncated answer
// closes after one byte of its body; a dropped connection is reset after the
// request's head. The refusals answer in place of the server's handler; the
// stall, the trickle and the truncation come after the handler has done its
// work (an upload stored, a lock taken or let go).
struct Fault {
    const char* name;
    json rule;
};
const std::vector<Fault>& faults() {
    static const std::vector<Fault> all = {
        {"none", nullptr},  // the control: each runner reaches its good end
        {"401", {{"status", 401}}},
        {"403", {{"status", 403}}},
        {"404", {{"status", 404}}},
        {"423", {{"status", 423}}},
        {"500", {{"status", 500}}},
        {"503", {{"status", 503}}},
        {"stall", {{"action", "stall"}, {"after_bytes", 0}, {"stall_ms", 4000}}},
        {"drop", {{"action", "drop"}, {"reset", true}}},
        {"trickle", {{"action", "trickle"}, {"interval_ms", 2500}}},
        {"truncate", {{"action", "truncate"}, {"after_bytes", 1}}},
    };
    return all;
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

constexpr const char* kCertPath = "/tandril/2.X/cert";
constexpr const char* kStatementPath = "/rest/public/1.0/workgroup/signature";
constexpr const char* kCertOriginal = "the certificate the listener runs with\n";

class FaultMatrix : public EditFixture {
  public:
    FaultMatrix() : EditFixture(kShort) {
        fs::create_directories(starts());
        monitor();  // its network watcher is one of the threads counted from here on
    }

    // The fault of a cell on the call's requests (`match`: method, path...).
    static void switch_on(const Fault& fault, const json& match) {
        if (fault.rule.is_null()) return;
        json rule = fault.rule;
        for (const auto& [key, value] : match.items()) rule[key] = value;
        fault_rule(rule);
    }
    static void fault_rule(json rule) {
        rule["host"] = "acme.localhost";
        SandboxProcess::admin_json("POST", "/faults", rule);
    }
    static void clear_faults() { SandboxProcess::admin("DELETE", "/faults"); }

    fs::path starts() const { return home.path() / "starts"; }
    std::string cell_path(const std::string& call, const Fault& fault) const {
        return "/Matrix/" + call + "-" + fault.name + ".txt";
    }
    // The monitor took the agent offline (its network watcher pings now).
    bool went_offline() { return !monitor().network_monitor().online(); }
    // The watcher's good pings bring the agent back, as time moves while it
    // waits between them.
    void back_online() {
        for (int i = 0; i < 10 && went_offline(); ++i) {
            // Time moves only while the watcher waits, and again only once
            // it has pinged.
            ASSERT_TRUE(test::wait_for([&] { return clock.waiters() > 0 || !went_offline(); }));
            const int before = pings();
            clock.advance(31);
            ASSERT_TRUE(test::wait_for([&] { return pings() > before || !went_offline(); }));
        }
        ASSERT_FALSE(went_offline());
    }
    static int pings() {
        int n = 0;
        for (const json& line : SandboxProcess::journal())
            if (line.value("path", "") == "/downloads/test/br-client-check.txt") ++n;
        return n;
    }
    std::size_t notices_count(NoticeKind kind) { return notices_of(kind).size(); }

    // After the fault is gone, the file's last saved bytes reach the server
    // within a few retries, and the file is let go of.
    void settles(const fs::path& local, const std::string& cfs_path, const std::string& content) {
        clear_faults();
        const auto since = SandboxProcess::last_seq();
        for (int i = 0; i < 8 && (server_content(cfs_path) != content ||
                                  (walked(local) && walked(local)->is_modified()));
             ++i)
            step(20);
        EXPECT_EQ(server_content(cfs_path), content) << "the edit reached the server";
        ASSERT_NE(walked(local), nullptr);
        EXPECT_FALSE(walked(local)->is_modified())
            << status_text(walked(local)->status()) << " attempt "
            << walked(local)->push_retry().attempt() << " due " << walked(local)->is_retry_due()
            << " calls " << testing::PrintToString(cfs_calls(since));
        store().delete_file(local.string(), user_id);
    }

    // An edit whose copy an application holds open and has locked.
    std::unique_ptr<Holder> open_and_lock(const fs::path& local) {
        auto app = std::make_unique<Holder>(local, home.path());
        rescan();
        step();
        EXPECT_EQ(walked(local)->status(), FileStatus::Locked);
        return app;
    }

    // ---- one runner per call; each answers the end state in a few words --

    // The page asks for an edit: the download of editing/edit_start.
    std::string download(const Fault& fault) {
        const std::string path = cell_path("download", fault);
        SandboxProcess::seed(path, "server bytes of the download");
        switch_on(fault, {{"method", "GET"}, {"path", "/api/v1/fs-content" + path}});
        const auto result = editing::start_edit(
            editing::EditStartServices{services, store(), keystore, [this] { return starts(); },
                                       [](const fs::path&) {}},
            editing::EditRequest{cfs(), path, "alice", "{}"});
        const bool started = std::holds_alternative<editing::EditStarted>(result);
        const bool folders_left = !fs::is_empty(starts());
        EXPECT_EQ(folders_left, started) << "an edit folder stays only for a started edit";
        std::string out;
        if (started) {
            out = "started";
        } else if (auto* needed = std::get_if<editing::TokenNeeded>(&result)) {
            out = needed->reason == editing::TokenNeeded::Reason::Invalid ? "token needed"
                                                                          : "token missing";
        } else if (std::holds_alternative<editing::FileNotFoundOnServer>(result)) {
            out = "not found";
        } else if (auto* failed = std::get_if<editing::ServerFailed>(&result)) {
            out = failed->status ? "failed " + std::to_string(*failed->status) : "failed";
        } else {
            out = "busy";
        }
        clear_faults();
        for (auto& file : store().get_tandril_files())
            store().delete_file(file->local_path(), user_id);
        for (const auto& folder : fs::directory_iterator(starts())) fs::remove_all(folder);
        return out;
    }

    // A save of an open, locked file: the monitor's upload.
    std::string upload(const Fault& fault) {
        const std::string path = cell_path("upload", fault);
        const fs::path local = start_edit(path, "v1");
        auto app = open_and_lock(local);
        const std::size_t failed_before = notices_count(NoticeKind::UploadFailed);
        save(local, "saved during " + std::string(fault.name));
        switch_on(fault, {{"method", "POST"}, {"path", "/api/v1/fs-content" + path}});
        step();
        std::string out = went_offline()                  ? "offline"
                          : !walked(local)->is_modified() ? "uploaded"
                                                          : "back-off";
        if (walked(local)->push_retry().attempt() > 0) out += ", retry counted";
        if (notices_count(NoticeKind::UploadFailed) > failed_before) out += ", failed notice";
        EXPECT_EQ(walked(local)->is_modified(), !fault.rule.is_null());
        EXPECT_EQ(test::read_file(local), "saved during " + std::string(fault.name));
        settles(local, path, "saved during " + std::string(fault.name));
        return out;
    }

    // An application opens the file: the initial lock. A save in the same
    // run is uploaded before the lock is asked for, whatever the lock meets.
    std::string lock(const Fault& fault) {
        const std::string path = cell_path("lock", fault);
        const fs::path local = start_edit(path, "v1");
        step();
        auto app = std::make_unique<Holder>(local, home.path());
        rescan();
        switch_on(fault, {{"method", "POST"}, {"path", "/api/v1/fs" + path}});
        step();
        const std::string out = went_offline() ? "offline, " : "";
        const FileStatus status = walked(local)->status();
        save(local, "saved while locking");
        settles(local, path, "saved while locking");
        return out + (status == FileStatus::Locked ? "locked" : status_text(status));
    }

    // The application closes the file: the release of the lock. A refused
    // release forgets the lock's token, and the next release without it is
    // refused in turn until three refusals count as released: the server's
    // lock then lapses by its own time-out.
    std::string unlock(const Fault& fault) {
        const std::string path = cell_path("unlock", fault);
        const fs::path local = start_edit(path, "v1");
        auto app = open_and_lock(local);
        save(local, "saved before closing");
        step();
        EXPECT_EQ(server_content(path), "saved before closing");
        app.reset();
        rescan();
        switch_on(fault, {{"method", "POST"}, {"path", "/api/v1/fs" + path}});
        step();
        std::string out = went_offline() ? "offline, " : "";
        out += status_text(walked(local)->status());
        clear_faults();
        // Known as released here, or finished already (its copy removed).
        const auto released = [&] {
            const auto file = walked(local);
            return !file || file->status() == FileStatus::UnlockedAndUploaded ||
                   file->status() == FileStatus::PendingDelete;
        };
        for (int i = 0; i < 4 && !released(); ++i) step(20);
        EXPECT_TRUE(released()) << "released later";
        EXPECT_EQ(server_content(path), "saved before closing");
        if (walked(local)) store().delete_file(local.string(), user_id);
        const json locks = SandboxProcess::admin_json("GET", "/locks");
        for (const auto& [held, info] : locks.items()) {
            if (held != path && "/" + held != path) continue;
            EXPECT_LE(info.value("timeout", 0), cloud::LOCK_TIMEOUT);
            if (info.value("live", false)) out += ", lock lapses";
        }
        return out;
    }

    // Another user holds the lock (423): the metadata says whether this user
    // may edit all the same.
    std::string metadata(const Fault& fault) {
        const std::string path = cell_path("metadata", fault);
        const fs::path local = start_edit(path, "v1");
        step();
        auto app = std::make_unique<Holder>(local, home.path());
        rescan();
        fault_rule({{"method", "POST"}, {"path", "/api/v1/fs" + path}, {"status", 423}});
        switch_on(fault, {{"method", "POST"}, {"path", "/rest/public/1.0/fsi"}});
        step();
        const std::string out = went_offline() ? "offline, " : "";
        const FileStatus status = walked(local)->status();
        save(local, "saved while refused");
        settles(local, path, "saved while refused");
        return out + (status == FileStatus::Locked ? "locked" : status_text(status));
    }

    // The network watcher's question while offline.
    std::string online_ping(const Fault& fault) {
        switch_on(fault, {{"method", "GET"}, {"path", "/downloads/test/br-client-check.txt"}});
        const bool online = cache.get_brolda_obj("alice", cfs())->is_online();
        return online ? "online" : "offline";
    }

    // The "SERVER_SETTINGS" task's tick.
    std::string server_settings(const Fault& fault) {
        diagnostics::SentryOptions options;
        options.dsn = "https://k@127.0.0.1:9/1";
        diagnostics::SentryService reporter(bus, options, clock);
        reporter.update_sample_rate(0.7);
        diagnostics::ServerSettings job(bus, db, brolda_source(), reporter);
        switch_on(fault, {{"method", "GET"}, {"path", "/v5/settings"}});
        std::string out = "tick ended";
        try {
            job.tick_active();
        } catch (const std::exception&) {
            out = "tick raised";
        }
        return out + (reporter.sample_rate() == 0.7 ? ", rate kept" : ", rate set");
    }

    // The "TRACKING" task's tick.
    std::string tracking(const Fault& fault) {
        diagnostics::Tracking job(bus, db, brolda_source());
        switch_on(fault, {{"path_prefix", "/rest/public/1.0/device/"}});
        try {
            job.tick_active();
        } catch (const std::exception&) {
            return "tick raised";
        }
        return "tick ended";
    }

    // A page's origin: its statement fetched, verified and cached.
    std::string statement(const Fault& fault) {
        trust::DomainSignatureSettings settings;
        settings.transport.ca_bundle = test::devkit("ca.pem").string();
        settings.public_key_pem = build::kSignatureKeyPem;
        settings.statement_root = [](const std::string& host) {
            return "https://" + host + ":" + std::to_string(SandboxProcess::port());
        };
        settings.fetch_deadline = 1;
        trust::DomainSignature check(db, bus, clock, std::move(settings));
        switch_on(fault, {{"method", "GET"}, {"path", kStatementPath}});
        const std::string origin = "https://" + SandboxProcess::authority();
        db.delete_domain(origin);  // the control's statement is fetched again
        // As a request thread asks: the check runs on the check's worker.
        const bool trusted = check.is_trusted_origin(origin);
        EXPECT_EQ(db.get_domain(origin).has_value(), trusted) << "only a good statement is kept";
        return trusted ? "trusted" : "not trusted";
    }

    // The "CERT" task's tick.
    std::string certificate(const Fault& fault) {
        const fs::path cert_file = home.path() / "cert.txt";
        test::write_file(cert_file, kCertOriginal);
        http::TransportSettings transport;
        transport.ca_bundle = test::devkit("ca.pem").string();
        trust::ProcessObjects objects;
        ManualClock cert_clock{1000.0, static_cast<double>(std::time(nullptr))};
        trust::Certificate cert(bus, cert_file, test::devkit("agent-key.pem"),
                                SandboxProcess::authority(), transport, objects, cert_clock,
                                kShort);
        switch_on(fault, {{"method", "GET"}, {"path", kCertPath}});
        std::string out;
        try {
            cert.tick_active();
            out = test::read_file(cert_file) == kCertOriginal ? "kept, next tick" : "renewed";
        } catch (const TaskExit&) {
            out = "task ends";
        } catch (const TaskRetry&) {
            out = "kept, retry soon";
        }
        if (!fault.rule.is_null()) {
            EXPECT_EQ(test::read_file(cert_file), kCertOriginal) << "the working chain stays";
        }
        return out;
    }

    // One error report delivered.
    std::string error_report(const Fault& fault) {
        diagnostics::TransportOptions options;
        options.dsn =
            "https://0123456789abcdef0123456789abcdef@" + SandboxProcess::authority() + "/1";
        options.http.ca_bundle = test::devkit("ca.pem").string();
        options.limits = kShort;
        diagnostics::KVSentryTransport transport(std::move(options), clock);
        switch_on(fault, {{"method", "POST"}, {"path_prefix", "/api/1/"}});
        transport.capture_event({{"event_id", diagnostics::new_event_id()}, {"level", "error"}});
        transport.deliver(false);
        EXPECT_EQ(transport.queued(), 0u) << "the pass ends";
        const auto lost = transport.lost_events();
        if (lost.empty()) return "delivered";
        return "dropped, counted " + lost.begin()->first.second;
    }

    diagnostics::BroldaSource brolda_source() {
        return [this](const std::string& user, const std::string& url) {
            return cache.get_brolda_obj(user, url);
        };
    }
};

struct Row {
    const char* call;
    std::string (FaultMatrix::*run)(const Fault&);
    // The end state for each fault column, in the order of faults().
    std::vector<std::string> expected;
};

// What the cells say. A time-out or a reset connection is a connection
// error: the monitor takes the agent offline ("offline") and the file waits
// for the network to come back; any other failure of an edit's call counts a
// retry ("back-off") or a refused lock or unlock, and the edit stays as it
// was ("downloaded": not locked yet). A refused release forgets the lock's
// token; after three refusals the file counts as released and the server's
// lock lapses by its own time-out ("lock lapses"), as it does after a 404,
// which counts as released. A 423 lock whose metadata lets this user edit
// counts as locked. The housekeeping calls never raise: the ping says
// offline, the settings leave the sample rate, the certificate task retries
// soon after a connection error or a 5xx and otherwise waits for its next
// tick, a report that cannot be delivered is dropped and counted.
TEST_F(FaultMatrix, EveryCallEndsInItsStateUnderEveryFault) {
    const std::string offline_failed = "offline, failed notice";
    // The control's end, then the same end under every fault.
    const auto every = [](const std::string& control, const std::string& faulted) {
        std::vector<std::string> ends(faults().size(), faulted);
        ends[0] = control;
        return ends;
    };
    const std::vector<Row> matrix = {
        {"download",
         &FaultMatrix::download,
         {"started", "token needed", "failed 403", "not found", "failed 423", "failed 500",
          "failed 503", "failed", "failed", "failed", "failed"}},
        {"upload",
         &FaultMatrix::upload,
         {"uploaded", "back-off, retry counted, failed notice", "back-off, retry counted",
          "back-off, retry counted, failed notice", "back-off, retry counted, failed notice",
          "back-off, retry counted, failed notice", "back-off, retry counted, failed notice",
          offline_failed, offline_failed, offline_failed,
          "back-off, retry counted, failed notice"}},
        {"lock",
         &FaultMatrix::lock,
         {"locked", "downloaded", "downloaded", "downloaded", "locked", "downloaded", "downloaded",
          "offline, downloaded", "offline, downloaded", "offline, downloaded", "downloaded"}},
        {"unlock",
         &FaultMatrix::unlock,
         {"unlocked+uploaded", "locked+uploaded, lock lapses", "locked+uploaded, lock lapses",
          "unlocked+uploaded, lock lapses", "locked+uploaded, lock lapses",
          "locked+uploaded, lock lapses", "locked+uploaded, lock lapses",
          "offline, locked+uploaded", "offline, locked+uploaded", "offline, locked+uploaded",
          "locked+uploaded"}},
        {"metadata",
         &FaultMatrix::metadata,
         {"locked", "downloaded", "downloaded", "downloaded", "downloaded", "downloaded",
          "downloaded", "offline, downloaded", "offline, downloaded", "offline, downloaded",
          "downloaded"}},
        {"online ping", &FaultMatrix::online_ping, every("online", "offline")},
        {"server settings", &FaultMatrix::server_settings,
         every("tick ended, rate set", "tick ended, rate kept")},
        {"tracking", &FaultMatrix::tracking, every("tick ended", "tick ended")},
        {"statement", &FaultMatrix::statement, every("trusted", "not trusted")},
        {"certificate",
         &FaultMatrix::certificate,
         {"renewed", "kept, next tick", "kept, next tick", "kept, next tick", "kept, next tick",
          "kept, retry soon", "kept, retry soon", "kept, retry soon", "kept, retry soon",
          "kept, retry soon", "kept, next tick"}},
        {"error report", &FaultMatrix::error_report,
         every("delivered", "dropped, counted network_error")},
    };

    std::ostringstream table;
    table << "| call |";
    for (const Fault& fault : faults()) table << " " << fault.name << " |";
    table << "\n|---|";
    for (std::size_t i = 0; i < faults().size(); ++i) table << "---|";
    table << "\n";
    for (const Row& row : matrix) {
        table << "| " << row.call << " |";
        for (std::size_t i = 0; i < faults().size(); ++i) {
            const Fault& fault = faults()[i];
            SCOPED_TRACE(std::string(row.call) + " × " + fault.name);
            back_online();
            const std::size_t threads = thread_count();
            const std::string got = (this->*row.run)(fault);
            clear_faults();
            EXPECT_EQ(got, row.expected[i]);
            // The calling thread is back; whatever the call started has ended.
            EXPECT_TRUE(test::wait_for([&] { return thread_count() <= threads; }))
                << thread_count() << " threads, " << threads << " before";
            table << " " << got << (got == row.expected[i] ? "" : " ✗") << " |";
        }
        table << "\n";
    }
    std::cout << table.str();
}

}  // namespace
}  // namespace tandril::sandbox_test
