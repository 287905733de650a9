/*
 * Standard streams over a file descriptor, buffered in one array. Reads refill the array through
 * underflow(), writes collect in it until overflow() or sync() passes them to
 * append_file::write_all. The stream classes own the buffer object and turn a failed open or close
 * into stream state bits.
 */
#include "core/file_stream.h"

#include "core/append_file.h"

namespace tandril {

FileStreamBuf::int_type FileStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!fd_.valid()) return traits_type::eof();
    const long n = file_stream_io::read_some(fd_.get(), buffer_.data(), buffer_.size());
    if (n <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
}

FileStreamBuf::int_type FileStreamBuf::overflow(int_type ch) {
    if (!fd_.valid() || sync() != 0) return traits_type::eof();
    // The write area is set up on the first write; until then pbase() is null and sync() has
    // nothing to do.
    if (pbase() == nullptr) setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

int FileStreamBuf::sync() {
    if (pbase() == nullptr || pptr() == pbase()) return 0;
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const bool written = fd_.valid() && append_file::write_all(fd_.get(), pending);
    // The area is emptied even after a failed write; the caller learns of it from the -1.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written ? 0 : -1;
}

bool FileStreamBuf::close() {
    const bool flushed = sync() == 0;
    // reset() stands first so that the descriptor is closed even when the flush failed.
    return fd_.reset() == 0 && flushed;
}

InputFileStream::InputFileStream(const std::filesystem::path& path)
    : std::istream(nullptr), buf_(UniqueFd(file_stream_io::open_for_reading(path))) {
    // The base is built before buf_, hence the null above; rdbuf() also clears the state, so
    // failbit must be set after it.
    rdbuf(&buf_);
    if (!buf_.is_open()) setstate(std::ios::failbit);
}

OutputFileStream::OutputFileStream(const std::filesystem::path& path)
    : std::ostream(nullptr), buf_(UniqueFd(file_stream_io::open_for_writing(path))) {
    rdbuf(&buf_);
    if (!buf_.is_open()) setstate(std::ios::failbit);
}

void OutputFileStream::close() {
    if (!buf_.close()) setstate(std::ios::badbit);
}

}  // namespace tandril
