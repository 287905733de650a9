#pragma once
// The request and response that the sandbox's handlers see. Headers are kept
// in arrival order, because the journal must show exactly what a client sent.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandril::sandbox {

using Headers = std::vector<std::pair<std::string, std::string>>;

// First header of that name (case-insensitive), or nullopt.
std::optional<std::string> find_header(const Headers& headers, const std::string& name);

class BodyStream;

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // raw (still percent-encoded)
    std::string query;
    std::string version;  // "HTTP/1.1"
    std::string host;     // Host header without port, lower case
    std::string remote;   // "ip:port"
    Headers headers;
    std::map<std::string, std::string> params;  // decoded query parameters
    std::vector<std::string> captures;          // route pattern groups
    BodyStream* body = nullptr;

    std::optional<std::string> header(const std::string& name) const {
        return find_header(headers, name);
    }
    // Reads the whole body; throws HttpError 413 when it exceeds `limit`.
    std::string read_body(size_t limit = 1 << 20) const;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // When set, the body is this file's content, streamed from disk.
    std::optional<std::filesystem::path> file;
    uint64_t file_size = 0;
    bool head_only = false;  // HEAD: headers with the length, no body
    bool close = false;      // end the connection after this answer

    void set_header(const std::string& name, const std::string& value);
    void json(int code, const std::string& text);
    void text(int code, const std::string& text, const std::string& type = "text/plain");
};

}  // namespace tandril::sandbox
