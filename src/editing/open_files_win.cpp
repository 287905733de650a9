#include "editing/open_files.h"

#include <windows.h>

#include <system_error>

#include "core/log/log.h"
#include "core/log/log_tag.h"

namespace tandril::platform {

namespace {

// Opening with share mode 0 fails with ERROR_SHARING_VIOLATION while any
// other handle is open; it also fails for read-only files and folders, which
// count as open too (an application's lock folder, a protected copy).
bool opens_exclusively(const std::filesystem::path& entry) {
    std::wstring name = entry.native();
    if (name.rfind(L"\\\\?\\", 0) != 0) name = L"\\\\?\\" + name;
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

}  // namespace

bool open_files_by_scan() {
    return false;
}

void scan_processes(const std::function<void(long pid, const std::string& path, Use use)>&) {}

// Windows answers by the folder probe alone (below): no process is looked at.
std::optional<std::uint64_t> process_start(long) {
    return std::nullopt;
}

bool holders_outlive_their_hold() {
    return false;
}

// Not a scan rule here: the folder probe below already tries every entry.
bool folder_entry_counts_as_open() {
    return false;
}

// Lock files are not looked for by name: an application's own lock file
// held beside the document already fails the folder probe.
std::string editor_lock_path(const std::filesystem::path&) {
    return {};
}

std::optional<ProcessId> editor_lock_owner(const std::string&) {
    return std::nullopt;
}

bool folder_holds_open_entry(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        log::warn("_if_file_locked -> False. Cache dir for {0} not found: {1}",
                  client_const::CTX_UTIL, file.string(), ec.message());
        return false;
    }
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (!opens_exclusively(it->path())) return true;
    return false;
}

}  // namespace tandril::platform
