#pragma once
// Runs the real agent binary in a private HOME and talks to it over HTTPS.
//
// The agent listens on a free port of its own (--port 0 --port-file, which a
// development build takes, as the sandbox does), so integration tests run in
// parallel. A test of the fixed port itself starts it with
// AgentPort::release and holds the ctest resource lock "port9404".

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace tandril::test {

// The port a release agent always listens on.
inline constexpr int RELEASE_PORT = 9404;
// The body of every HTTP error status, and the Server header of this build.
inline constexpr const char* GENERIC_ERROR_BODY =
    R"({"status": "failure", "errors": [{"code": "UNKNOWN_ERROR", "msg": "Encountered an unexpected error which prevented fulfilling the request"}]})";
inline constexpr const char* SERVER_HEADER = "BroldaTandril/2.4.8.66";

enum class AgentPort {
    free,     // a free port, named in a port file
    release,  // no port option: the release agent's fixed port
};

class AgentProcess {
  public:
    // `env` adds to (or replaces) the HOME the agent gets.
    explicit AgentProcess(const fs::path& home, std::vector<std::string> args = {},
                          std::map<std::string, std::string> env = {},
                          AgentPort listen = AgentPort::free)
        : home_(home) {
        std::vector<std::string> argv{binary("tandril").string()};
        if (listen == AgentPort::free) {
            port_file_ = std::make_unique<TempDir>();
            argv.insert(argv.end(), {"--port", "0", "--port-file", port_file().string()});
        } else {
            port_ = RELEASE_PORT;
        }
        argv.insert(argv.end(), args.begin(), args.end());
        env["HOME"] = home.string();
        process_ = std::make_unique<ChildProcess>(argv, env, home);
    }

    // The port the agent listens on; with AgentPort::free the one it wrote
    // to its port file, waited for (0 when the agent ended or wrote none).
    int port() {
        if (port_ == 0) {
            wait_for([&] { return fs::exists(port_file()) || !process_->running(); },
                     std::chrono::seconds(20), std::chrono::milliseconds(20));
            if (fs::exists(port_file())) port_ = std::stoi(read_file(port_file()));
        }
        return port_;
    }
    // "https://tandril.localhost:PORT", and the plain-HTTP address of an
    // agent configured without TLS.
    std::string url() { return "https://tandril.localhost:" + std::to_string(port()); }
    std::string plain_url() { return "http://127.0.0.1:" + std::to_string(port()); }

    fs::path config_dir() const { return home_ / "BroldaTandril"; }
    fs::path log(const std::string& name) const { return config_dir() / "logs" / name; }
    std::string error_log() const { return read_file(log("error.log")); }

    // Waits until the agent answers `version` at `base` (default: url()),
    // or has exited.
    bool wait_ready(std::string base = "") {
        if (port() == 0) return false;
        if (base.empty()) base = url();
        return wait_for(
                   [&] {
                       return get("/tandril/version", base).status == 200 || !process_->running();
                   },
                   std::chrono::seconds(20), std::chrono::milliseconds(20)) &&
               process_->running();
    }

    // A request to `base` (default: url()).
    HttpReply request(const std::string& method, const std::string& path, std::string base = "",
                      std::vector<std::string> headers = {}) {
        HttpRequest r;
        r.method = method;
        r.url = (base.empty() ? url() : base) + path;
        r.ca_file = devkit("ca.pem").string();
        r.headers = std::move(headers);
        r.timeout_ms = 5000;
        return http(r);
    }
    HttpReply get(const std::string& path, std::string base = "") {
        return request("GET", path, std::move(base));
    }

    // The agent's peak resident memory so far in KiB (VmHWM), or nullopt
    // when it has ended.
    std::optional<long> peak_rss_kib() const {
        std::istringstream status(
            read_file("/proc/" + std::to_string(process_->pid()) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return std::nullopt;
    }

    // SIGTERM and the exit status (nullopt when it did not end in time).
    std::optional<int> stop() {
        process_->signal(SIGTERM);
        return process_->wait(std::chrono::seconds(20));
    }
    ChildProcess& process() { return *process_; }

  private:
    fs::path port_file() const { return port_file_->path() / "port"; }

    fs::path home_;
    std::unique_ptr<TempDir> port_file_;  // with AgentPort::free: its folder
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tandril::test
