#include "connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gzip.h"
#include "http_codec.h"
#include "util.h"

namespace tandril::sandbox {

namespace {

constexpr size_t kChunk = 256 * 1024;

bool is_admin(const Request& request) {
    return request.path.rfind("/_sandbox/", 0) == 0;
}

bool wants_close(const Request& request) {
    auto connection = request.header("Connection");
    if (connection && iequals(*connection, "close")) return true;
    if (request.version == "HTTP/1.0") return !(connection && iequals(*connection, "keep-alive"));
    return false;
}

Response error_response(int status, const std::string& message, const Response& previous) {
    Response out;
    for (const char* keep : {"Allow", "WWW-Authenticate"}) {
        if (auto value = find_header(previous.headers, keep)) out.set_header(keep, *value);
    }
    out.json(status, nlohmann::json({{"error", message}, {"status", status}}).dump());
    return out;
}

// Sends the body bytes while the fault budget lasts; false when the
// connection must end (a stall or truncation reached its point, or an error).
// A trickle sends them a few at a time with a pause after each piece.
class BodyWriter {
  public:
    BodyWriter(TlsStream& stream, const std::optional<FaultRule>& fault, StopSignal& stop)
        : stream_(stream), stop_(stop) {
        if (fault && (fault->action == FaultRule::Action::Stall ||
                      fault->action == FaultRule::Action::Truncate)) {
            fault_ = fault;
            budget_ = fault->after_bytes;
        }
        if (fault && fault->action == FaultRule::Action::Throttle) {
            rate_ = fault->bytes_per_second;
            started_ = std::chrono::steady_clock::now();
        }
        if (fault && fault->action == FaultRule::Action::Trickle) trickle_ = fault;
    }
    bool write(const char* data, size_t size) {
        if (rate_) return write_throttled(data, size);
        if (trickle_) return write_slowly(data, size);
        if (fault_ && size >= budget_) {
            stream_.write_all(data, static_cast<size_t>(budget_));
            if (fault_->action == FaultRule::Action::Stall)
                stop_.sleep_for(std::chrono::milliseconds(fault_->stall_ms));
            return false;
        }
        if (fault_) budget_ -= size;
        return stream_.write_all(data, size);
    }
    // A fault that must strike even when the body is shorter than its budget.
    bool finish() { return write(nullptr, 0) || !fault_; }

  private:
    // A slow line: pieces of a tenth of a second's worth, each sent once
    // the time for the bytes before it has passed.
    bool write_throttled(const char* data, size_t size) {
        const size_t piece = std::max<size_t>(1, static_cast<size_t>(rate_ / 10));
        while (size > 0) {
            const auto due = started_ + std::chrono::microseconds(sent_ * 1000000 / rate_);
            const auto now = std::chrono::steady_clock::now();
            if (due > now &&
                !stop_.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                 std::chrono::milliseconds(1))) {
                return false;
            }
            const size_t n = std::min(size, piece);
            if (!stream_.write_all(data, n)) return false;
            data += n;
            size -= n;
            sent_ += n;
        }
        return true;
    }
    bool write_slowly(const char* data, size_t size) {
        while (size > 0) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(size, trickle_->trickle_bytes));
            if (!stream_.write_all(data, n)) return false;
            data += n;
            size -= n;
            if (!stop_.sleep_for(std::chrono::milliseconds(trickle_->interval_ms))) return false;
        }
        return true;
    }

    TlsStream& stream_;
    StopSignal& stop_;
    std::optional<FaultRule> fault_;
    std::optional<FaultRule> trickle_;
    uint64_t budget_ = 0;
    uint64_t rate_ = 0;
    uint64_t sent_ = 0;
    std::chrono::steady_clock::time_point started_;
};

// A chunked body of `fill` bytes without end (or of `body_bytes`), sent
// until the client goes away or the sandbox stops.
bool write_endless_body(TlsStream& stream, const FaultRule& fault, StopSignal& stop) {
    std::string piece;
    while (piece.size() < kChunk) piece += fault.fill;
    uint64_t left = fault.body_bytes;
    while (!stop.stopped()) {
        size_t n = piece.size();
        if (fault.body_bytes > 0) {
            if (left == 0) break;
            n = static_cast<size_t>(std::min<uint64_t>(left, n));
            left -= n;
        }
        char size_line[32];
        const int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
        if (!stream.write_all(size_line, static_cast<size_t>(len)) ||
            !stream.write_all(piece.data(), n) || !stream.write_all("\r\n", 2))
            return false;
    }
    static constexpr char kLast[] = "0\r\n\r\n";
    return !stop.stopped() && stream.write_all(kLast, sizeof kLast - 1);
}

bool write_file_body(BodyWriter& writer, const Response& response) {
    int fd = ::open(response.file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buf(kChunk);
    uint64_t left = response.file_size;
    bool ok = true;
    while (ok && left > 0) {
        ssize_t got = ::read(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, kChunk)));
        if (got <= 0) {
            ok = false;
            break;
        }
        left -= static_cast<uint64_t>(got);
        ok = writer.write(buf.data(), static_cast<size_t>(got));
    }
    ::close(fd);
    return ok;
}

bool write_response(TlsStream& stream, const Response& response, bool close,
                    const std::optional<FaultRule>& fault, StopSignal& stop) {
    if (fault && fault->action == FaultRule::Action::Endless) {
        std::string head = format_head(response, std::nullopt, true);
        if (stream.write_all(head.data(), head.size())) write_endless_body(stream, *fault, stop);
        return false;  // the head said "Connection: close"
    }
    uint64_t length = response.file ? response.file_size : response.body.size();
    std::string head = format_head(response, length, close);
    if (!stream.write_all(head.data(), head.size())) return false;
    bool bodiless = response.status == 204 || response.status == 304;
    if (response.head_only || bodiless) return true;
    BodyWriter writer(stream, fault, stop);
    bool ok = response.file ? write_file_body(writer, response)
                            : writer.write(response.body.data(), response.body.size());
    return ok && writer.finish();
}

// The answer of an "endless" or "bomb" fault: its status and headers; a
// bomb's body is the gzip of `body` and `inflated_bytes` fill bytes.
void fault_generated(const FaultRule& fault, Response& response) {
    response.status = fault.status;
    response.headers = fault.headers;
    if (!find_header(response.headers, "Content-Type"))
        response.set_header("Content-Type", "application/json");
    if (fault.action == FaultRule::Action::Bomb) {
        response.set_header("Content-Encoding", "gzip");
        response.body = gzip_filled(fault.body, fault.fill, fault.inflated_bytes);
    }
}

void fault_status(const FaultRule& fault, Response& response) {
    response.status = fault.status;
    response.headers = fault.headers;
    if (!find_header(response.headers, "Content-Type")) {
        response.set_header("Content-Type", "application/json");
    }
    response.body =
        fault.body.empty()
            ? nlohmann::json({{"error", "injected fault"}, {"status", fault.status}}).dump()
            : fault.body;
}

// Ends the connection without an answer. With `reset` the socket lingers
// zero seconds, so the close that follows sends a TCP reset.
void drop(int fd, bool reset) {
    if (reset) {
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        return;
    }
    ::shutdown(fd, SHUT_RDWR);
}

struct Exchange {
    Request request;
    Response response;
    std::optional<FaultRule> fault;
};

// Runs the handler (or the injected status) and fills `ex.response`.
void handle(ConnectionContext& context, Exchange& ex) {
    try {
        if (ex.fault && ex.fault->action == FaultRule::Action::Delay)
            context.stop.sleep_for(std::chrono::milliseconds(ex.fault->delay_ms));
        if (ex.fault && ex.fault->action == FaultRule::Action::Status) {
            fault_status(*ex.fault, ex.response);
        } else if (ex.fault && (ex.fault->action == FaultRule::Action::Endless ||
                                ex.fault->action == FaultRule::Action::Bomb)) {
            fault_generated(*ex.fault, ex.response);
        } else {
            context.router.dispatch(ex.request, ex.response);
        }
    } catch (const HttpError& e) {
        ex.response = error_response(e.status(), e.what(), ex.response);
    } catch (const IoError&) {
        throw;
    } catch (const nlohmann::json::exception& e) {
        ex.response = error_response(400, e.what(), ex.response);
    } catch (const std::exception& e) {
        ex.response = error_response(500, e.what(), ex.response);
    }
}

// One request and its answer; false when the connection must end.
bool serve_one(ConnectionContext& context, TlsStream& stream, InputBuffer& in, int fd,
               const std::string& remote) {
    Exchange ex;
    try {
        auto head = read_request_head(in);
        if (!head) return false;
        ex.request = std::move(*head);
    } catch (const HttpError& e) {
        Response bad = error_response(e.status(), e.what(), Response{});
        write_response(stream, bad, true, std::nullopt, context.stop);
        return false;
    }
    ex.request.remote = remote;
    auto send_continue = [&stream] {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        return stream.write_all(kContinue, sizeof kContinue - 1);
    };
    const bool admin = is_admin(ex.request);
    BodyStream body(in, ex.request, send_continue, admin ? 0 : context.journal.body_limit());
    ex.request.body = &body;
    if (!admin) ex.fault = context.faults.take(ex.request);
    if (ex.fault && ex.fault->action == FaultRule::Action::Drop) {
        context.journal.record(ex.request, body, 0, "drop");
        if (ex.fault->reset) {
            stream.abandon();
        } else {
            stream.close_notify();  // a clean end: the client sees an empty reply
        }
        drop(fd, ex.fault->reset);
        return false;
    }
    handle(context, ex);
    bool close = ex.response.close || wants_close(ex.request) || context.stop.stopped();
    if (body.continue_pending()) {
        close = true;  // the client still holds the body back; don't ask for it
    } else {
        body.drain();
    }
    if (!admin)
        context.journal.record(ex.request, body, ex.response.status,
                               ex.fault ? ex.fault->name() : "");
    bool ok = write_response(stream, ex.response, close, ex.fault, context.stop);
    return ok && !close;
}

}  // namespace

void serve_connection(ConnectionContext& context, int fd, const std::string& remote) {
    TlsStream stream(context.tls, fd);
    if (!stream.handshake()) return;
    InputBuffer in(stream);
    try {
        while (!context.stop.stopped() && serve_one(context, stream, in, fd, remote)) {
        }
        stream.close_notify();
    } catch (const IoError&) {
        // The peer went away in the middle of a request: nothing to answer.
    } catch (const HttpError& e) {
        // A malformed body framing (bad Content-Length, unknown encoding).
        Response bad = error_response(e.status(), e.what(), Response{});
        write_response(stream, bad, true, std::nullopt, context.stop);
    }
}

}  // namespace tandril::sandbox
