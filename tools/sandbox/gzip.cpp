/*
 * Builds a gzip member by feeding a prefix and then a repeated fill through zlib piece by piece,
 * so that only one piece of input and the compressed output are in memory.
 */
#include "gzip.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace tandril::sandbox {

namespace {

constexpr size_t kPiece = 256 * 1024;

class Deflater {
  public:
    Deflater() {
        // 15 + 16: a gzip header and trailer around the deflate stream.
        if (deflateInit2(&z_, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void feed(const std::string& bytes, int flush) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z_.avail_in = static_cast<uInt>(bytes.size());
        char buffer[16384];
        int rc = Z_OK;
        // A full output buffer means zlib may hold more, so the loop goes on; when finishing, it
        // runs until the trailer is out.
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = sizeof buffer;
            rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
            out_.append(buffer, sizeof buffer - z_.avail_out);
        } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    std::string take() { return std::move(out_); }

  private:
    z_stream z_{};
    std::string out_;
};

}  // namespace

std::string gzip_filled(const std::string& prefix, const std::string& fill, uint64_t fill_bytes) {
    Deflater deflater;
    deflater.feed(prefix, Z_NO_FLUSH);
    // Holds whole copies of the fill, so the pattern continues unbroken from piece to piece: "abc"
    // gives 262146 bytes, not 262144. Only the last piece may be cut short.
    std::string piece;
    while (piece.size() < kPiece) piece += fill;
    uint64_t left = fill_bytes;
    while (left > 0) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        deflater.feed(n == piece.size() ? piece : piece.substr(0, n), Z_NO_FLUSH);
        left -= n;
    }
    deflater.feed(std::string(), Z_FINISH);
    return deflater.take();
}

}  // namespace tandril::sandbox
