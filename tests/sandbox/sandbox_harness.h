#pragma once
// Starts the real tandril-sandbox binary on a private data folder and talks
// to it over real HTTPS (libcurl, trusting the development CA).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "test_support.h"

namespace tandril::sandbox_test {

using nlohmann::json;
using test::HttpReply;
using test::HttpRequest;

// Each sandbox starts on a free port of its own (--port 0) and writes it to a
// file (--port-file), so sandbox tests run in parallel. A test process talks
// to one sandbox at a time: the one it started last.
inline int& current_port() {
    static int port = 0;
    return port;
}

class SandboxProcess {
  public:
    // `data` is the data folder to use (one that outlives this sandbox, to
    // start another on the same store); by default a private one.
    explicit SandboxProcess(std::vector<std::string> extra = {}, test::fs::path data = {}) {
        if (data.empty()) data = dir_ / "data";
        current_port() = 0;
        const test::fs::path port_file = dir_ / "port";
        std::vector<std::string> argv = {test::binary("tandril-sandbox").string(),
                                         "--port",
                                         "0",
                                         "--port-file",
                                         port_file.string(),
                                         "--data",
                                         data.string(),
                                         "--devkit",
                                         test::devkit("").string(),
                                         "--host",
                                         "acme.localhost",
                                         "--host",
                                         "beta.localhost",
                                         "--token",
                                         "alice:token-alice",
                                         "--token",
                                         "bob:token-bob"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child_ = std::make_unique<test::ChildProcess>(argv, std::map<std::string, std::string>{},
                                                      dir_.path());
        bool bound = test::wait_for(
            [&] { return !test::read_file(port_file).empty() || !child_->running(); });
        if (!bound || !child_->running()) {
            ADD_FAILURE() << "sandbox did not start: " << child_->err();
            return;
        }
        current_port() = std::stoi(test::read_file(port_file));
        bool up = test::wait_for(
            [this] { return admin("GET", "/health").status == 200 || !child_->running(); });
        if (!up || !child_->running()) {
            ADD_FAILURE() << "sandbox did not answer: " << child_->err();
        }
    }

    // The port of the running sandbox.
    static int port() { return current_port(); }

    // "HOST:PORT" of the running sandbox.
    static std::string authority(const std::string& host = "acme.localhost") {
        return host + ":" + std::to_string(port());
    }

    static std::string url(const std::string& path, const std::string& host = "acme.localhost") {
        return "https://" + authority(host) + path;
    }

    static HttpReply call(const std::string& method, const std::string& path,
                          std::vector<std::string> headers = {}, const std::string& body = "",
                          const std::string& host = "acme.localhost", long timeout_ms = 10000) {
        HttpRequest req;
        req.method = method;
        req.url = url(path, host);
        req.headers = std::move(headers);
        req.body = body;
        req.ca_file = test::devkit("ca.pem").string();
        req.timeout_ms = timeout_ms;
        return test::http(req);
    }

    // A call with the agent's OAuth header for `token`.
    static HttpReply authed(const std::string& method, const std::string& path,
                            const std::string& token, const std::string& body = "",
                            std::vector<std::string> headers = {}) {
        headers.insert(headers.begin(),
                       "Authorization: OAUTH oauth_token=" + token + ",oauth_version=2.0");
        if (!body.empty()) headers.push_back("Content-Type: application/json");
        return call(method, path, headers, body);
    }

    static HttpReply admin(const std::string& method, const std::string& path,
                           const std::string& body = "") {
        std::vector<std::string> headers;
        if (!body.empty()) headers.push_back("Content-Type: application/json");
        return call(method, "/_sandbox" + path, headers, body);
    }

    static json admin_json(const std::string& method, const std::string& path,
                           const json& body = nullptr) {
        HttpReply reply = admin(method, path, body.is_null() ? "" : body.dump());
        EXPECT_EQ(reply.status, 200) << method << " " << path << ": " << reply.body;
        return json::parse(reply.body, nullptr, false);
    }

    // Seeds a file version through the admin API.
    static void seed(const std::string& encoded_path, const std::string& content,
                     bool readonly = false) {
        HttpReply reply =
            call("PUT", "/_sandbox/files" + encoded_path + (readonly ? "?readonly=1" : ""),
                 {"Content-Type: application/octet-stream"}, content);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // The journal lines written after sequence number `since`.
    static std::vector<json> journal(uint64_t since = 0) {
        HttpReply reply = admin("GET", "/journal?since=" + std::to_string(since));
        std::vector<json> lines;
        size_t pos = 0;
        while (pos < reply.body.size()) {
            size_t nl = reply.body.find('\n', pos);
            lines.push_back(json::parse(reply.body.substr(pos, nl - pos)));
            pos = nl == std::string::npos ? reply.body.size() : nl + 1;
        }
        return lines;
    }

    static uint64_t last_seq() {
        HttpReply reply = admin("GET", "/journal?since=0&limit=0");
        return std::stoull(reply.header("X-Sandbox-Journal-Last").value_or("0"));
    }

    test::ChildProcess& child() { return *child_; }
    const test::TempDir& dir() const { return dir_; }

  private:
    test::TempDir dir_;
    std::unique_ptr<test::ChildProcess> child_;
};

inline json parse(const HttpReply& reply) {
    return json::parse(reply.body, nullptr, false);
}

}  // namespace tandril::sandbox_test
