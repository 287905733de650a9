#pragma once
// What the fuzz targets share: reading the fuzzer's bytes as a few choices
// and text fields, and a failed expectation that stops the run as a crash.
//
// A target's input is written so that a seed can be edited by hand: an
// optional first byte of choices (read with take_byte()), then text fields
// separated by line feeds (take_line()), the last field taking the rest.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tandril::fuzz {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    // The first byte as a set of choices; 0 when the input is empty.
    std::uint8_t take_byte() {
        if (rest_.empty()) return 0;
        const auto byte = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return byte;
    }
    // The text up to the next line feed (which is dropped), or the rest.
    std::string take_line() {
        const std::size_t end = rest_.find('\n');
        std::string line(rest_.substr(0, end));
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return line;
    }
    std::string take_rest() {
        std::string text(rest_);
        rest_ = {};
        return text;
    }
    bool empty() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

// A promise of the code under test that the input broke: reported and
// aborted, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz expectation broken: %s\n", what);
    std::abort();
}

inline void expect(bool holds, const char* what) {
    if (!holds) broken(what);
}

}  // namespace tandril::fuzz
