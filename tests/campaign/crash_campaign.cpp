// The crash campaign: the real agent, started on a private home against the
// sandbox file server, goes through edit cycles as a user makes them (the
// page asks for an edit with its signed origin, the application opens the
// file, the user saves a few times and closes it, the page polls), and is
// ended with SIGKILL at random moments: while it downloads, between the
// open and the first save, while it uploads, locks or unlocks, during a
// pass of its monitor, while it cleans up, while it gives a file up to the
// Desktop. Each time it is started again on the same home, and each time:
// - the database opens;
// - every state the user saved last is the newest version on the server,
//   still under edit (row and local copy), or in the failed-uploads folder;
// - once the agent is back, no edit folder is left that no row names;
// - no server lock of a finished file is taken or renewed after the file
//   was finished (the sandbox clock is moved past the lock time-out after
//   every cycle, so a lock left behind lapses without waiting).
//
// The application is the stand-in (a process that holds the file open;
// the campaign writes the saves) or vim in tmux, typed at. Every random
// choice comes from one seed, printed at the start and with every break;
// `--seed S` replays the choices (the moments still move with the machine's
// speed). By hand: scripts/crash-campaign.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "desktop_standin.h"
#include "sandbox_harness.h"
#include "saved_work_check.h"
#include "session_bus.h"
#include "storage/db.h"
#include "tmux_session.h"

namespace tandril::sandbox_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::AgentProcess;

// The server lock the agent asks for lasts this long (seconds).
constexpr std::int64_t kLockTimeout = 660;

enum class Editor { standin, vim };

struct Options {
    std::uint64_t seed = std::random_device{}();
    int iterations = 10;  // crashes
    int seconds = 60;     // no new cycle after this
    std::string editors = "standin";
};

Options& options() {
    static Options o;
    return o;
}

// SIGINT or SIGTERM: no new cycle, and the one under way ends with its
// checks, so that the agent, the sandbox, the session bus and vim's tmux
// server (each in a process group of its own, out of a terminal's Ctrl-C)
// are ended and their folders removed. A second signal ends the campaign
// at once.
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal) {
    g_stop_signal = signal;
    static const char message[] =
        "\ncrash campaign: stopping after this cycle's checks (a second signal ends it at "
        "once, leaving its agent and sandbox running)\n";
    [[maybe_unused]] const auto written = ::write(2, message, sizeof message - 1);
}

void handle_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // Calls under way (waitpid, reads of the agent's answers) go on as if
    // nothing had come.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Ends the agent with SIGKILL at an armed moment, from a thread of its own,
// whatever the campaign is doing then (waiting for an answer of the agent,
// typing into vim, writing a save).
class Killer {
  public:
    Killer() : thread_([this] { run(); }) {}
    ~Killer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Killer(const Killer&) = delete;
    Killer& operator=(const Killer&) = delete;

    // Ignored while a kill is not yet acknowledged: the agent it names is
    // gone.
    void arm(pid_t pid, Clock::duration after) {
        std::lock_guard lock(mutex_);
        if (fired_) return;
        pid_ = pid;
        at_ = Clock::now() + after;
        armed_ = true;
        changed_.notify_all();
    }
    // The campaign has seen the kill (and brings the agent back).
    void acknowledge() {
        std::lock_guard lock(mutex_);
        fired_ = false;
    }
    void disarm() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        changed_.notify_all();
    }
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }
    // What the campaign was doing, as the campaign tells it; the kill keeps
    // the value it had at the moment of the kill.
    void set_doing(std::string doing) {
        std::lock_guard lock(mutex_);
        doing_ = std::move(doing);
    }
    std::string doing_at_kill() {
        std::lock_guard lock(mutex_);
        return doing_at_kill_;
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            const auto at = at_;
            changed_.wait_until(lock, at);
            if (stop_ || !armed_ || at_ != at || Clock::now() < at) continue;
            ::kill(pid_, SIGKILL);
            armed_ = false;
            fired_ = true;
            doing_at_kill_ = doing_;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool armed_ = false;
    bool fired_ = false;
    pid_t pid_ = -1;
    Clock::time_point at_;
    std::string doing_ = "starting";
    std::string doing_at_kill_;
    std::thread thread_;
};

// What the campaign waits for before it arms a kill that aims at a step.
enum class Aim { time, edit_sent, opened, saved, closed, quiet };

class CrashCampaign : public ::testing::Test {
  protected:
    void SetUp() override {
        const Options& o = options();
        rng_.seed(o.seed);
        std::cout << "crash campaign: seed " << o.seed << " (replay: --seed " << o.seed
                  << "), at most " << o.iterations << " crashes in " << o.seconds << " s, editor "
                  << o.editors << std::endl;
        if (o.editors != "standin") {
            tmux_ = test::find_program("tmux");
            vim_ = test::find_program("vim");
            ASSERT_TRUE(tmux_ && vim_) << "needs tmux and vim (scripts/install-deps installs them)";
        }
        fs::create_directories(config_dir());
        fs::create_directories(apps());
        desktop_ =
            std::make_unique<test::StandInDesktop>(bus_.env().at("DBUS_SESSION_BUS_ADDRESS"));
        start_agent();
        ASSERT_FALSE(HasFatalFailure());
        authorise();
    }

    void TearDown() override {
        killer_.disarm();
        vim_session_.reset();
        end_stand_ins();
        if (agent_ && agent_->process().running()) agent_->stop();
        if (breaks_ == 0) return;
        // The agent's folder (logs, database, edit folders) outlives the
        // test's home for a look afterwards.
        const fs::path kept =
            fs::temp_directory_path() / ("crash-campaign-" + std::to_string(options().seed));
        std::error_code ec;
        fs::remove_all(kept, ec);
        fs::create_directories(kept, ec);
        fs::copy(home_.path() / "BroldaTandril", kept / "BroldaTandril",
                 fs::copy_options::recursive, ec);
        fs::copy(home_.path() / "Desktop", kept / "Desktop", fs::copy_options::recursive, ec);
        std::cout << "crash campaign: the agent's folder is kept in " << kept << std::endl;
    }

    // --- the agent ---

    fs::path config_dir() const { return home_.path() / "BroldaTandril"; }
    fs::path apps() const { return home_.path() / "apps"; }
    fs::path opened_list() const { return apps() / "opened"; }
    fs::path failed_uploads() const {
        return home_.path() / "Desktop" / "Brolda Tandril Failed Uploads";
    }

    // The application the agent starts notes its process and the path;
    // then, for the stand-in, it holds the file open until it is ended; for
    // vim the campaign starts vim in tmux on the path.
    void write_config() {
        test::write_file(apps() / "open.sh", "echo \"$$ $1\" >> '" + opened_list().string() +
                                                 "'\n"
                                                 "[ -e '" +
                                                 hold_flag().string() +
                                                 "' ] || exit 0\n"
                                                 "exec 3<\"$1\"\n"
                                                 "exec sleep 3600\n");
        // A server call that failed is tried again after at most 2 s, so a
        // file the server refuses is given up within seconds, not hours.
        test::write_file(config_dir() / "config.txt",
                         "ca_bundle = " + test::devkit("ca.pem").string() +
                             "\nopen_command = /bin/sh " + (apps() / "open.sh").string() +
                             " {path}\nretry_connection_interval = 2\n");
    }
    fs::path hold_flag() const { return apps() / "stand-in holds"; }

    void start_agent() {
        auto env = bus_.env();
        env["TANDRIL_DEV_STATEMENT_PORT"] = std::to_string(SandboxProcess::port());
        env["DISPLAY"] = "";
        env["WAYLAND_DISPLAY"] = "";
        if (!fs::exists(config_dir() / "config.txt")) write_config();
        agent_ = std::make_unique<AgentProcess>(home_.path(), std::vector<std::string>{}, env);
        ASSERT_TRUE(agent_->wait_ready()) << agent_->error_log();
    }

    bool agent_down() { return killer_.fired(); }

    test::HttpReply post(const std::string& path, const json& body, long timeout_ms = 15000) {
        test::HttpRequest r;
        r.method = "POST";
        r.url = agent_->url() + path;
        r.ca_file = test::devkit("ca.pem").string();
        const std::string origin = SandboxProcess::url("");
        r.headers = {"Origin: " + origin.substr(0, origin.size() - 1),
                     "Content-Type: application/json"};
        r.body = body.dump();
        r.timeout_ms = timeout_ms;
        return test::http(r);
    }

    static json edit_body(const std::string& cfs_path) {
        return json{{"cfs_url", SandboxProcess::url("")},
                    {"fs_path", cfs_path},
                    {"user", "alice"},
                    {"type", "cfs"},
                    {"cookies", {{"sid", "campaign"}}}};
    }

    // The device identity, then alice's token through the OAuth hand-over.
    void authorise() {
        SandboxProcess::seed("/Campaign/first.txt", "first");
        const json first = json::parse(post("/tandril/edit", edit_body("/Campaign/first.txt")).body,
                                       nullptr, false);
        ASSERT_EQ(first.value("status", ""), "failure") << first;
        const std::string device = first["data"]["device_id"];
        const auto reply =
            agent_->get("/tandril/oauth?access_token=token-alice&device_id=" + device +
                        "&redirect_url=/files/Docs");
        ASSERT_EQ(reply.status, 302) << reply.body << "\n" << agent_->error_log();
    }

    // --- random choices ---

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(rng_);
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool chance(double p) { return uniform(0, 1) < p; }
    static Clock::duration seconds(double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }

    // Chooses how the agent just started will end: at a random time, a
    // moment after a step of the cycle, or (when the cycle has had its
    // crashes, or the time is up) not at all.
    void plan_kill() {
        killer_.disarm();
        aim_ = std::nullopt;
        if (crashes_ >= options().iterations || time_up() || kills_this_cycle_ >= kill_budget_)
            return;
        // Aimed at one of the steps still to come in this cycle (the edit
        // request when it has not been sent yet: its download is short).
        std::vector<Aim> aims;
        if (stage_ <= Aim::edit_sent) aims.insert(aims.end(), 3, Aim::edit_sent);
        if (stage_ <= Aim::opened) aims.push_back(Aim::opened);
        if (stage_ <= Aim::saved) aims.insert(aims.end(), 2, Aim::saved);
        if (stage_ <= Aim::closed) aims.push_back(Aim::closed);
        aims.push_back(Aim::quiet);
        if (chance(0.35)) {
            killer_.arm(agent_->process().pid(), seconds(uniform(0, 4)));
        } else {
            aim_ = aims[static_cast<std::size_t>(between(0, static_cast<int>(aims.size()) - 1))];
            // Without its step coming, a kill at a random time all the same.
            killer_.arm(agent_->process().pid(), seconds(uniform(3, 12)));
        }
    }
    // The cycle reached `step`: the kill aimed at it is armed now.
    void reached(Aim step) {
        stage_ = std::max(stage_, step);
        if (!aim_ || *aim_ != step || agent_down()) return;
        aim_ = std::nullopt;
        const double after = step == Aim::quiet       ? uniform(0, 3)
                             : step == Aim::saved     ? uniform(0, 1.5)
                             : step == Aim::closed    ? uniform(0, 2)
                             : step == Aim::edit_sent ? uniform(0, 1.2)
                                                      : uniform(0, 0.8);
        killer_.arm(agent_->process().pid(), seconds(after));
    }
    double elapsed() const {
        return std::chrono::duration<double>(Clock::now() - campaign_start_).count();
    }
    bool time_up() const { return g_stop_signal != 0 || elapsed() > options().seconds; }

    // --- one crash ---

    struct Snapshot {
        bool opened = false;
        std::vector<storage::FileRow> rows;
        json locks;
    };

    // Each break once, however often it is seen again.
    void report_break(std::string what) {
        const std::string after = "after the cycle: ";
        const std::string key = what.rfind(after, 0) == 0 ? what.substr(after.size()) : what;
        if (!seen_breaks_.insert(key).second) return;
        ++breaks_;
        ADD_FAILURE() << "BREAK (seed " << options().seed << ", crash " << crashes_ << ", cycle "
                      << cycle_ << ", killed while " << killed_while_ << "): " << what;
    }

    // Reads what the ended agent left: its database and the server's locks.
    Snapshot snapshot() {
        Snapshot s;
        try {
            storage::Database db(config_dir() / "brolda_edit.db", "2.4.8");
            s.rows = db.get_all_files();
            s.opened = true;
        } catch (const std::exception& e) {
            report_break(std::string("the database does not open: ") + e.what());
        }
        s.locks = SandboxProcess::admin_json("GET", "/locks");
        return s;
    }

    AgentLeftovers leftovers(const Snapshot& s) const {
        AgentLeftovers left;
        for (const auto& row : s.rows) left.rows[row.local_path] = row.cfs_path;
        left.temp_folder = config_dir() / "temp";
        left.failed_uploads = failed_uploads();
        left.rescued_leftovers_allowed = true;
        return left;
    }

    static std::string server_content(const std::string& cfs_path) {
        const HttpReply reply =
            SandboxProcess::authed("GET", "/api/v1/fs-content" + cfs_path, "token-alice");
        return reply.status == 200 ? reply.body : std::string();
    }

    // A finished file's lock is neither taken nor renewed after the file
    // was finished.
    void check_locks(const json& locks) {
        for (const auto& [path, finished_at] : finished_) {
            if (!locks.contains(path)) continue;
            const json& lock = locks[path];
            if (lock.value("live", false) &&
                lock.value("expires", std::int64_t{0}) > finished_at + kLockTimeout)
                report_break("the lock of " + path + " outlives its file: " + lock.dump());
        }
    }

    // What the cycle was doing when the agent was ended, told more closely
    // by what the agent left.
    std::string classify(const std::string& doing, const Snapshot& s) {
        if (doing != "application open" && doing != "application closed") return doing;
        const storage::FileRow* row = nullptr;
        for (const auto& r : s.rows)
            if (r.cfs_path == cfs_path_) row = &r;
        const bool locked = s.locks.contains(cfs_path_) && s.locks[cfs_path_].value("live", false);
        const bool sent = saves_.empty() || server_content(cfs_path_) == saves_.back().content;
        if (!row) return doing + ", file finished";
        if (doing == "application open" && saves_.empty())
            return locked ? "opened, before the first save (locked)"
                          : "opened, before the first save (lock)";
        if (refused_ && !sent) return "refused uploads (retries, rescue)";
        if (!sent) return "upload";
        if (doing == "application open") return locked ? "monitor pass (locked)" : "lock";
        return locked ? "unlock" : "clean-up";
    }

    // The agent was ended: look at what it left, start it again, look once
    // more, and choose the next kill.
    void recover() {
        const auto status = agent_->process().wait(std::chrono::seconds(10));
        ASSERT_TRUE(status) << "the killed agent did not end";
        killer_.acknowledge();
        ++crashes_;
        ++kills_this_cycle_;
        ++crashes_by_editor_[editor_ == Editor::vim ? "vim" : "standin"];
        killed_while_ = killer_.doing_at_kill();
        const Snapshot s = snapshot();
        killed_while_ = classify(killed_while_, s);
        ++phases_[killed_while_];
        const SavedWorkReport found = check_saved_work(leftovers(s), all_saves_, server_content);
        for (const std::string& broken : found.breaks)
            if (broken.rfind("forgotten: ", 0) != 0) report_break(broken);
        check_locks(s.locks);
        last_rows_ = s.rows;
        if (std::getenv("CRASH_CAMPAIGN_VERBOSE"))
            std::cout << elapsed() << " s: crash " << crashes_ << " (cycle " << cycle_
                      << "): " << killed_while_ << std::endl;

        agent_.reset();
        start_agent();
        if (HasFatalFailure()) {
            report_break("the agent did not start again");
            return;
        }
        // Start-up has settled what the last run left: no edit folder
        // remains that no row of that run names, unless its work is on the
        // Desktop. (Start-up removes rows, never adds them, and the campaign
        // starts nothing until this is looked at.)
        const SavedWorkReport after = check_saved_work(leftovers(s), all_saves_, server_content);
        for (const std::string& broken : after.breaks)
            if (broken.rfind("forgotten: ", 0) == 0) report_break(broken);
        plan_kill();
    }

    // Whether the agent was ended (and was then brought back).
    bool recovered_if_down() {
        if (!agent_down()) return false;
        recover();
        return true;
    }

    // --- one cycle ---

    void verbose(const char* what) const {
        if (std::getenv("CRASH_CAMPAIGN_VERBOSE"))
            std::cout << elapsed() << " s: cycle " << cycle_ << " " << what << std::endl;
    }

    // The file's status as the page polls it: "" once the agent no longer
    // knows the file, nullopt when it did not answer.
    std::optional<std::string> page_status() {
        const auto reply = post("/tandril/status", json{{"tokens", {*token_}}}, 5000);
        if (reply.status != 200) return std::nullopt;
        const json body = json::parse(reply.body, nullptr, false);
        if (!body.contains("file_status")) return std::nullopt;
        if (body["file_status"].empty()) return std::string();
        return body["file_status"][0].value("status", "?");
    }

    std::optional<storage::FileRow> row_of(const std::string& cfs_path) const {
        for (const auto& row : last_rows_)
            if (row.cfs_path == cfs_path) return row;
        return std::nullopt;
    }

    // Sleeps `s` seconds, bringing the agent back whenever it is ended.
    void pause(double s) {
        const auto until = Clock::now() + seconds(s);
        while (Clock::now() < until) {
            recovered_if_down();
            std::this_thread::sleep_for(milliseconds(20));
        }
        recovered_if_down();
    }

    // Asks for the edit until it started: an ended agent's answer is lost,
    // and the page asks again unless the file is under edit by then.
    bool request_edit() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            killer_.set_doing("edit request (download)");
            reached(Aim::edit_sent);
            const auto reply = post("/tandril/edit", edit_body(cfs_path_), 30000);
            if (recovered_if_down()) {
                if (const auto row = row_of(cfs_path_)) {
                    token_ = row->local_file_token;
                    local_ = row->local_path;
                    return true;
                }
                continue;
            }
            const json body = json::parse(reply.body, nullptr, false);
            if (reply.status == 200 && body.value("status", "") == "success") {
                token_ = body["token"].get<std::uint32_t>();
                return true;
            }
            report_break("edit refused: " + std::to_string(reply.status) + " " + reply.body);
            return false;
        }
        report_break("edit never answered");
        return false;
    }

    // The application the agent started for the file, once it noted itself.
    std::optional<std::pair<pid_t, fs::path>> opened_app(Clock::duration limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            std::istringstream lines(test::read_file(opened_list()));
            for (std::string line; std::getline(lines, line);) {
                const auto blank = line.find(' ');
                if (blank == std::string::npos) continue;
                const fs::path path = line.substr(blank + 1);
                if (path.filename() == fs::path(cfs_path_).filename())
                    return std::make_pair(static_cast<pid_t>(std::stol(line.substr(0, blank))),
                                          path);
            }
            recovered_if_down();
            std::this_thread::sleep_for(milliseconds(20));
        }
        return std::nullopt;
    }

    // Waits for the second after the file's last write: modification times
    // are whole seconds, and the agent notices a save by its time.
    void next_second(const fs::path& file) {
        using namespace std::chrono;
        std::error_code ec;
        const auto written = fs::last_write_time(file, ec);
        if (ec) return;
        const auto last = floor<std::chrono::seconds>(written);
        while (floor<std::chrono::seconds>(fs::file_time_type::clock::now()) <= last) {
            recovered_if_down();
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    std::string filler(std::size_t bytes) {
        std::string text;
        while (text.size() < bytes)
            text += "line " + std::to_string(text.size()) + " of cycle " + std::to_string(cycle_) +
                    "\n";
        return text;
    }

    void record(const std::string& content) {
        const SavedState s{cfs_path_, local_.string(), content};
        saves_.push_back(s);
        all_saves_.push_back(s);
        reached(Aim::saved);
    }

    // The stand-in application saves in place, as most do.
    bool save_standin(int n) {
        next_second(local_);
        const std::string content = "cycle " + std::to_string(cycle_) + " save " +
                                    std::to_string(n) + "\n" +
                                    filler(static_cast<std::size_t>(between(0, 200000)));
        {
            std::ofstream out(local_, std::ios::binary | std::ios::trunc);
            if (!out) return false;  // the file is gone (given up, say)
            out << content;
        }
        record(content);
        return true;
    }

    // vim writes through a backup and a probe file, and is done once both
    // are gone again.
    bool save_vim(int n) {
        next_second(local_);
        const std::string line = "cycle " + std::to_string(cycle_) + " save " + std::to_string(n);
        // The whole text becomes the one line.
        vim_session_->type("ggcG" + line);
        vim_session_->press("Escape");
        vim_session_->type(":w!");
        vim_session_->press("Enter");
        const fs::path backup = local_.string() + "~";
        const fs::path probe = local_.parent_path() / "4913";
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until) {
            if (test::read_file(local_) == line + "\n" && !fs::exists(backup) &&
                !fs::exists(probe)) {
                record(line + "\n");
                return true;
            }
            // A crash is looked at only once the save is recorded: the
            // local copy may hold it already.
            std::this_thread::sleep_for(milliseconds(20));
        }
        report_break("vim did not write: " + vim_session_->screen());
        return false;
    }

    void close_app(pid_t pid) {
        killer_.set_doing("application closed");
        if (vim_session_) {
            vim_session_->type(":q!");
            vim_session_->press("Enter");
            const fs::path swap =
                local_.parent_path() / ("." + local_.filename().string() + ".swp");
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (Clock::now() < until && (vim_session_->running() || fs::exists(swap))) {
                recovered_if_down();
                std::this_thread::sleep_for(milliseconds(20));
            }
            vim_session_.reset();
        } else {
            ::kill(pid, SIGTERM);
            const auto until = Clock::now() + std::chrono::seconds(10);
            // Gone, or a zombie that holds no file any more.
            std::error_code ec;
            while (Clock::now() < until &&
                   !fs::is_empty("/proc/" + std::to_string(pid) + "/fd", ec) && !ec) {
                std::this_thread::sleep_for(milliseconds(20));
            }
        }
        reached(Aim::closed);
    }

    // Fault rules for this cycle's file: a slow download, a slow upload,
    // or uploads the server refuses (the file is given up to the Desktop).
    void add_faults(std::size_t size) {
        const std::string content_path = "/api/v1/fs-content" + cfs_path_;
        if (chance(0.7)) {
            // About a second long.
            SandboxProcess::admin_json(
                "POST", "/faults",
                json{{"action", "throttle"},
                     {"method", "GET"},
                     {"path", content_path},
                     {"bytes_per_second", std::max<std::size_t>(size, 4096)}});
        }
        refused_ = chance(0.2);
        if (refused_) {
            SandboxProcess::admin_json(
                "POST", "/faults",
                json{{"method", "POST"}, {"path", content_path}, {"status", 500}});
        } else if (chance(0.5)) {
            SandboxProcess::admin_json("POST", "/faults",
                                       json{{"action", "delay"},
                                            {"method", "POST"},
                                            {"path", content_path},
                                            {"delay_ms", between(200, 900)}});
        }
    }

    void cycle(Editor editor) {
        ++cycle_;
        ++cycles_by_editor_[editor == Editor::vim ? "vim" : "standin"];
        editor_ = editor;
        kills_this_cycle_ = 0;
        kill_budget_ = between(2, 8);
        saves_.clear();
        stage_ = Aim::time;
        token_.reset();
        local_.clear();
        cfs_path_ = "/Campaign/cycle-" + std::to_string(cycle_) + ".txt";
        const std::size_t size = static_cast<std::size_t>(between(10, 400000));
        SandboxProcess::seed(cfs_path_,
                             "cycle " + std::to_string(cycle_) + " original\n" + filler(size));
        add_faults(size);
        if (editor == Editor::standin) {
            test::write_file(hold_flag(), "");
        } else {
            fs::remove(hold_flag());
        }
        plan_kill();

        verbose("edit");
        if (!request_edit()) return;
        verbose("edit started");
        killer_.set_doing("application open");
        const auto app = opened_app(std::chrono::seconds(10));
        if (app) {
            if (local_.empty()) local_ = app->second;
            reached(Aim::opened);
            if (editor == Editor::vim) {
                const fs::path folder = apps() / ("vim-" + std::to_string(cycle_));
                fs::create_directories(folder);
                vim_session_ = std::make_unique<test::TmuxSession>(
                    *tmux_, folder,
                    vim_->string() + " -N -u NONE -i NONE '" + local_.string() + "'");
                const fs::path swap =
                    local_.parent_path() / ("." + local_.filename().string() + ".swp");
                const auto until = Clock::now() + std::chrono::seconds(10);
                while (Clock::now() < until && !fs::exists(swap)) {
                    recovered_if_down();
                    std::this_thread::sleep_for(milliseconds(20));
                }
            }
            pause(uniform(0, 3));
            const int n = between(1, 4);
            for (int i = 1; i <= n; ++i) {
                const bool saved = editor == Editor::vim ? save_vim(i) : save_standin(i);
                if (!saved) break;
                pause(uniform(0.2, 2.5));
            }
            verbose("saved");
            // The user works on for a while: long enough for the agent's
            // open-file scan (every 10 s) to see the application.
            const auto opened_at = Clock::now();
            while (Clock::now() - opened_at < std::chrono::seconds(12)) {
                if (recovered_if_down()) continue;
                if (page_status().value_or("").rfind("locked", 0) == 0) break;
                std::this_thread::sleep_for(milliseconds(300));
            }
            close_app(app->first);
            verbose("closed");
        } else {
            // Ended between the row and the start of the application: the
            // user sees nothing open and goes on.
            killer_.set_doing("application closed");
        }

        // The page polls until the file is finished.
        const auto wait_start = Clock::now();
        bool quiet_reached = false;
        while (true) {
            if (recovered_if_down()) continue;
            if (HasFatalFailure()) return;
            const auto status = page_status();
            if (status && status->empty()) break;
            // The agent never saw the application hold the file (it was
            // closed within one open-file scan, or the agent was ended
            // before it started the application): the file was never
            // locked, and such a file stays under edit (all its work on the
            // server) until it is very old, by design.
            if ((status == "uploaded" || status == "downloaded") &&
                Clock::now() - wait_start > std::chrono::seconds(25)) {
                ++never_locked_;
                lingering_[local_.string()] = cfs_path_;
                break;
            }
            if (!quiet_reached && Clock::now() - wait_start > std::chrono::seconds(9)) {
                quiet_reached = true;
                reached(Aim::quiet);
            }
            if (Clock::now() - wait_start > std::chrono::seconds(120)) {
                report_break("the file was not finished within 120 s: " + cfs_path_);
                break;
            }
            std::this_thread::sleep_for(milliseconds(300));
        }
        verbose("finished");
        // No more kills aimed at this cycle; what it saved is where it
        // belongs now, and its lock may only lapse.
        killer_.disarm();
        aim_ = std::nullopt;
        const json now = SandboxProcess::admin_json("GET", "/clock");
        finished_[cfs_path_] = now.value("now", std::int64_t{0});
        SandboxProcess::admin("DELETE", "/faults");
        AgentLeftovers left;
        left.rows = lingering_;
        left.temp_folder = config_dir() / "temp";
        left.failed_uploads = failed_uploads();
        for (const std::string& broken : check_saved_work(left, all_saves_, server_content).breaks)
            report_break("after the cycle: " + broken);
        // A lock the agent could not release (its token died with a killed
        // agent, or the file was given up) lapses within the time-out.
        const json before = SandboxProcess::admin_json("GET", "/locks");
        if (before.contains(cfs_path_) && before[cfs_path_].value("live", false)) ++left_to_lapse_;
        SandboxProcess::admin_json("POST", "/clock", json{{"advance", kLockTimeout + 1}});
        const json after = SandboxProcess::admin_json("GET", "/locks");
        check_locks(after);
        for (const auto& [path, lock] : after.items())
            if (lock.value("live", false) && !lingering_values().count(path))
                report_break("a lock outlives the lock time-out: " + path + " " + lock.dump());
    }

    std::set<std::string> lingering_values() const {
        std::set<std::string> paths;
        for (const auto& entry : lingering_) paths.insert(entry.second);
        return paths;
    }

    void end_stand_ins() {
        std::istringstream lines(test::read_file(opened_list()));
        for (std::string line; std::getline(lines, line);) {
            const auto blank = line.find(' ');
            if (blank != std::string::npos) ::kill(std::stol(line.substr(0, blank)), SIGKILL);
        }
    }

    SandboxProcess sandbox_;
    test::TempDir home_;
    test::SessionBus bus_{home_.path()};
    // The notifications of the agent (downloads, saves, rescues) go here.
    std::unique_ptr<test::StandInDesktop> desktop_;
    std::unique_ptr<AgentProcess> agent_;
    Killer killer_;
    std::mt19937_64 rng_;
    std::optional<fs::path> tmux_;
    std::optional<fs::path> vim_;
    std::unique_ptr<test::TmuxSession> vim_session_;
    Editor editor_ = Editor::standin;
    Clock::time_point campaign_start_ = Clock::now();
    std::optional<Aim> aim_;
    Aim stage_ = Aim::time;  // the last step the cycle reached

    int cycle_ = 0;
    int crashes_ = 0;
    int breaks_ = 0;
    int kills_this_cycle_ = 0;
    int kill_budget_ = 0;
    bool refused_ = false;
    std::string killed_while_;
    std::string cfs_path_;
    fs::path local_;
    std::optional<std::uint32_t> token_;
    std::vector<SavedState> saves_;      // of this cycle
    std::vector<SavedState> all_saves_;  // of every cycle
    std::vector<storage::FileRow> last_rows_;
    std::map<std::string, std::int64_t> finished_;  // path -> sandbox second
    std::map<std::string, int> phases_;
    std::set<std::string> seen_breaks_;
    std::map<std::string, std::string> lingering_;  // never locked: local -> server path
    int never_locked_ = 0;
    int left_to_lapse_ = 0;
    std::map<std::string, int> crashes_by_editor_;
    std::map<std::string, int> cycles_by_editor_;
};

TEST_F(CrashCampaign, EveryCrashKeepsTheSavedWork) {
    const std::string editors = options().editors;
    while (crashes_ < options().iterations && !time_up()) {
        Editor editor = Editor::standin;
        if (editors == "vim" || (editors == "both" && cycle_ % 2 == 1)) editor = Editor::vim;
        cycle(editor);
        if (HasFatalFailure()) break;
    }
    const double took = std::chrono::duration<double>(Clock::now() - campaign_start_).count();
    std::cout << "crash campaign: seed " << options().seed << ": " << crashes_ << " crashes ("
              << crashes_by_editor_["standin"] << " stand-in, " << crashes_by_editor_["vim"]
              << " vim) in " << cycle_ << " cycles (" << cycles_by_editor_["standin"]
              << " stand-in, " << cycles_by_editor_["vim"] << " vim), " << all_saves_.size()
              << " saves, " << took << " s, " << breaks_ << " invariant breaks, " << never_locked_
              << " files never locked (left under edit), " << left_to_lapse_
              << " locks left to lapse (each lapsed within the time-out)"
              << (g_stop_signal ? ", stopped early by a signal" : "") << "\n"
              << "killed while:\n";
    for (const auto& [phase, count] : phases_) std::cout << "  " << count << "  " << phase << "\n";
    std::cout << std::flush;
    // A run stopped before its first crash is cut short, not broken.
    if (g_stop_signal == 0) {
        EXPECT_GT(crashes_, 0);
    }
}

}  // namespace
}  // namespace tandril::sandbox_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto& o = tandril::sandbox_test::options();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--seed") {
            o.seed = std::stoull(value());
        } else if (arg == "--iterations") {
            o.iterations = std::stoi(value());
        } else if (arg == "--seconds") {
            o.seconds = std::stoi(value());
        } else if (arg == "--editor") {
            o.editors = value();
            if (o.editors != "standin" && o.editors != "vim" && o.editors != "both") {
                std::cerr << "--editor takes standin, vim or both\n";
                return 2;
            }
        } else {
            std::cerr << "usage: crash_campaign [--seed S] [--iterations N] [--seconds T] "
                         "[--editor standin|vim|both]\n";
            return 2;
        }
    }
    tandril::sandbox_test::handle_stop_signals();
    const int status = RUN_ALL_TESTS();
    // Stopped early without a break: the shell's convention for a command
    // ended by a signal.
    const int signal = tandril::sandbox_test::g_stop_signal;
    return status == 0 && signal != 0 ? 128 + signal : status;
}
