/*
 * Runs one accepted connection from admission to close. An admitted connection alternates between
 * waiting for data in short slices and handing the socket to httplib for one request. A refused
 * one goes straight to the shutdown at the end.
 */
#include "engine/plain_server.h"

#include <chrono>

#include "engine/connection.h"
#include "engine/socket_io.h"

namespace tandril {

namespace {
// How often a connection waiting for its next request looks whether the
// server stops.
constexpr int STOP_CHECK_MS = 50;
}  // namespace

bool PlainServer::next_request(socket_t sock) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
        const int ready =
            socket_io::wait_readable(static_cast<std::uintptr_t>(sock), STOP_CHECK_MS);
        // Zero only means that this slice passed without data; a negative result ends the
        // connection. The deadline is checked after the wait, so even a keep-alive time of 0 gets
        // one slice.
        if (ready != 0) return ready > 0;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return false;
}

bool PlainServer::process_and_close_socket(socket_t sock) {
    const auto socket = static_cast<std::uintptr_t>(sock);
    bool ok = false;
    {
        // Out of the watch before the socket closes.
        HeadDeadline::Watch watch(deadline_, socket);
        connection::begin(socket, nullptr, &deadline_);
        if (connection::admit(socket, nullptr)) {
            // With a count of 3, left runs 3, 2, 1, and the request at 1 is flagged to httplib as
            // the last.
            for (size_t left = keep_alive_max_count_; left > 0 && next_request(sock); --left) {
                bool closed_by_client = false;
                ok = httplib::detail::process_client_socket(
                    sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                    write_timeout_usec_, [&](httplib::Stream& stream) {
                        return process_request(stream, left == 1, closed_by_client, nullptr);
                    });
                if (!ok || closed_by_client || connection::ended()) break;
            }
        }
        socket_io::stop(socket);
    }
    // Closed only once the watch is gone: the system may give the same descriptor number to a new
    // connection at once.
    httplib::detail::close_socket(sock);
    return ok;
}

}  // namespace tandril
