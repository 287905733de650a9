#pragma once
// The listener's request threads. A connection holds its thread for as long
// as the client keeps it alive, so a fixed pool lets a handful of idle
// keep-alive connections (a browser keeps several) starve every new request.
// This pool starts threads on demand up to a hard cap and retires threads
// that stayed idle for a while, so the idle agent keeps only a few.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace tandril {

class ElasticThreadPool final : public httplib::TaskQueue {
  public:
    struct Limits {
        size_t min_threads = 2;
        size_t max_threads = 512;
        std::chrono::milliseconds idle_timeout{30000};
    };

    explicit ElasticThreadPool(Limits limits);
    ~ElasticThreadPool() override;

    void enqueue(std::function<void()> fn) override;
    // Runs queued jobs to their end, then joins every thread.
    void shutdown() override;

    size_t thread_count() const;

  private:
    void worker_loop(std::list<std::thread>::iterator self);
    void reap_finished_locked();

    Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::list<std::thread> threads_;
    std::vector<std::thread> finished_;  // retired threads waiting to be joined
    size_t idle_ = 0;
    bool shutdown_ = false;
};

}  // namespace tandril
