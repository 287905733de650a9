#pragma once
// A stand-in for a desktop application: a child process that holds a file
// open for reading until it is destroyed.

#include <filesystem>
#include <string>

#include "test_support.h"

namespace tandril::sandbox_test {

class Holder {
  public:
    explicit Holder(const std::filesystem::path& file, const std::filesystem::path& log_dir)
        : child_({"/bin/sh", "-c", "exec 3<\"$0\"; exec sleep 100000", file.string()}, {},
                 log_dir) {
        // The shell opens the file before it becomes sleep.
        test::wait_for([&] {
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(child_.pid()) + "/fd", ec)) {
                if (std::filesystem::read_symlink(fd.path(), ec) == file) return true;
            }
            return false;
        });
    }

    pid_t pid() const { return child_.pid(); }

  private:
    test::ChildProcess child_;
};

}  // namespace tandril::sandbox_test
