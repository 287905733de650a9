#include "cloud/http_client/body_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tandril::http {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// An unnamed file in the temporary folder: nothing is left behind even when
// the process dies mid-transfer.
UniqueFd anonymous_temp_file() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return UniqueFd(fd);
#endif
    std::string name = (dir / "tandril-body-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return UniqueFd();
    ::unlink(name.c_str());
    return UniqueFd(fd);
}

}  // namespace

SpooledBody::SpooledBody(std::size_t max_memory) : max_memory_(max_memory) {}

bool SpooledBody::write(std::string_view bytes) {
    if (closed_) return false;
    if (!fd_.valid() && memory_.size() + bytes.size() > max_memory_) {
        fd_ = anonymous_temp_file();
        if (!fd_.valid() || !write_all(fd_.get(), memory_)) return false;
        std::string().swap(memory_);
    }
    if (fd_.valid()) {
        if (!write_all(fd_.get(), bytes)) return false;
    } else {
        memory_.append(bytes);
    }
    size_ += bytes.size();
    return true;
}

void SpooledBody::rewind() {
    read_pos_ = 0;
}

std::string SpooledBody::read(std::size_t max) {
    if (closed_) throw std::logic_error("the response body is closed");
    std::string out;
    if (read_pos_ >= size_ || max == 0) return out;
    const std::size_t want = std::min(max, size_ - read_pos_);
    if (!fd_.valid()) {
        out = memory_.substr(read_pos_, want);
    } else {
        out.resize(want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd_.get(), out.data() + got, want - got,
                                      static_cast<off_t>(read_pos_ + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        if (got < want) {
            throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                    "cannot read the response body");
        }
    }
    read_pos_ += out.size();
    return out;
}

void SpooledBody::close() {
    closed_ = true;
    fd_.reset();
    std::string().swap(memory_);
}

DownloadFile::DownloadFile(std::filesystem::path target, std::string_view suffix)
    : target_(std::move(target)), partial_(target_.string() + std::string(suffix)) {
    const int fd =
        ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + partial_.string());
    }
    fd_ = UniqueFd(fd);
}

DownloadFile::~DownloadFile() {
    try {
        finish();
    } catch (...) {
        // A destructor must not throw; finish() already tried its best.
    }
}

bool DownloadFile::write(std::string_view bytes) {
    return fd_.valid() && write_all(fd_.get(), bytes);
}

void DownloadFile::finish() {
    if (finished_) return;
    finished_ = true;
    fd_.reset();
    std::error_code ec;
    std::filesystem::rename(partial_, target_, ec);
    if (ec) {
        throw std::system_error(ec, "cannot move " + partial_.string() + " to " + target_.string());
    }
}

}  // namespace tandril::http
