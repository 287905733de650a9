#pragma once
// A compiled PCRE2 pattern with the semantics of Python's `re` on text:
// UTF-8, Unicode classes for \w, \d, \s and \b, and `$` also matching before
// one final line feed. Owns the compiled code; the match data is per call so
// one pattern may be shared between threads.

#include <memory>
#include <string>
#include <string_view>

namespace tandril {

class PcrePattern {
  public:
    // Throws std::invalid_argument with PCRE2's message when `pattern` does
    // not compile.
    explicit PcrePattern(std::string_view pattern, bool ignore_case = false);
    ~PcrePattern();
    PcrePattern(PcrePattern&&) noexcept;
    PcrePattern& operator=(PcrePattern&&) noexcept;

    // Python's re.search: a match anywhere in `subject`. Bytes that are not
    // valid UTF-8 (a file name from a non-UTF-8 file system) are matched as
    // U+FFFD, which no class but "." matches, instead of failing the search.
    bool search(std::string_view subject) const;

  private:
    struct Code;
    std::unique_ptr<Code> code_;
};

}  // namespace tandril
