/*
 * Compiles a pattern once in the constructor and runs it as an unanchored search. Construction
 * either leaves compiled code behind or throws, so search uses the code without checking it. The
 * PCRE2 types stay in this file behind Code, and smart pointers with the matching free functions
 * release each PCRE2 object, also when an exception leaves the constructor.
 */
#include "editing/pcre_pattern.h"

// Must come before the include: it maps the generic pcre2_ names to the 8-bit library, which takes
// UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include "editing/unicode_text.h"

namespace tandril {

namespace {
struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
}  // namespace

struct PcrePattern::Code {
    std::unique_ptr<pcre2_code, CodeFree> code;
};

PcrePattern::PcrePattern(std::string_view pattern, bool ignore_case)
    : code_(std::make_unique<Code>()) {
    std::unique_ptr<pcre2_compile_context, CompileContextFree> context(
        pcre2_compile_context_create(nullptr));
    if (!context) throw std::bad_alloc();
    // Python's "." and "$" know only the line feed, whatever PCRE2 was built with.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (ignore_case) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The length is passed, so the pattern needs no terminating NUL; on failure the offset counts
    // bytes.
    code_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                    options, &error, &offset, context.get()));
    if (!code_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument("pattern error at " + std::to_string(offset) + ": " +
                                    reinterpret_cast<const char*>(message));
    }
    // JIT speeds up pcre2_match, which still checks the subject's UTF-8.
    pcre2_jit_compile(code_->code.get(), PCRE2_JIT_COMPLETE);
}

// Defaulted here because the unique_ptr needs the complete Code type to delete it. A moved-from
// pattern holds no code and must not be searched.
PcrePattern::~PcrePattern() = default;
PcrePattern::PcrePattern(PcrePattern&&) noexcept = default;
PcrePattern& PcrePattern::operator=(PcrePattern&&) noexcept = default;

bool PcrePattern::search(std::string_view subject) const {
    // Invalid UTF-8 would make pcre2_match return a negative error, which reads as no match below.
    const std::string text = to_valid_utf8(subject);
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(code_->code.get(), nullptr));
    if (!data) throw std::bad_alloc();
    const int rc = pcre2_match(code_->code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                               text.size(), 0, 0, data.get(), nullptr);
    return rc >= 0;
}

}  // namespace tandril
