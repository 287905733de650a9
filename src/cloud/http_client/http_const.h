#pragma once
// Values of the outgoing HTTPS client.

#include <cstddef>
#include <cstdint>

namespace tandril::http {

// The two methods the agent uses, in the lower-case form it compares and logs.
namespace HTTPMethods {
inline constexpr const char* GET = "get";
inline constexpr const char* POST = "post";
}  // namespace HTTPMethods

// Seconds allowed to establish a connection when a call names none.
inline constexpr long CONNECTION_TIMEOUT = 30;
// (connect time-out, low-speed window, total): a transfer that moves less
// than one byte per second for the whole window is aborted as a time-out,
// and so is one that is still running `total` seconds after it began (0: no
// such limit; a trickle of a byte a second would otherwise never end).
struct RequestTimeout {
    long connect = 30;
    long low_speed_window = 60;
    long total = 0;
};
inline constexpr RequestTimeout REQUEST_TIMEOUT{};
inline constexpr long TCP_KEEPALIVE_IDLE = 120;
inline constexpr long TCP_KEEPALIVE_INTERVAL = 30;
// libcurl's numbers for CURLOPT_HEADEROPT and CURLHEADER_SEPARATE, spelled
// out here so the request code does not depend on the header's spelling.
inline constexpr int CURLOPT_HEADEROPT_NUMBER = 229;
inline constexpr long CURLHEADER_SEPARATE_VALUE = 1;
// The statuses the agent tells apart.
inline constexpr long HTTP_OK = 200;
inline constexpr long HTTP_UNAUTHORIZED = 401;
inline constexpr long HTTP_FORBIDDEN = 403;
inline constexpr long HTTP_NOT_FOUND = 404;
inline constexpr long HTTP_LOCKED = 423;
inline constexpr int HTTP_TOO_MANY_REQUESTS = 429;
inline constexpr int MAX_REDIRECTS = 5;
inline constexpr const char* BROLDA_REQUEST_ID_HEADER = "X-Brolda-Request-Id";

// Bodies up to this size stay in memory; larger ones spill to a temporary file.
inline constexpr std::size_t SPOOL_MAX_MEMORY = 1024 * 1024;
// The largest body of an answer that is not a file download, counted after
// decompression: JSON answers, settings, a certificate chain are a few
// kilobytes, and a server that sends more (or a small gzip body that
// inflates without end) must not fill the disk or the memory.
inline constexpr std::uint64_t MAX_BODY_SIZE = 8ull * 1024 * 1024;
inline constexpr std::size_t ITER_CHUNK_SIZE = 10240;
inline constexpr const char* DOWNLOAD_SUFFIX = ".downloading";

}  // namespace tandril::http
