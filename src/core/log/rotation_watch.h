#pragma once
// Looks at a rotating file's size on a slow timer and rotates it when full.
// The system log needs this: standard error points straight at its
// descriptor, so a library or a child process writing there grows the file
// without passing through the writer that checks the size.
//
// The one thread is owned here: the destructor stops and joins it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tandril {

class RotatingFile;

class RotationWatch {
  public:
    RotationWatch(std::shared_ptr<RotatingFile> file, std::chrono::milliseconds interval);
    ~RotationWatch();
    RotationWatch(const RotationWatch&) = delete;
    RotationWatch& operator=(const RotationWatch&) = delete;

  private:
    void run();

    std::shared_ptr<RotatingFile> file_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stop_ = false;  // under mutex_
    std::thread thread_;
};

}  // namespace tandril
