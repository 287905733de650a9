#pragma once
// The calling thread's stack, for reports of log lines that carry no
// exception of their own: where the error was logged is the next best
// thing to where it happened.

#include <cstdint>
#include <string>
#include <vector>

namespace tandril::diagnostics {

struct StackFrame {
    std::uintptr_t address = 0;
    std::string function;  // symbol name when the system can tell, else ""
    std::string module;    // the binary the address belongs to, when known
};

// Innermost frame first, without this function and the `skip` frames above it.
// Per system (stack_trace_posix.cpp, stack_trace_win.cpp).
std::vector<StackFrame> current_stack(int skip = 0);

}  // namespace tandril::diagnostics
