#include "core/os/system_facts.h"

#include <windows.h>

#include "core/os/system_function_win.h"

#include <iterator>
#include <string>

namespace tandril::platform {

namespace {

// GetVersionEx lies to programs without a compatibility manifest;
// RtlGetVersion from ntdll reports the real version, and its extended form
// carries the product type and service pack too. All zero when it fails.
OSVERSIONINFOEXW real_version() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const auto fn = win::system_function<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    if (!fn || fn(&info) != 0) return OSVERSIONINFOEXW{};
    return info;
}

std::string to_utf8(const wchar_t* text, int length) {
    if (length <= 0) return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "";
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

std::string os_family_name() {
    return "Windows";
}

std::string os_release() {
    const OSVERSIONINFOEXW info = real_version();
    if (info.dwMajorVersion == 0) return "";
    if (info.dwMajorVersion == 10 && info.dwBuildNumber >= 22000) return "11";
    if (info.dwMajorVersion == 6) {
        static const char* names[] = {"Vista", "7", "8", "8.1"};
        if (info.dwMinorVersion <= 3) return names[info.dwMinorVersion];
    }
    return std::to_string(info.dwMajorVersion);
}

WindowsVersion windows_version() {
    const OSVERSIONINFOEXW info = real_version();
    return {static_cast<int>(info.wProductType), static_cast<int>(info.dwMajorVersion),
            static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber)};
}

std::string windows_release() {
    return os_release();
}

std::string node_name() {
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
    return to_utf8(name, static_cast<int>(size));
}

// Windows names locales with hyphens ("en-US"); the identity uses the POSIX
// form with underscores, like the locale variables on the other systems.
std::string user_locale() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    if (length <= 1) return "";
    std::string text = to_utf8(name, length - 1);  // without the terminating zero
    for (char& c : text) {
        if (c == '-') c = '_';
    }
    return text;
}

std::string user_agent_platform() {
    return "Windows";
}

std::string user_agent_distribution() {
    const OSVERSIONINFOEXW info = real_version();
    const std::string version = std::to_string(info.dwMajorVersion) + "." +
                                std::to_string(info.dwMinorVersion) + "." +
                                std::to_string(info.dwBuildNumber);
    return os_release() + " " + version + " SP" + std::to_string(info.wServicePackMajor);
}

std::string os_text(std::string_view windows_version_name) {
    return "Windows " + std::string(windows_version_name);
}

}  // namespace tandril::platform
