#pragma once
// Every error-log entry of a test program, for assertions on what was
// logged. Logging is set up once per program (debug threshold, log files in
// a private temporary folder, standard error left alone) on first use, and
// shut down when the program ends.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "test_support.h"

namespace tandril::test {

class LogCapture {
  public:
    static LogCapture& instance();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void clear();
    std::vector<log::Record> records() const;
    // The records so far, forgetting them.
    std::vector<log::Record> take();
    // The messages of `level` that start with `prefix`, in order.
    std::vector<std::string> messages(int level, const std::string& prefix = "") const;
    // Whether an entry with exactly this level, context tag and message came.
    bool has(int level, const std::string& context, const std::string& message) const;
    std::size_t count_at(int level) const;

  private:
    LogCapture();
    ~LogCapture();

    TempDir dir_;
    mutable std::mutex mutex_;
    std::vector<log::Record> records_;
};

}  // namespace tandril::test
