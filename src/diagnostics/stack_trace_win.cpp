#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "diagnostics/stack_trace.h"

namespace tandril::diagnostics {

namespace {
constexpr ULONG MAX_FRAMES = 62;  // CaptureStackBackTrace's limit on older systems
}

// Addresses and modules only: symbol names would need the debug help
// library and the program's symbol files, which an installation lacks; the
// service resolves addresses against uploaded symbols instead.
std::vector<StackFrame> current_stack(int skip) {
    void* addresses[MAX_FRAMES];
    const USHORT count =
        ::CaptureStackBackTrace(static_cast<DWORD>(1 + skip), MAX_FRAMES, addresses, nullptr);
    std::vector<StackFrame> frames;
    for (USHORT i = 0; i < count; ++i) {
        StackFrame frame;
        frame.address = reinterpret_cast<std::uintptr_t>(addresses[i]);
        HMODULE module = nullptr;
        if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCSTR>(addresses[i]), &module)) {
            char name[MAX_PATH] = {};
            if (::GetModuleFileNameA(module, name, MAX_PATH) > 0) frame.module = name;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace tandril::diagnostics
