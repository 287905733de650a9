#pragma once
// std::istream and std::ostream over a file that no program the agent
// starts inherits. std::ifstream, std::ofstream and fopen() (without
// glibc's "e" mode, which Windows lacks) open files inheritable: an editor
// started while an upload reads the edited file would hold it open for as
// long as it runs. The agent opens files through these, or through
// UniqueFd with the close-on-exec flag, never through the standard streams.

#include <array>
#include <filesystem>
#include <istream>
#include <ostream>
#include <streambuf>

#include "core/files/unique_fd.h"

namespace tandril {

class FileStreamBuf final : public std::streambuf {
  public:
    explicit FileStreamBuf(UniqueFd fd) : fd_(std::move(fd)) {}
    ~FileStreamBuf() override { sync(); }
    FileStreamBuf(const FileStreamBuf&) = delete;
    FileStreamBuf& operator=(const FileStreamBuf&) = delete;

    bool is_open() const { return fd_.valid(); }
    // Writes what is buffered and closes; false when either failed.
    bool close();

  protected:
    int_type underflow() override;
    int_type overflow(int_type ch) override;
    int sync() override;
    // Uploads measure their body and rewind it (libcurl's seek callback).
    pos_type seekoff(off_type offset, std::ios_base::seekdir from,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

  private:
    UniqueFd fd_;
    std::array<char, 64 * 1024> buffer_{};
};

// Reads a file in binary; a file that can't be opened leaves the stream
// failed with errno set by the system.
class InputFileStream final : public std::istream {
  public:
    explicit InputFileStream(const std::filesystem::path& path);
    bool is_open() const { return buf_.is_open(); }

  private:
    FileStreamBuf buf_;
};

// Creates or truncates a file (mode 0666 less the umask, as std::ofstream
// does) and writes it in binary.
class OutputFileStream final : public std::ostream {
  public:
    explicit OutputFileStream(const std::filesystem::path& path);
    bool is_open() const { return buf_.is_open(); }
    // Flushes and closes; sets badbit when a write or the close failed.
    void close();

  private:
    FileStreamBuf buf_;
};

namespace file_stream_io {
// Per system, never inherited by child processes; -1 with errno on failure.
// A folder is refused for reading (EISDIR), as its reads would fail.
int open_for_reading(const std::filesystem::path& path);
int open_for_writing(const std::filesystem::path& path);
// Bytes read, 0 at the end, -1 on an error.
long read_some(int fd, char* buffer, std::size_t size);
enum class SeekFrom { Begin, Current, End };
// The new offset from the start, -1 on an error.
long long seek(int fd, long long offset, SeekFrom from);
}  // namespace file_stream_io

}  // namespace tandril
