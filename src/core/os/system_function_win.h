#pragma once
// Windows only: a function of a loaded system DLL, looked up at run time
// and typed. For functions newer than the oldest Windows the agent runs on
// (a static import would keep the program from starting there) or missing
// from some SDKs' headers (MinGW-w64's lack SetThreadDescription).

#include <windows.h>

namespace tandril::win {

// nullptr when the DLL is not loaded or does not export `name`.
template <typename Function>
Function system_function(const wchar_t* module, const char* name) {
    const HMODULE handle = ::GetModuleHandleW(module);
    if (!handle) return nullptr;
    // FARPROC is a placeholder type; the generic function pointer in
    // between tells the compiler the cast is meant.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(handle, name)));
}

}  // namespace tandril::win
