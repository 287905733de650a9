// The editing engine in a process of its own, for the crash tests: it plays
// one edit against the sandbox with a manual clock, the real open-file scan
// and a child process standing in for the application, and ends itself with
// _exit(137) the moment the engine reaches a named durable step (no
// destructors, no flushing: as a kill would end it). Run again with
// --restart it does what start-up does (clean-up, then the store and the
// monitor) and runs the monitor until nothing is left to do.
//
//   edit_crash_driver --port P --scenario S [--crash STEP[@N]]
//                     [--restart [--heal] [--app-open]]
//
// HOME is the agent's home. What the driver leaves there for the test:
//   saves.jsonl   every state of every file the user had, in order
//                 ({"fs_path", "local_path", "content"}; the download first)
//   app.pid       the stand-in application while it holds the file open
//   report.json   after a restart: the rows left and the temporary folder
//
// The keystore's master key is kept in a file-backed credential store in
// HOME, so the restart reads the token the first run stored, through the
// same encrypted path as the agent.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/cfs.h"
#include "core/config/config.h"
#include "core/config/folders.h"
#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/log/log.h"
#include "core/os/clock.h"
#include "editing/cleanup.h"
#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "editing/monitor.h"
#include "editing/open_file_detection.h"
#include "engine/bus.h"
#include "file_credential_store.h"
#include "holder.h"
#include "storage/db.h"
#include "storage/db_keystore_cipher.h"
#include "storage/db_token_rows.h"
#include "storage/keystore.h"
#include "test_support.h"

namespace tandril::sandbox_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDevice = "0b7c2f4e-1d2a-4c3b-8e9f-a0b1c2d3e4f5";
constexpr const char* kUser = "alice";
constexpr const char* kToken = "token-alice";

struct Options {
    int port = 0;
    std::string scenario;
    std::string crash_step;  // empty: run to the end
    int crash_nth = 1;       // the step's n-th occurrence
    bool restart = false;
    bool heal = false;  // the server's fault is gone when the agent comes back
    // The application outlived the crashed agent: the restart sees it still
    // open, a save after the restart, and then the application closing.
    bool app_open = false;
};

fs::path home() {
    const char* h = std::getenv("HOME");
    if (!h) throw std::runtime_error("HOME is not set");
    return h;
}

std::string server_url(const Options& o, const std::string& path = "") {
    return "https://acme.localhost:" + std::to_string(o.port) + path;
}

void admin(const Options& o, const std::string& method, const std::string& path,
           const std::string& body, const std::string& type) {
    test::HttpRequest req;
    req.method = method;
    req.url = server_url(o, "/_sandbox" + path);
    if (!body.empty()) req.headers.push_back("Content-Type: " + type);
    req.body = body;
    req.ca_file = test::devkit("ca.pem").string();
    const test::HttpReply reply = test::http(req);
    if (reply.status != 200)
        throw std::runtime_error(method + " " + path + ": " + std::to_string(reply.status) + " " +
                                 reply.error + reply.body);
}

// The agent's objects, wired as start-up wires them, on the HOME's database.
class Agent {
  public:
    Agent(const Options& o, double wall_start)
        : options_(o),
          clock_(1000.0, wall_start),
          db_(get_db_path(), "2.4.8"),
          credentials_(home() / "credentials.json"),
          rows_(db_),
          keystore_(credentials_, rows_, "tandril.localhost"),
          cache_(
              db_, [this](const std::string& id) { return keystore_.get_access_token(id); },
              settings()),
          services_(clock_, db_, cache_, edit_settings()) {
        db_.create();
        db_.set_file_facts({[](const fs::path& p) { return get_lastmtime(p); },
                            [](const fs::path& p) { return get_checksum(p); }});
        db_.set_value_cipher(std::make_shared<storage::KeystoreCipher>(keystore_));
        services_.is_open = [this](const fs::path& path) {
            return platform_->is_file_locked(path);
        };
        services_.notify = [](notify_const::NoticeKind, const std::string&, const std::string&,
                              const std::string&, const desktop::NotifyData&) {};
        if (!o.crash_step.empty()) {
            services_.step = [name = o.crash_step, nth = o.crash_nth,
                              seen = 0](std::string_view step) mutable {
                if (step != name || ++seen < nth) return;
                const std::string line = "crash at " + name + "@" + std::to_string(nth) + "\n";
                [[maybe_unused]] const auto n = ::write(2, line.data(), line.size());
                ::_exit(137);
            };
        }
    }

    ~Agent() {
        monitor_.reset();
        store_.reset();
    }

    // First run: the user signed in, as the web page's sign-in leaves it.
    void sign_in() {
        user_id_ = db_.add_cfs_user(kUser, server_url(options_), kDevice).value_or(-1);
        keystore_.set_access_token(kDevice, kToken);
    }

    // Seeds `cfs_path`, downloads it into a fresh edit folder and adds it to
    // the store as the web API does.
    fs::path start_edit(const std::string& cfs_path, const std::string& content) {
        admin(options_, "PUT", "/files" + cfs_path, content, "application/octet-stream");
        const fs::path folder = get_temp_folder() / ("edit-" + std::to_string(++edits_));
        fs::create_directories(folder);
        const fs::path local = folder / fs::path(cfs_path).filename();
        const auto response =
            cache_.get_brolda_obj(kUser, server_url(options_))->get_file(cfs_path, local);
        if (response->status_code != 200) throw std::runtime_error("download failed");
        // Downloaded a second ago on the manual clock, so that a save at its
        // current second shows as a new time (the real clock, which stamped
        // the download, may be a second or two ahead of it).
        fs::last_write_time(local, file_time(manual_second() - 1));
        record(cfs_path, local, content);
        store().add_file(local.string(), cfs_path, user_id_);
        return local;
    }

    // A save by the application with a modification time `offset` seconds
    // after the manual clock's current second (whole seconds, like the
    // rules); returns it. The monitor copies it once the clock is past that
    // second: at the next step for offset 0.
    std::int64_t save(const std::string& cfs_path, const fs::path& file, const std::string& content,
                      int offset) {
        const std::int64_t at = manual_second() + offset;
        save_at(cfs_path, file, content, at);
        return at;
    }
    void save_at(const std::string& cfs_path, const fs::path& file, const std::string& content,
                 std::int64_t at) {
        test::write_file(file, content);
        fs::last_write_time(file, file_time(at));
        record(cfs_path, file, content);
    }

    void open_app(const fs::path& file) {
        app_ = std::make_unique<Holder>(file, home());
        test::write_file(home() / "app.pid", std::to_string(app_->pid()));
        rescan();
    }
    void close_app() {
        app_.reset();
        fs::remove(home() / "app.pid");
        rescan();
    }
    // The application a crashed run started (no longer this process's child).
    void close_orphaned_app() {
        const pid_t pid = std::stoi(test::read_file(home() / "app.pid"));
        ::kill(pid, SIGKILL);
        // Gone, or a zombie that holds no file any more.
        const bool closed = test::wait_for([&] {
            std::error_code ec;
            return fs::is_empty("/proc/" + std::to_string(pid) + "/fd", ec) || ec;
        });
        if (!closed) throw std::runtime_error("the application did not close");
        fs::remove(home() / "app.pid");
        rescan();
    }

    // One second passes, the monitor walks, and the open web page polls.
    void step(double seconds = 1) {
        clock_.advance(seconds);
        monitor().tick_active();
        for (const auto& file : store().get_tandril_files())
            store().get_and_clear_webui_refresh_status(file->local_file_token());
    }
    void run_for(int seconds) {
        for (int i = 0; i < seconds; ++i) step();
    }
    // Until no file is left under edit, at most `seconds` long.
    void settle(int seconds) {
        for (int i = 0; i < seconds && !store().get_tandril_files().empty(); ++i) step();
    }

    // What start-up does with the rows of an earlier run.
    void restart() {
        if (options_.heal) admin(options_, "DELETE", "/faults", "", "");
        editing::cleanup(services_);
        store();
        monitor();
        if (!options_.app_open) return;
        const auto rows = db_.get_all_files();
        if (rows.size() != 1) throw std::runtime_error("one file under edit expected");
        run_for(3);
        save(rows[0].cfs_path, rows[0].local_path, "saved after the restart", 0);
        run_for(3);
        close_orphaned_app();
    }

    // Every POST below `prefix` (by default the uploads) answers 500.
    void fault_uploads(const std::string& prefix = "/api/v1/fs-content/") {
        const json rule = {{"host", "acme.localhost"},
                           {"method", "POST"},
                           {"path_prefix", prefix},
                           {"status", 500}};
        admin(options_, "POST", "/faults", rule.dump(), "application/json");
    }

    void write_report() {
        json rows = json::array();
        for (const storage::FileRow& row : db_.get_all_files())
            rows.push_back({{"local_path", row.local_path},
                            {"fs_path", row.cfs_path},
                            {"status", storage::status_text(row.status)}});
        const json report = {{"temp_folder", get_temp_folder(false).string()}, {"rows", rows}};
        test::write_file(home() / "report.json", report.dump());
    }

  private:
    cloud::CfsSettings settings() {
        test::write_file(get_config_file_path(),
                         "ca_bundle = " + test::devkit("ca.pem").string() + "\n");
        return cloud::cfs_settings(LocalConfigReader()());
    }
    editing::EditSettings edit_settings() {
        editing::EditSettings s;
        s.failed_uploads_folder = home() / "Desktop" / "Brolda Tandril Failed Uploads";
        return s;
    }
    editing::TandrilFileStore& store() {
        if (!store_) store_ = std::make_unique<editing::TandrilFileStore>(services_);
        return *store_;
    }
    editing::Monitor& monitor() {
        if (!monitor_) monitor_ = std::make_unique<editing::Monitor>(bus_, store(), services_);
        return *monitor_;
    }
    // The manual clock's current second.
    std::int64_t manual_second() const {
        return static_cast<std::int64_t>(std::floor(clock_.wall()));
    }
    static fs::file_time_type file_time(std::int64_t seconds) {
        return std::chrono::file_clock::from_sys(
            std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    }
    // The open-file scan looks again at its next question, remembering what
    // it saw before, as the agent's one scan does.
    void rescan() { platform_->rescan_at_next_question(); }
    static void record(const std::string& cfs_path, const fs::path& local,
                       const std::string& content) {
        std::ofstream out(home() / "saves.jsonl", std::ios::app);
        out << json{{"fs_path", cfs_path}, {"local_path", local.string()}, {"content", content}}
                   .dump()
            << "\n";
    }

    const Options& options_;
    ManualClock clock_;
    storage::Database db_;
    storage::FileCredentialStore credentials_;
    storage::DbTokenRows rows_;
    storage::Keystore keystore_;
    cloud::BroldaCache cache_;
    editing::EditServices services_;
    std::unique_ptr<Platform> platform_ =
        std::make_unique<Platform>(clock_, [] { return get_temp_folder(false); });
    Bus bus_;
    std::unique_ptr<Holder> app_;
    std::int64_t user_id_ = 1;
    int edits_ = 0;
    std::unique_ptr<editing::TandrilFileStore> store_;
    std::unique_ptr<editing::Monitor> monitor_;
};

// Opened, locked, saved twice, the lock renewed, closed, unlocked, removed.
void edit(Agent& agent) {
    const std::string cfs_path = "/Docs/plan.txt";
    const fs::path local = agent.start_edit(cfs_path, "plan v1");
    agent.step();
    agent.open_app(local);
    agent.step();
    agent.save(cfs_path, local, "plan v2", 0);
    agent.step();
    agent.save(cfs_path, local, "plan v3", 0);
    agent.step();
    agent.step(541);
    agent.close_app();
    agent.settle(120);
}

// A second save within the second of the uploaded one: only the content
// tells it apart.
void same_second(Agent& agent) {
    const std::string cfs_path = "/Docs/fast.txt";
    const fs::path local = agent.start_edit(cfs_path, "fast v1");
    agent.open_app(local);
    agent.step();
    const std::int64_t at = agent.save(cfs_path, local, "fast v2", 0);
    agent.step();
    agent.save_at(cfs_path, local, "fast v3 within the second", at);
    agent.close_app();
    agent.settle(120);
}

// The server refuses every upload: nine attempts, then the Desktop.
void give_up(Agent& agent) {
    agent.fault_uploads();
    const std::string cfs_path = "/Docs/a.txt";
    const fs::path local = agent.start_edit(cfs_path, "a v1");
    agent.step();
    agent.save(cfs_path, local, "a refused by the server", 0);
    agent.settle(2400);
}

// The server fails every call while the application keeps the file
// open: after nine attempts the file stays under edit with a copy of the
// work on the Desktop; the user saves again (a second copy), closes the
// application, and the next refusal gives the file up.
void give_up_open(Agent& agent) {
    const std::string cfs_path = "/Docs/kept.txt";
    const fs::path local = agent.start_edit(cfs_path, "kept v1");
    agent.open_app(local);
    agent.step();
    // Locked; from now on the server fails every call (a lock renewal that
    // worked would count as a good run).
    agent.fault_uploads("/api/v1/");
    agent.save(cfs_path, local, "kept refused while open", 2);
    for (const double wait : {1, 9, 17, 33, 65, 129, 257, 513, 1025}) agent.step(wait);
    agent.save(cfs_path, local, "kept refused again", 4);
    agent.step(1801);
    agent.close_app();
    agent.step(1801);
    agent.settle(120);
}

// The application saved copies under other names into the edit folder: the
// first is rescued by the 60th processing run while the file is open, the
// second when the closed file is removed.
void other_name(Agent& agent) {
    const std::string cfs_path = "/Docs/report.txt";
    const fs::path local = agent.start_edit(cfs_path, "report v1");
    agent.open_app(local);
    agent.step();
    const fs::path folder = local.parent_path();
    agent.save("/Docs/report copy.txt", folder / "report copy.txt", "report saved aside", 0);
    agent.run_for(60);
    agent.save("/Docs/report copy 2.txt", folder / "report copy 2.txt", "report saved aside again",
               0);
    agent.close_app();
    agent.settle(120);
}

void run(const Options& o) {
    // In the middle of a second: steps move it by whole seconds, so it never
    // stands at the edge of the second of a file time that save() set.
    const double now = std::floor(std::chrono::duration<double>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()) +
                       0.5;
    // The agent comes back some hours after the crash.
    Agent agent(o, o.restart ? now + 4 * 3600 : now);
    if (o.restart) {
        agent.restart();
        agent.settle(2400);
        agent.write_report();
        return;
    }
    agent.sign_in();
    if (o.scenario == "edit") {
        edit(agent);
    } else if (o.scenario == "same_second") {
        same_second(agent);
    } else if (o.scenario == "give_up") {
        give_up(agent);
    } else if (o.scenario == "give_up_open") {
        give_up_open(agent);
    } else if (o.scenario == "other_name") {
        other_name(agent);
    } else {
        throw std::runtime_error("unknown scenario " + o.scenario);
    }
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&] {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return std::string(argv[++i]);
        };
        if (arg == "--port") {
            o.port = std::stoi(value());
        } else if (arg == "--scenario") {
            o.scenario = value();
        } else if (arg == "--crash") {
            const std::string step = value();
            const auto at = step.find('@');
            o.crash_step = step.substr(0, at);
            if (at != std::string::npos) o.crash_nth = std::stoi(step.substr(at + 1));
        } else if (arg == "--restart") {
            o.restart = true;
        } else if (arg == "--heal") {
            o.heal = true;
        } else if (arg == "--app-open") {
            o.app_open = true;
        } else {
            throw std::runtime_error("unknown argument " + arg);
        }
    }
    return o;
}

}  // namespace
}  // namespace tandril::sandbox_test

int main(int argc, char** argv) {
    using namespace tandril;
    try {
        const auto options = sandbox_test::parse(argc, argv);
        log::Options log_options;
        log_options.redirect_stderr = false;
        log::init(log::DEBUG_LEVEL, get_log_folder(), log_options);
        sandbox_test::run(options);
        log::shutdown();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "edit_crash_driver: " << e.what() << "\n";
        return 1;
    }
}
