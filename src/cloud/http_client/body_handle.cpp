/*
 * Stores response bytes as they arrive, in one of two ways. SpooledBody starts in memory, moves to
 * a temporary file once its limit would be passed, and is read back through its own position.
 * DownloadFile writes to a partial file, digests what it wrote, and renames it in finish(), which
 * the destructor calls if nobody did.
 */
#include "cloud/http_client/body_handle.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "cloud/http_client/spool_file.h"
#include "core/log/append_file.h"

namespace tandril::http {

SpooledBody::SpooledBody(std::size_t max_memory) : max_memory_(max_memory) {}

bool SpooledBody::write(std::string_view bytes) {
    if (closed_) return false;
    // The limit itself still fits: with a limit of 10 and 8 bytes held, 2 more stay in memory,
    // while 3 more move everything to the file.
    if (!fd_.valid() && memory_.size() + bytes.size() > max_memory_) {
        fd_ = anonymous_temp_file();
        if (!fd_.valid() || !append_file::write_all(fd_.get(), memory_)) return false;
        // Swapping with an empty string gives the buffer back; clear() could keep its capacity.
        std::string().swap(memory_);
    }
    if (fd_.valid()) {
        if (!append_file::write_all(fd_.get(), bytes)) return false;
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
        const std::size_t got = read_at(fd_.get(), out.data(), want, read_pos_);
        out.resize(got);
        if (got < want) {
            // Thrown before read_pos_ moves, so a short read leaves the position where it was.
            throw std::system_error(std::make_error_code(std::errc::io_error),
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
    fd_ = create_partial_file(partial_);
}

DownloadFile::~DownloadFile() {
    try {
        finish();
    } catch (...) {
        // A destructor must not throw; finish() already tried its best.
    }
}

bool DownloadFile::write(std::string_view bytes) {
    if (!fd_.valid() || !append_file::write_all(fd_.get(), bytes)) return false;
    // Digested only after the write succeeded, so a refused chunk never enters the checksum.
    checksum_.update(bytes);
    return true;
}

void DownloadFile::finish() {
    if (finished_) return;
    // Set before the rename, so a failed rename is reported once and the destructor does not try
    // again.
    finished_ = true;
    fd_.reset();
    std::error_code ec;
    std::filesystem::rename(partial_, target_, ec);
    if (ec) {
        throw std::system_error(ec, "cannot move " + partial_.string() + " to " + target_.string());
    }
}

}  // namespace tandril::http
