#pragma once
// Owns one file descriptor (POSIX, or the C runtime's on Windows) and closes
// it when it goes away. The one descriptor owner of the agent.

#include <utility>

namespace tandril {

// close() of this system; its result as close() gives it.
int close_descriptor(int fd);

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    bool valid() const { return fd_ >= 0; }
    // Closes now; returns close()'s result (0 when there was nothing open).
    int reset() {
        if (fd_ < 0) return 0;
        return close_descriptor(std::exchange(fd_, -1));
    }

  private:
    int fd_ = -1;
};

}  // namespace tandril
