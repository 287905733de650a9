// Windows: the configuration folder is %USERPROFILE%\AppData\Local\BroldaTandril
// (or "Application Data" on profiles without AppData\Local), with the
// temporary folder inside it.

#include "core/config/app_folders.h"

#include "core/config/file_names.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#ifndef NOMINMAX
#define NOMINMAX
#endif
// <windows.h> first: the shell headers build on its macros (EXTERN_C).
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace fs = std::filesystem;

namespace tandril::platform {

namespace {

std::wstring environment(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(written < size ? written : 0);
    return value;
}

// The profile folder the shell knows; only reached when neither USERPROFILE
// nor HOME is set (a stripped service environment).
fs::path shell_profile_folder() {
    PWSTR raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &raw);
    std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(raw, &::CoTaskMemFree);
    if (FAILED(result) || !raw) {
        throw std::runtime_error("no home folder: USERPROFILE and HOME are not set");
    }
    return fs::path(raw);
}

}  // namespace

fs::path home_folder() {
    if (auto profile = environment(L"USERPROFILE"); !profile.empty()) return profile;
    if (auto home = environment(L"HOME"); !home.empty()) return home;
    return shell_profile_folder();
}

fs::path config_folder(std::string_view folder_name) {
    const fs::path home = home_folder();
    const fs::path local = home / "AppData" / "Local";
    std::error_code ignored;
    if (fs::is_directory(local, ignored)) return local / folder_name;
    return home / "Application Data" / folder_name;
}

fs::path temp_folder(const fs::path& config_dir) {
    return config_dir / client_const::TEMP_FOLDER;
}

bool make_private_folder(const fs::path& path) {
    // No explicit security descriptor: the folder inherits the ACL of the
    // user's profile, which only the user (and administrators) can use.
    if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    std::error_code ignored;
    if (error == ERROR_ALREADY_EXISTS && fs::is_directory(path, ignored)) return false;
    throw fs::filesystem_error("cannot create folder", path,
                               std::error_code(static_cast<int>(error), std::system_category()));
}

}  // namespace tandril::platform
