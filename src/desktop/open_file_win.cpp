#include <windows.h>

#include <shellapi.h>

#include <system_error>

#include "desktop/open_file.h"

namespace tandril::desktop {

void open_file(const std::filesystem::path& path) {
    // The "open" verb of the application registered for the file's type;
    // the path is one parameter, never parsed by a command interpreter.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", path.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot open " + path.string());
}

}  // namespace tandril::desktop
