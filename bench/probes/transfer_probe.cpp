// Moves one file through the agent's outgoing HTTPS client, for the transfer
// benchmark to time next to the curl command line.
//
//   tandril-transfer-probe download URL OUT_FILE TOKEN   GET into OUT_FILE
//   tandril-transfer-probe upload URL IN_FILE TOKEN      POST IN_FILE's bytes
//
// The client trusts what the setting `ca_bundle` of the per-user
// configuration file names, so run it with a HOME that holds one.
//
// Prints one line on standard output:
//   seconds=<s> status=<code> bytes=<n> rss_start_kb=<k> rss_peak_kb=<k> [sha224=<hex>]
// `seconds` covers the client call alone (connection, TLS handshake and the
// whole body); `rss_peak_kb` is the process's VmHWM at the end; `sha224` is
// the server's digest of an upload (its answer's "sha224"). Exits 1 on a
// failed transfer or an answer other than 200, 2 on a usage error.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "cloud/http_client/auth.h"
#include "cloud/http_client/client.h"
#include "cloud/http_client/transport_settings.h"
#include "core/config/config.h"

namespace {

// One "Key:   123 kB" line of /proc/self/status, in kB; -1 when absent.
long status_kb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// What the agent's own calls use: the trusted CAs and proxy of config.txt.
tandril::http::TransportSettings transport() {
    return tandril::http::transport_settings(tandril::get_local_config());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(double seconds, long status, std::uintmax_t bytes, long rss_start_kb,
            const std::string& sha224) {
    std::printf("seconds=%.6f status=%ld bytes=%ju rss_start_kb=%ld rss_peak_kb=%ld", seconds,
                status, bytes, rss_start_kb, status_kb("VmHWM"));
    if (!sha224.empty()) std::printf(" sha224=%s", sha224.c_str());
    std::printf("\n");
}

int download(const std::string& url, const std::filesystem::path& out, const std::string& token) {
    tandril::http::HTTPClient client(transport(), std::make_shared<tandril::http::OAuth2>(token));
    tandril::http::Headers headers;
    tandril::http::RequestOptions options;
    options.download_to_path = out;
    const long rss_start = status_kb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const auto response = client.get(url, headers, options);
    const double seconds = seconds_since(start);
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(out, ec);
    report(seconds, response->status_code, ec ? 0 : bytes, rss_start, "");
    return response->status_code == 200 ? 0 : 1;
}

int upload(const std::string& url, const std::filesystem::path& in, const std::string& token) {
    auto file = std::make_shared<std::ifstream>(in, std::ios::binary);
    if (!*file) {
        std::fprintf(stderr, "cannot open %s\n", in.c_str());
        return 1;
    }
    tandril::http::HTTPClient client(transport(), std::make_shared<tandril::http::OAuth2>(token));
    // The same type as the curl command line it is compared with announces.
    tandril::http::Headers headers{{"Content-Type", "application/octet-stream"}};
    const long rss_start = status_kb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const auto response = client.post(url, tandril::http::StreamBody{file}, headers);
    const double seconds = seconds_since(start);
    std::string sha224;
    if (response->status_code == 200) {
        const auto answer = response->json();
        if (answer.contains("sha224") && answer["sha224"].is_string()) {
            sha224 = answer["sha224"].get<std::string>();
        }
    }
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(in, ec);
    report(seconds, response->status_code, ec ? 0 : bytes, rss_start, sha224);
    return response->status_code == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc != 5 || (command != "download" && command != "upload")) {
        std::fprintf(stderr, "usage: %s download URL OUT_FILE TOKEN | upload URL IN_FILE TOKEN\n",
                     argv[0]);
        return 2;
    }
    try {
        if (command == "download") return download(argv[2], argv[3], argv[4]);
        return upload(argv[2], argv[3], argv[4]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), e.what());
        return 1;
    }
}
