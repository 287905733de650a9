/*
 * Captures the calling thread's return addresses and has the system describe each as text, from
 * which parse_symbol takes the module and the demangled name; if the texts cannot be had, the
 * frames keep their addresses alone.
 */
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "diagnostics/stack_trace.h"

namespace tandril::diagnostics {

namespace {

constexpr int MAX_FRAMES = 64;

// backtrace_symbols gives "module(mangled+0x1f) [0xaddr]" on glibc and
// "index module 0xaddr mangled + 31" on macOS; take the module and the name.
void parse_symbol(const std::string& text, StackFrame& frame) {
    // "app(_Z3foov+0x1f)" gives module app and function _Z3foov, later foo(); "app(+0x1f)" gives
    // no function. Text without a parenthesis goes whole into module.
    const auto open = text.find('(');
    const auto plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open) {
        frame.module = text.substr(0, open);
        frame.function = text.substr(open + 1, plus - open - 1);
    } else {
        frame.module = text;
    }
    if (frame.function.empty()) return;
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(frame.function.c_str(), nullptr, nullptr, &status), std::free);
    // A C name such as main does not demangle and stays as it was.
    if (status == 0 && plain) frame.function = plain.get();
}

}  // namespace

std::vector<StackFrame> current_stack(int skip) {
    void* addresses[MAX_FRAMES];
    const int count = ::backtrace(addresses, MAX_FRAMES);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(addresses, count),
                                                         std::free);
    std::vector<StackFrame> frames;
    // Index 0 is this function; with a skip of 2 the first frame kept is index 3.
    for (int i = 1 + skip; i < count; ++i) {
        StackFrame frame;
        frame.address = reinterpret_cast<std::uintptr_t>(addresses[i]);
        if (symbols) parse_symbol(symbols.get()[i], frame);
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace tandril::diagnostics
