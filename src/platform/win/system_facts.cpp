/*
 * Reports a fixed family name and works out the release from the version numbers ntdll returns.
 */
#include "platform/system_facts.h"

#include <windows.h>

namespace tandril::platform {

std::string os_family_name() {
    return "Windows";
}

// GetVersionEx lies to programs without a manifest; RtlGetVersion does not.
std::string os_release() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return "";
    const auto fn = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"));
    if (!fn) return "";
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (fn(&info) != 0) return "";
    // Windows 11 still has major version 10, so the build decides: 22631 gives "11", while 19045
    // falls through to "10".
    if (info.dwMajorVersion == 10 && info.dwBuildNumber >= 22000) return "11";
    if (info.dwMajorVersion == 6) {
        // Indexed by the minor version: 6.1 is "7" and 6.3 is "8.1".
        static const char* names[] = {"Vista", "7", "8", "8.1"};
        if (info.dwMinorVersion <= 3) return names[info.dwMinorVersion];
    }
    return std::to_string(info.dwMajorVersion);
}

}  // namespace tandril::platform
