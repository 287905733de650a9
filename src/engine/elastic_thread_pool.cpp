#include "engine/elastic_thread_pool.h"

#include "core/os/thread_name.h"

namespace tandril {

ElasticThreadPool::ElasticThreadPool(Limits limits) : limits_(limits) {}

ElasticThreadPool::~ElasticThreadPool() {
    shutdown();
}

size_t ElasticThreadPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ElasticThreadPool::reap_finished_locked() {
    // A retired thread has left its loop; joining it here is immediate.
    for (auto& t : finished_)
        if (t.joinable()) t.join();
    finished_.clear();
}

void ElasticThreadPool::enqueue(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    if (shutdown_) return;
    reap_finished_locked();
    jobs_.push_back(std::move(fn));
    if (idle_ >= jobs_.size() || threads_.size() >= limits_.max_threads) {
        cv_.notify_one();
        return;
    }
    threads_.emplace_front();
    auto self = threads_.begin();
    *self = std::thread([this, self] { worker_loop(self); });
}

void ElasticThreadPool::worker_loop(std::list<std::thread>::iterator self) {
    set_current_thread_name("HTTP");
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        bool woke = cv_.wait_for(lock, limits_.idle_timeout,
                                 [this] { return shutdown_ || !jobs_.empty(); });
        --idle_;
        if (!woke && threads_.size() > limits_.min_threads) {
            // Idle too long: retire. The thread object moves to `finished_`
            // so that the next enqueue or the shutdown joins it.
            finished_.push_back(std::move(*self));
            threads_.erase(self);
            return;
        }
        if (jobs_.empty()) {
            if (shutdown_) return;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

void ElasticThreadPool::shutdown() {
    std::list<std::thread> threads;
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_ && threads_.empty() && finished_.empty()) return;
        shutdown_ = true;
    }
    cv_.notify_all();
    // Workers finish the queued jobs, then leave; they erase nothing once
    // shutdown_ is set, so the list is stable while we join.
    while (true) {
        std::thread t;
        {
            std::lock_guard lock(mutex_);
            if (!finished_.empty()) {
                t = std::move(finished_.back());
                finished_.pop_back();
            } else if (!threads_.empty()) {
                t = std::move(threads_.front());
                threads_.pop_front();
            } else {
                break;
            }
        }
        cv_.notify_all();
        if (t.joinable()) t.join();
    }
}

}  // namespace tandril
