#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "core/os/system_function_win.h"
#include "core/os/thread_name.h"

namespace tandril {

// Thread descriptions came with Windows 10 1607: looked up at run time, so
// older systems run the agent with unnamed threads.
namespace {
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
}  // namespace

void set_current_thread_name(const std::string& name) {
    static const auto set_description =
        win::system_function<SetThreadDescriptionFn>(L"kernel32.dll", "SetThreadDescription");
    if (!set_description) return;
    // Thread names are ASCII ("MONITOR", "TRACKING _ASYNC"); widen byte by byte.
    const std::wstring wide(name.begin(), name.end());
    set_description(::GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
    static const auto get_description =
        win::system_function<GetThreadDescriptionFn>(L"kernel32.dll", "GetThreadDescription");
    PWSTR wide = nullptr;
    if (!get_description || FAILED(get_description(::GetCurrentThread(), &wide)) || !wide)
        return {};
    std::string name;
    // The names this program gives are ASCII; anything else becomes '?'.
    for (const wchar_t* c = wide; *c; ++c) name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    ::LocalFree(wide);
    return name;
}

}  // namespace tandril
