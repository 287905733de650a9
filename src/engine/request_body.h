#pragma once
// Request bodies under a size limit. httplib 0.11.4 reads a body whole
// before any handler sees it: set_payload_max_length still reads and throws
// away a body whose Content-Length is too large before it answers 413, and
// does not limit a chunked body at all. So the listener refuses an announced
// length above the limit before the body is read, reads every other body
// through read() below, and drops the connection after an answer that left
// a body unread, since what follows on that connection is not a request.

#include <cstddef>
#include <string>

#include <httplib.h>

namespace tandril::request_body {

// True when the Content-Length header announces more than `limit` bytes.
bool announced_too_long(const httplib::Request& req, size_t limit);

// True when a body follows the header: a Content-Length above zero or a
// Transfer-Encoding (chunked).
bool carries_body(const httplib::Request& req);

// True for the methods whose bodies the listener reads through read().
bool read_by_listener(const std::string& method);

struct Body {
    enum class Outcome { complete, too_long, broken };
    Outcome outcome = Outcome::complete;
    std::string text;
};

// Reads the body through httplib's content reader, keeping at most `limit`
// bytes; stops reading as soon as it is longer. A multipart body is counted
// against the limit but not kept (no endpoint takes one).
Body read(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit);

// Makes `res` the last answer on its connection ("Connection: close").
// httplib 0.11.4 keeps a connection open whatever the answer's Connection
// header says; the listener ends it once the answer is written (see
// connection::answered).
void close_after(httplib::Response& res);

// True when `res` is marked to end its connection.
bool closes(const httplib::Response& res);

}  // namespace tandril::request_body
