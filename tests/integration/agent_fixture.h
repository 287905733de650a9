#pragma once
// Runs the real agent binary in a private HOME and talks to it over HTTPS.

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

inline constexpr const char* AGENT_URL = "https://tandril.localhost:9404";
// The body of every HTTP error status, and the Server header of this build.
inline constexpr const char* GENERIC_ERROR_BODY =
    R"({"status": "failure", "errors": [{"code": "UNKNOWN_ERROR", "msg": "Encountered an unexpected error which prevented fulfilling the request"}]})";
inline constexpr const char* SERVER_HEADER = "BroldaTandril/2.4.8.66";

class AgentProcess {
  public:
    // `env` adds to (or replaces) the HOME the agent gets.
    explicit AgentProcess(const fs::path& home, std::vector<std::string> args = {},
                          std::map<std::string, std::string> env = {})
        : home_(home) {
        std::vector<std::string> argv{binary("tandril").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        env["HOME"] = home.string();
        process_ = std::make_unique<ChildProcess>(argv, env, home);
    }

    fs::path config_dir() const { return home_ / "BroldaTandril"; }
    fs::path log(const std::string& name) const { return config_dir() / "logs" / name; }
    std::string error_log() const { return read_file(log("error.log")); }

    // Waits until the agent answers `version` (or has exited).
    bool wait_ready(const std::string& base = AGENT_URL) {
        return wait_for(
                   [&] {
                       return get("/tandril/version", base).status == 200 || !process_->running();
                   },
                   std::chrono::seconds(20), std::chrono::milliseconds(20)) &&
               process_->running();
    }

    HttpReply request(const std::string& method, const std::string& path,
                      const std::string& base = AGENT_URL,
                      std::vector<std::string> headers = {}) const {
        HttpRequest r;
        r.method = method;
        r.url = base + path;
        r.ca_file = devkit("ca.pem").string();
        r.headers = std::move(headers);
        r.timeout_ms = 5000;
        return http(r);
    }
    HttpReply get(const std::string& path, const std::string& base = AGENT_URL) const {
        return request("GET", path, base);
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
    fs::path home_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tandril::test
