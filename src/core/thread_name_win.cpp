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

}  // namespace tandril
