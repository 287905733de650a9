// Times the monitor's active walk over files under edit that nothing
// happens to (not open, not saved), for the monitor benchmark.
//
//   tandril-monitor-probe CFS_URL TOKEN FILES WALKS
//
// Builds what the agent builds at start-up in the HOME it runs with (the
// database, the file server objects reading `ca_bundle` from the per-user
// configuration file), puts FILES small files under edit, each in an edit
// folder of its own, as the web API does after a download, and runs WALKS
// walks one clock second apart after two untimed ones (the first observes
// every file). The clock is a manual one moved one second per walk, so the
// scan of open files runs every tenth walk as it does at one walk a second.
// Then it times WALKS passes of a bare stat() over the same files.
//
// Prints one line on standard output:
//   walk_ms=<mean> walk_median_ms=<m> walk_max_ms=<m> walk_cpu_ms=<mean>
//   stat_ms=<mean> stat_cpu_ms=<mean> rss_peak_kb=<k>
// `*_cpu_ms` is the process's CPU time (user and system, every thread) per
// walk or pass; `rss_peak_kb` is VmHWM at the end. Exits 1 when the set-up
// fails, 2 on a usage error.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cfs.h"
#include "core/config/config.h"
#include "core/config/folders.h"
#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/log/log.h"
#include "core/os/clock.h"
#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "editing/monitor.h"
#include "editing/open_file_detection.h"
#include "engine/bus.h"
#include "storage/db.h"

namespace {

namespace fs = std::filesystem;

long status_kb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

double cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int run(const std::string& cfs_url, const std::string& token, int files, int walks) {
    using namespace tandril;
    log::init(log::INFO_LEVEL, get_log_folder());
    storage::Database db(get_db_path(), "bench");
    db.create();
    db.set_file_facts({[](const fs::path& p) { return get_lastmtime(p); },
                       [](const fs::path& p) { return get_checksum(p); }});
    const auto user_id = db.add_cfs_user("bench", cfs_url, "0b7c2f4e-1d2a-4c3b-8e9f-a0b1c2d3e4f5");
    if (!user_id) {
        std::fprintf(stderr, "could not add the user\n");
        return 1;
    }
    cloud::BroldaCache cache(
        db, [token](const std::string&) { return token; },
        cloud::cfs_settings(LocalConfigReader()()));
    ManualClock clock(
        1000.0,
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    editing::EditSettings settings;
    settings.failed_uploads_folder = fs::path(get_temp_folder()).parent_path() / "failed";
    editing::EditServices services(clock, db, cache, settings);
    Platform platform(clock, [] { return get_temp_folder(false); });
    services.is_open = [&platform](const fs::path& path) { return platform.is_file_locked(path); };

    editing::TandrilFileStore store(services);
    std::vector<fs::path> paths;
    for (int i = 0; i < files; ++i) {
        const std::string name = "file-" + std::to_string(i) + ".txt";
        const fs::path folder = get_temp_folder() / ("edit-" + std::to_string(i));
        fs::create_directories(folder);
        paths.push_back(folder / name);
        std::ofstream(paths.back()) << "content of " << name << "\n";
        store.add_file(paths.back().string(), "/Bench/" + name, *user_id);
    }

    Bus bus;
    editing::Monitor monitor(bus, store, services);
    for (int i = 0; i < 2; ++i) {
        clock.advance(1);
        monitor.tick_active();
    }
    std::vector<double> times;
    const double cpu_start = cpu_ms();
    for (int i = 0; i < walks; ++i) {
        clock.advance(1);
        const double start = now_ms();
        monitor.tick_active();
        times.push_back(now_ms() - start);
    }
    const double walk_cpu = (cpu_ms() - cpu_start) / walks;
    if (store.get_tandril_files().size() != static_cast<std::size_t>(files)) {
        std::fprintf(stderr, "the store walks %zu files, not %d\n",
                     store.get_tandril_files().size(), files);
        return 1;
    }

    // The anchor: only looking at each file.
    double stat_total = 0;
    const double stat_cpu_start = cpu_ms();
    for (int i = 0; i < walks; ++i) {
        const double start = now_ms();
        for (const fs::path& p : paths) {
            struct stat st {};
            if (::stat(p.c_str(), &st) != 0) return 1;
        }
        stat_total += now_ms() - start;
    }
    const double stat_cpu = (cpu_ms() - stat_cpu_start) / walks;

    double total = 0;
    for (double t : times) total += t;
    std::sort(times.begin(), times.end());
    std::printf(
        "walk_ms=%.3f walk_median_ms=%.3f walk_max_ms=%.3f walk_cpu_ms=%.3f stat_ms=%.4f "
        "stat_cpu_ms=%.4f rss_peak_kb=%ld\n",
        total / walks, times[times.size() / 2], times.back(), walk_cpu, stat_total / walks,
        stat_cpu, status_kb("VmHWM"));
    log::shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s CFS_URL TOKEN FILES WALKS\n", argv[0]);
        return 2;
    }
    try {
        const int files = std::stoi(argv[3]);
        const int walks = std::stoi(argv[4]);
        if (files < 1 || walks < 1) throw std::invalid_argument("FILES and WALKS start at 1");
        return run(argv[1], argv[2], files, walks);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "monitor probe failed: %s\n", e.what());
        return 1;
    }
}
