// Times the file-safety operations the benchmarks compare with system tools.
//
//   tandril-files-probe scan FOLDER [RUNS]  one open-file scan of every
//                                           process, files under FOLDER
//   tandril-files-probe checksum FILE       SHA-224 of FILE
//
// Prints "<milliseconds> <result>" for the fastest run on standard output.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/files/checksum.h"
#include "core/os/clock.h"
#include "editing/open_file_detection.h"

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int scan(const std::filesystem::path& folder, int runs, const std::filesystem::path& probe_file) {
    double best = 1e300;
    bool open = false;
    for (int i = 0; i < runs; ++i) {
        // A fresh object each run, so every question triggers a full scan.
        tandril::ManualClock clock;
        tandril::Platform platform(clock, [&] { return folder; });
        const double start = now_ms();
        open = platform.is_file_locked(probe_file);
        best = std::min(best, now_ms() - start);
    }
    std::printf("%.3f %s\n", best, open ? "open" : "closed");
    return 0;
}

int checksum(const std::filesystem::path& file) {
    const double start = now_ms();
    const std::string digest = tandril::get_checksum(file);
    std::printf("%.3f %s\n", now_ms() - start, digest.c_str());
    return digest.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "scan" && argc >= 3) {
        const std::filesystem::path folder = argv[2];
        const int runs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 5;
        const std::filesystem::path probe =
            argc > 4 ? std::filesystem::path(argv[4]) : folder / "probe";
        return scan(folder, runs, probe);
    }
    if (command == "checksum" && argc == 3) return checksum(argv[2]);
    std::fprintf(stderr, "usage: %s scan FOLDER [RUNS [FILE]] | checksum FILE\n", argv[0]);
    return 2;
}
