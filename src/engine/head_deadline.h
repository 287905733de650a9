#pragma once
// The time a connection has to deliver the head of its next request (the
// TLS handshake, the request line and the headers), counted from its start
// or from its previous answer. The read time-out starts again with every
// byte, so without this a client that trickles a header a byte at a time
// holds its request thread for ever, and enough of them hold every thread.
//
// A watchdog thread ends an overdue connection by shutting its socket down:
// the request thread's read returns the end of input and httplib closes the
// connection. A socket is in the watch from its connection's start until
// just before it is closed (Watch), so the watchdog never touches a socket
// number that the system has given to something else.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/os/clock.h"

namespace tandril {

class HeadDeadline {
  public:
    // A connection in the watch: from its construction (its head is due
    // within the limit from now) to its destruction, which must come
    // before the socket is closed.
    class Watch {
      public:
        Watch(HeadDeadline& owner, std::uintptr_t socket);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        HeadDeadline& owner_;
        std::uintptr_t socket_;
    };

    // Starts the watchdog thread; `seconds` is the time each head may take.
    HeadDeadline(int seconds, Clock& clock);
    // Stops and joins the watchdog thread.
    ~HeadDeadline();
    HeadDeadline(const HeadDeadline&) = delete;
    HeadDeadline& operator=(const HeadDeadline&) = delete;

    // The head of the next request on `socket` is due within the limit from
    // now. Nothing for a socket not in the watch.
    void arm(std::uintptr_t socket);
    // The head on `socket` has arrived: no limit until the next arm().
    void disarm(std::uintptr_t socket);

    int seconds() const { return seconds_; }

  private:
    void run();
    void forget(std::uintptr_t socket);

    const int seconds_;
    Clock& clock_;
    std::recursive_mutex mutex_;
    std::condition_variable_any cv_;
    // Each watched socket and, while a head is awaited, when it is due.
    std::map<std::uintptr_t, std::optional<double>> due_;
    // The time the watchdog sleeps until; an earlier due time wakes it.
    double sleeping_until_ = 0;
    bool woken_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tandril
