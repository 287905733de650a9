#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "core/thread_name.h"

namespace tandril {

void set_current_thread_name(const std::string& name) {
    // Thread names are ASCII ("MONITOR", "TRACKING _ASYNC"); widen byte by byte.
    const std::wstring wide(name.begin(), name.end());
    ::SetThreadDescription(::GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
    PWSTR wide = nullptr;
    if (FAILED(::GetThreadDescription(::GetCurrentThread(), &wide)) || !wide) return {};
    std::string name;
    // The names this program gives are ASCII; anything else becomes '?'.
    for (const wchar_t* c = wide; *c; ++c) name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    ::LocalFree(wide);
    return name;
}

}  // namespace tandril
