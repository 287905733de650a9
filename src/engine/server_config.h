#pragma once
// Settings of the local HTTPS listener.

#include <filesystem>
#include <optional>
#include <string>

namespace tandril {

struct ServerConfig {
    std::string host = "127.0.0.1";
    // 0 takes a free port (HttpsListener::port() names it once bound).
    int port = 9404;
    // TLS only when both are present; plain HTTP otherwise.
    std::optional<std::filesystem::path> cert_file;
    std::optional<std::filesystem::path> key_file;
    std::string encoding = "utf-8";
    bool tracebacks_in_errors = false;
    bool autoreload = false;
    bool log_to_screen = false;
    // Connection handling: see ElasticThreadPool for why the pool grows.
    size_t keep_alive_max_count = 1000;
    int keep_alive_timeout_s = 5;
    size_t max_request_threads = 512;
    // The time a connection has for the head of a request (TLS handshake,
    // request line, headers), from its start or its previous answer; an
    // overdue connection is closed. A browser sends a head at once; a client
    // that trickles one would otherwise hold a request thread for ever.
    int request_head_timeout_s = 15;
    // The largest request body read: the biggest legal one, an `edit` body
    // with its cookies, stays far below it. A longer one gets 413 unread.
    size_t max_request_body = 1024 * 1024;
    // A request body or answer of this size or more is large: once it has
    // been answered, the heap memory freed since goes back to the system.
    size_t large_exchange = 64 * 1024;

    bool tls() const { return cert_file.has_value() && key_file.has_value(); }
};

}  // namespace tandril
