/*
 * Asks Windows for the executable's path, with a buffer that grows until it fits.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "core/os/program_folder.h"

namespace tandril {

std::filesystem::path program_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::filesystem::current_path();
        // A cut-off path returns the full buffer size, so only a smaller n is complete; otherwise
        // 260 characters become 520, and so on.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);  // long path: try a larger buffer
    }
}

}  // namespace tandril
