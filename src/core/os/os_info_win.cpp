/*
 * Composes the two system descriptions on Windows, which has no uname(), from separate queries for
 * version, processor and computer name. Both texts read the version through the same helper, so
 * they agree on the build. A query that yields nothing leaves zeros, an empty name or "unknown" in
 * the text.
 */
#include "core/os/os_info.h"

#include <windows.h>

#include "core/os/system_function_win.h"

namespace tandril::platform {

namespace {

// GetVersionEx lies to programs without a compatibility manifest;
// RtlGetVersion from ntdll reports the real build.
RTL_OSVERSIONINFOW real_version() {
    RTL_OSVERSIONINFOW info{};
    // RtlGetVersion expects the structure's size to be filled in before the call.
    info.dwOSVersionInfoSize = sizeof info;
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    // If the function isn't found, the zeroed structure goes back and the version reads 0.0.0.
    if (auto fn = win::system_function<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion")) fn(&info);
    return info;
}

std::string machine() {
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    switch (si.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return "ARM64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "x86";
        default:
            return "unknown";
    }
}

std::string host_name() {
    char buf[MAX_COMPUTERNAME_LENGTH + 1] = {0};
    DWORD size = sizeof buf;
    // On success, size has become the length without the closing NUL.
    return GetComputerNameA(buf, &size) ? std::string(buf, size) : std::string();
}

}  // namespace

std::string uname_text() {
    auto v = real_version();
    // Windows 11 still reports major version 10, so its release is "10" too; only the build number
    // tells them apart.
    std::string release = v.dwMajorVersion >= 10 ? "10" : std::to_string(v.dwMajorVersion);
    std::string version = std::to_string(v.dwMajorVersion) + "." +
                          std::to_string(v.dwMinorVersion) + "." + std::to_string(v.dwBuildNumber);
    return "system='Windows', node='" + host_name() + "', release='" + release + "', version='" +
           version + "', machine='" + machine() + "'";
}

std::string platform_text() {
    auto v = real_version();
    // The major version appears twice: 10.0 with build 19045 gives "Windows-10-10.0.19045".
    return "Windows-" + std::to_string(v.dwMajorVersion) + "-" + std::to_string(v.dwMajorVersion) +
           "." + std::to_string(v.dwMinorVersion) + "." + std::to_string(v.dwBuildNumber);
}

}  // namespace tandril::platform
