#pragma once
// Where a response body goes while libcurl receives it.
//
// SpooledBody keeps up to a limit in memory and moves to an anonymous
// temporary file beyond it, so a large answer never sits in memory.
// DownloadFile writes straight into "<target>.downloading" and, when
// finished, renames it to the target whatever the transfer's outcome, so a
// failed or refused download leaves a file the caller can see and remove.
// It also digests the bytes it writes, so the caller learns the file's
// checksum without reading a large download back.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/checksum.h"
#include "core/files/unique_fd.h"

namespace tandril::http {

class SpooledBody {
  public:
    explicit SpooledBody(std::size_t max_memory);
    // False when the temporary file cannot be created or written.
    bool write(std::string_view bytes);
    // Reads from the start again.
    void rewind();
    // Up to `max` bytes from the read position; empty at the end.
    std::string read(std::size_t max);
    void close();
    bool closed() const { return closed_; }
    bool on_disk() const { return fd_.valid(); }
    std::size_t size() const { return size_; }

  private:
    std::size_t max_memory_;
    std::string memory_;
    UniqueFd fd_;
    std::size_t size_ = 0;
    std::size_t read_pos_ = 0;
    bool closed_ = false;
};

class DownloadFile {
  public:
    // Opens "<target><suffix>" for writing (created 0600, truncated).
    // Throws std::system_error when it cannot be opened.
    DownloadFile(std::filesystem::path target, std::string_view suffix);
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    bool write(std::string_view bytes);
    // Closes the file and renames it to the target. Idempotent.
    void finish();
    const std::filesystem::path& partial_path() const { return partial_; }
    // get_checksum's value for the bytes written so far; ends the digest.
    const std::string& checksum() { return checksum_.hex(); }

  private:
    std::filesystem::path target_;
    std::filesystem::path partial_;
    UniqueFd fd_;
    RunningChecksum checksum_;
    bool finished_ = false;
};

}  // namespace tandril::http
