/*
 * Seekable standard streams over a file descriptor. One array serves as read buffer and write
 * buffer: underflow() fills it, overflow() and sync() empty it through append_file::write_all, and
 * seekoff() flushes or discards it before the position moves. Failures reach users as stream
 * state: failbit for an open, badbit for a read or a close.
 */
#include "core/files/file_stream.h"

#include "core/log/append_file.h"

#include <ios>

namespace tandril {

FileStreamBuf::int_type FileStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!fd_.valid()) return traits_type::eof();
    const long n = file_stream_io::read_some(fd_.get(), buffer_.data(), buffer_.size());
    // The stream turns this into badbit: a failed read is not an end.
    if (n < 0) throw std::ios_base::failure("read failed");
    if (n == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
}

FileStreamBuf::int_type FileStreamBuf::overflow(int_type ch) {
    // Pending bytes are flushed first, which also makes room for `ch`.
    if (!fd_.valid() || sync() != 0) return traits_type::eof();
    if (pbase() == nullptr) setp(buffer_.data(), buffer_.data() + buffer_.size());
    // Called with eof, this is just a flush request; not_eof() turns it into a value that means
    // success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

int FileStreamBuf::sync() {
    if (pbase() == nullptr || pptr() == pbase()) return 0;
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const bool written = fd_.valid() && append_file::write_all(fd_.get(), pending);
    // The write area starts afresh even after a failed write, so those bytes are not tried again;
    // -1 reports the loss.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written ? 0 : -1;
}

FileStreamBuf::pos_type FileStreamBuf::seekoff(off_type offset, std::ios_base::seekdir from,
                                               std::ios_base::openmode) {
    const pos_type failed(off_type(-1));
    // Pending writes belong at the old position, so they must go out before the descriptor moves.
    if (!fd_.valid() || sync() != 0) return failed;
    using file_stream_io::SeekFrom;
    SeekFrom whence = SeekFrom::Begin;
    if (from == std::ios_base::cur) {
        whence = SeekFrom::Current;
        // The descriptor is ahead of the reader by what is buffered.
        if (gptr() != nullptr) offset -= static_cast<off_type>(egptr() - gptr());
    } else if (from == std::ios_base::end) {
        whence = SeekFrom::End;
    }
    const long long at = file_stream_io::seek(fd_.get(), offset, whence);
    if (at < 0) return failed;
    // An empty read area forces the next read to refill from the new position instead of returning
    // old bytes.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    return pos_type(off_type(at));
}

FileStreamBuf::pos_type FileStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

bool FileStreamBuf::close() {
    const bool flushed = sync() == 0;
    // The descriptor is closed whether or not the flush worked; success needs both.
    return fd_.reset() == 0 && flushed;
}

InputFileStream::InputFileStream(const std::filesystem::path& path)
    : std::istream(nullptr), buf_(UniqueFd(file_stream_io::open_for_reading(path))) {
    // buf_ does not exist yet when the base is built, so it is attached here. rdbuf() clears the
    // state, including the badbit from the null buffer, so failbit has to follow it.
    rdbuf(&buf_);
    if (!buf_.is_open()) setstate(std::ios::failbit);
}

OutputFileStream::OutputFileStream(const std::filesystem::path& path)
    : std::ostream(nullptr), buf_(UniqueFd(file_stream_io::open_for_writing(path))) {
    rdbuf(&buf_);
    if (!buf_.is_open()) setstate(std::ios::failbit);
}

void OutputFileStream::close() {
    // An explicit close lets the writer see a failed last flush in the stream state.
    if (!buf_.close()) setstate(std::ios::badbit);
}

}  // namespace tandril
