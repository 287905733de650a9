/*
 * Runs one thread that checks the file once per interval until the destructor sets the stop flag
 * and wakes it.
 */
#include "core/log/rotation_watch.h"

#include "core/log/rotating_file.h"
#include "core/os/thread_name.h"

namespace tandril {

RotationWatch::RotationWatch(std::shared_ptr<RotatingFile> file, std::chrono::milliseconds interval)
    : file_(std::move(file)), interval_(interval), thread_([this] { run(); }) {}

RotationWatch::~RotationWatch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    thread_.join();
}

void RotationWatch::run() {
    set_current_thread_name("LOGROTATE");
    std::unique_lock lock(mutex_);
    while (!stop_cv_.wait_for(lock, interval_, [this] { return stop_; })) {
        // The mutex is released during the check, so the destructor can set the flag without
        // waiting for a rotation.
        lock.unlock();
        file_->rotate_if_full();
        lock.lock();
    }
}

}  // namespace tandril
