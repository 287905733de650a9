#pragma once
// Command-line options of tandril-sandbox.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandril::sandbox {

struct Options {
    std::string bind = "127.0.0.1";
    int port = 443;
    std::string port_file;  // written with the bound port once listening
    std::vector<std::string> hosts = {"acme.localhost"};
    std::vector<std::string> access_hosts;  // "host=alias"
    std::string data_dir = "sandbox-data";
    std::string devkit_dir;  // default: devkit/ beside the binary
    std::string tls_chain;
    std::string tls_key;
    std::string signing_key;
    std::string agent_cert;  // served by the certificate endpoint
    bool cert_gone = false;
    int64_t signature_ttl = 30 * 24 * 3600;
    double sentry_sample_rate = 1.0;
    std::vector<std::string> tokens;  // "user:token"
    std::string agent_url = "https://tandril.localhost:9404";
    int max_lock_timeout = 3600;
    int idle_timeout = 60;
    size_t journal_body_limit = 64 * 1024;
    bool quiet = false;
    bool samples = false;              // sample documents on an empty store
    uint64_t upload_limit = 32 << 20;  // largest body of the demo page's upload
};

// Parses argv. Returns the exit status when the program must stop at once
// (--help: 0, a usage error: 2, after printing), else nullopt.
std::optional<int> parse_options(int argc, char** argv, Options& options);

// Fills the paths left empty from the development trust kit folder.
void resolve_devkit_paths(Options& options, const std::string& argv0);

}  // namespace tandril::sandbox
