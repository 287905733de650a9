#include "engine/head_deadline.h"

#include <limits>
#include <vector>

#include "core/log/log.h"
#include "core/os/thread_name.h"
#include "engine/log_tag.h"
#include "engine/socket_io.h"

namespace tandril {

namespace {
constexpr double NEVER = std::numeric_limits<double>::infinity();
}  // namespace

HeadDeadline::Watch::Watch(HeadDeadline& owner, std::uintptr_t socket)
    : owner_(owner), socket_(socket) {
    {
        std::lock_guard lock(owner_.mutex_);
        owner_.due_[socket_] = std::nullopt;
    }
    owner_.arm(socket_);
}

HeadDeadline::Watch::~Watch() {
    owner_.forget(socket_);
}

HeadDeadline::HeadDeadline(int seconds, Clock& clock)
    : seconds_(seconds), clock_(clock), thread_([this] { run(); }) {}

HeadDeadline::~HeadDeadline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void HeadDeadline::arm(std::uintptr_t socket) {
    std::lock_guard lock(mutex_);
    auto it = due_.find(socket);
    if (it == due_.end()) return;
    const double due = clock_.continuous() + seconds_;
    it->second = due;
    // Every due time is the limit from its own now, so it is later than
    // those already waited for; only a watchdog with nothing to wait for
    // needs waking.
    if (due < sleeping_until_) {
        woken_ = true;
        cv_.notify_one();
    }
}

void HeadDeadline::disarm(std::uintptr_t socket) {
    std::lock_guard lock(mutex_);
    auto it = due_.find(socket);
    if (it != due_.end()) it->second.reset();
}

void HeadDeadline::forget(std::uintptr_t socket) {
    std::lock_guard lock(mutex_);
    due_.erase(socket);
}

void HeadDeadline::run() {
    set_current_thread_name("HEAD_DEADLINE");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        sleeping_until_ = NEVER;
        for (const auto& [socket, due] : due_)
            if (due && *due < sleeping_until_) sleeping_until_ = *due;
        woken_ = false;
        clock_.wait_until(cv_, lock, sleeping_until_, [this] { return stopping_ || woken_; });
        if (stopping_) break;
        // Shut down under the lock: a socket leaves the watch (forget())
        // before it is closed, so each one here is still the connection's.
        const double now = clock_.continuous();
        size_t closed = 0;
        for (auto& [socket, due] : due_) {
            if (!due || *due > now) continue;
            socket_io::stop(socket);
            due.reset();
            ++closed;
        }
        if (closed == 0) continue;
        lock.unlock();
        for (size_t i = 0; i < closed; ++i)
            log::info("Closed a connection that sent no complete request head within {} s",
                      client_const::CTX_ENGINE, seconds_);
        lock.lock();
    }
}

}  // namespace tandril
