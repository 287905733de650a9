// tandril-sandbox: a cloud file server for developing and testing the agent.
// Runs in the foreground until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "options.h"
#include "sandbox.h"

namespace {

// Writes "PORT\n" to `path` atomically (a temporary file renamed over it), so
// a reader polling for the file never sees a partial number.
void write_port_file(const std::string& path, int port) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << port << "\n";
        out.close();
        if (!out) throw std::runtime_error("cannot write the port file " + tmp);
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) throw std::runtime_error("cannot write the port file " + path + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandril::sandbox;
    Options options;
    if (auto status = parse_options(argc, argv, options)) return *status;
    resolve_devkit_paths(options, argv[0]);

    // Block the stop signals in every thread; this one waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        Sandbox sandbox(options);
        sandbox.start();
        if (!options.port_file.empty()) write_port_file(options.port_file, sandbox.port());
        if (!options.quiet) {
            for (const auto& host : options.hosts)
                std::printf("tandril-sandbox: serving https://%s:%d/\n", host.c_str(),
                            sandbox.port());
            if (sandbox.samples_added() > 0)
                std::printf("tandril-sandbox: added %zu sample files under /Samples/\n",
                            sandbox.samples_added());
            std::printf("tandril-sandbox: listening on %s:%d, data in %s\n", options.bind.c_str(),
                        sandbox.port(), options.data_dir.c_str());
            std::fflush(stdout);
        }
        int received = 0;
        sigwait(&stop_signals, &received);
        sandbox.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tandril-sandbox: %s\n", e.what());
        return 1;
    }
    return 0;
}
