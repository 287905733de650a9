/*
 * Reads HTTP/1.x requests from a byte stream and formats response heads. InputBuffer supplies
 * lines for the head and raw bytes for the body from one buffer, so bytes read ahead are not lost
 * between the two. read_request_head comes first; a BodyStream made from its result then decodes
 * the length or the chunks, hashing and capturing what passes. The body has to be consumed before
 * the next head is read from the same connection. Bad syntax raises HttpError, a connection that
 * breaks off midway IoError.
 */
#include "http_codec.h"

#include <algorithm>
#include <cstring>

namespace tandril::sandbox {

namespace {

constexpr size_t kLineLimit = 16 * 1024;
constexpr size_t kHeaderCountLimit = 200;

bool is_token(const std::string& text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c);
    });
}

// Accepts exactly two spaces. "GET /a?b=1 HTTP/1.1" gives path "/a" and query "b=1"; the path
// stays raw, without percent-decoding.
void parse_request_line(const std::string& line, Request& req) {
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos || line.find(' ', b + 1) != std::string::npos)
        throw HttpError(400, "malformed request line");
    req.method = line.substr(0, a);
    req.target = line.substr(a + 1, b - a - 1);
    req.version = line.substr(b + 1);
    if (!is_token(req.method)) throw HttpError(400, "malformed method");
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0")
        throw HttpError(400, "unsupported HTTP version");
    if (req.target.empty() || req.target[0] != '/') throw HttpError(400, "malformed target");
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
}

void parse_header_line(const std::string& line, Request& req) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) throw HttpError(400, "malformed header");
    std::string name = line.substr(0, colon);
    if (!is_token(name)) throw HttpError(400, "malformed header name");
    req.headers.emplace_back(name, trim(line.substr(colon + 1)));
    if (req.headers.size() > kHeaderCountLimit) throw HttpError(431, "too many headers");
}

uint64_t parse_length(const std::string& text, int base) {
    // Sixteen characters cannot overflow 64 bits in either base used: sixteen hex digits fill them
    // exactly.
    if (text.empty() || text.size() > 16) throw HttpError(400, "malformed length");
    size_t used = 0;
    uint64_t value = 0;
    try {
        value = std::stoull(text, &used, base);
    } catch (const std::exception&) {
        throw HttpError(400, "malformed length");
    }
    // stoull stops at the first character it cannot use and accepts a sign, so "12x" would pass as
    // 12 and "-1" would wrap to a huge length.
    if (used != text.size() || text[0] == '-' || text[0] == '+')
        throw HttpError(400, "malformed length");
    return value;
}

}  // namespace

// False means the stream ended or the buffer has no room. Callers empty the buffer first, so for
// them it means the end.
bool InputBuffer::fill() {
    if (pos_ == len_) pos_ = len_ = 0;
    if (len_ == data_.size()) return false;
    size_t got = stream_.read_some(data_.data() + len_, data_.size() - len_);
    len_ += got;
    return got > 0;
}

// Takes a line ended by LF or CRLF and returns it without the ending. nullopt means the stream
// ended first; a partial line is dropped.
std::optional<std::string> InputBuffer::read_line(size_t limit) {
    std::string line;
    while (true) {
        auto begin = data_.begin() + static_cast<std::ptrdiff_t>(pos_);
        auto end = data_.begin() + static_cast<std::ptrdiff_t>(len_);
        auto nl = std::find(begin, end, '\n');
        line.append(begin, nl);
        pos_ += static_cast<size_t>(nl - begin);
        if (nl != end) {
            ++pos_;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (line.size() > limit) throw HttpError(431, "header line too long");
        // Everything buffered has moved into `line`, so the buffer can be refilled from its start.
        pos_ = len_ = 0;
        if (!fill()) return std::nullopt;
    }
}

size_t InputBuffer::read(char* out, size_t size) {
    if (pos_ < len_) {
        size_t n = std::min(size, len_ - pos_);
        std::memcpy(out, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    // A large read goes straight to the caller's memory. The buffer is empty at this point, so no
    // earlier bytes are overtaken.
    if (size >= data_.size()) return stream_.read_some(out, size);
    pos_ = len_ = 0;
    if (!fill()) return 0;
    return read(out, size);
}

std::optional<Request> read_request_head(InputBuffer& in) {
    std::optional<std::string> line = in.read_line(kLineLimit);
    while (line && line->empty()) line = in.read_line(kLineLimit);
    // The peer closed before a new request line was complete, which is the normal end of a
    // keep-alive connection.
    if (!line) return std::nullopt;
    Request req;
    parse_request_line(*line, req);
    while (true) {
        line = in.read_line(kLineLimit);
        if (!line) throw IoError("connection closed inside the request head");
        if (line->empty()) break;
        if ((*line)[0] == ' ' || (*line)[0] == '\t') throw HttpError(400, "folded header");
        parse_header_line(*line, req);
    }
    std::string host = req.header("Host").value_or("");
    // An IPv6 address contains colons itself, so it is cut after the bracket: "[::1]:8443" gives
    // "[::1]", while "LocalHost:8080" gives "localhost".
    if (!host.empty() && host[0] == '[') {
        req.host = to_lower(host.substr(0, host.find(']') + 1));
    } else {
        req.host = to_lower(host.substr(0, host.find(':')));
    }
    req.params = parse_query(req.query);
    return req;
}

// Decides the framing. Transfer-Encoding takes precedence over Content-Length, and with neither
// the body is empty and done at once.
BodyStream::BodyStream(InputBuffer& in, const Request& request, std::function<bool()> send_continue,
                       size_t capture_limit)
    : in_(in), send_continue_(std::move(send_continue)), capture_limit_(capture_limit) {
    auto te = request.header("Transfer-Encoding");
    auto cl = request.header("Content-Length");
    if (te) {
        if (!iequals(*te, "chunked")) throw HttpError(501, "unsupported transfer encoding");
        chunked_ = true;
    } else if (cl) {
        length_ = parse_length(*cl, 10);
        remaining_ = *length_;
    }
    done_ = !chunked_ && remaining_ == 0;
    auto expect = request.header("Expect");
    expect_continue_ = expect && iequals(*expect, "100-continue") && request.version == "HTTP/1.1";
}

// Reads a chunk's size line, ignoring extensions: "1a;x=y" gives 26 bytes. A size of 0 ends the
// body, and its trailers are read and discarded.
bool BodyStream::next_chunk() {
    auto line = in_.read_line(kLineLimit);
    if (!line) throw IoError("connection closed inside a chunked body");
    std::string size_text = trim(line->substr(0, line->find(';')));
    remaining_ = parse_length(size_text, 16);
    if (remaining_ > 0) return true;
    while (true) {  // trailers up to the empty line
        line = in_.read_line(kLineLimit);
        if (!line) throw IoError("connection closed inside chunked trailers");
        if (line->empty()) return false;
    }
}

size_t BodyStream::read_raw(char* out, size_t size) {
    if (done_ || size == 0) return 0;
    // The go-ahead is sent only on the first read, so a handler that refuses on the declared
    // length has not yet invited the body.
    if (expect_continue_ && !continued_) {
        continued_ = true;
        if (!send_continue_()) throw IoError("cannot send 100 Continue");
    }
    if (remaining_ == 0) {
        // Only chunked bodies get here: the previous chunk's CRLF, then the next size.
        if (received_ > 0) {
            // read() counts received_, so it is still 0 before the first chunk, which has no
            // preceding CRLF to consume.
            auto crlf = in_.read_line(kLineLimit);
            if (!crlf || !crlf->empty()) throw IoError("broken chunked framing");
        }
        if (!next_chunk()) {
            done_ = true;
            return 0;
        }
    }
    // Never asks for more than the body or chunk has left, since what follows belongs to the next
    // chunk or request.
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
    size_t got = in_.read(out, want);
    if (got == 0) throw IoError("connection closed inside the request body");
    remaining_ -= got;
    // A chunked body is finished only by its zero-size chunk, not by the end of any one chunk.
    if (!chunked_ && remaining_ == 0) done_ = true;
    return got;
}

size_t BodyStream::read(char* out, size_t size) {
    size_t got = read_raw(out, size);
    if (got > 0) {
        digest_.update(out, got);
        if (captured_.size() < capture_limit_) {
            // Keeps only the first capture_limit_ bytes: with a limit of 10 and 8 held, a read of
            // 5 adds 2.
            captured_.append(out, std::min(got, capture_limit_ - captured_.size()));
        }
        received_ += got;
    }
    return got;
}

// Reads through read(), so the digest and the capture cover the discarded bytes too.
void BodyStream::drain() {
    std::vector<char> buf(64 * 1024);
    while (read(buf.data(), buf.size()) > 0) {
    }
}

// The digest is finalised once and its text kept for later calls. Call it after the body has been
// read to the end, or it covers only the part read so far.
std::string BodyStream::sha224() {
    if (!sha_) sha_ = digest_.hex_final();
    return *sha_;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 423:
            return "Locked";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // Fault rules may use any status from 100 to 599, so codes without a phrase, such as 418,
        // still need some text.
        default:
            return "Status";
    }
}

// Without a length the head announces chunked encoding, and the caller must then write the body in
// chunks.
std::string format_head(const Response& response, std::optional<uint64_t> length, bool close) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reason_phrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // These statuses carry no body, so neither framing header is written for them, even when a
    // length is given.
    bool bodiless = response.status == 204 || response.status == 304 || response.status < 200;
    if (!bodiless) {
        head += length ? "Content-Length: " + std::to_string(*length) + "\r\n"
                       : std::string("Transfer-Encoding: chunked\r\n");
    }
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

}  // namespace tandril::sandbox
