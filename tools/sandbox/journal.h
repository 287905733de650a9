#pragma once
// The request journal: one JSON line per request, appended to a file in the
// data folder, so tests can assert on exactly what a client sent.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "http_types.h"

namespace tandril::sandbox {

class BodyStream;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class Journal {
  public:
    // Bodies up to `body_limit` bytes are written out in the line (as text
    // when they are UTF-8, else as Base64); longer ones only by length and
    // SHA-224.
    Journal(std::filesystem::path file, size_t body_limit);
    size_t body_limit() const { return body_limit_; }

    // Appends the line and returns its sequence number (from 1).
    uint64_t record(const Request& request, BodyStream& body, int status, const std::string& fault);
    // The lines with a sequence number above `since`, at most `limit` of them.
    std::string read(uint64_t since, size_t limit) const;
    uint64_t last_seq() const;
    void clear();

  private:
    std::filesystem::path file_;
    size_t body_limit_;
    mutable std::mutex mutex_;
    std::unique_ptr<std::FILE, FileCloser> out_;
    uint64_t seq_ = 0;
};

}  // namespace tandril::sandbox
