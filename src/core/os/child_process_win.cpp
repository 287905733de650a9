// <winsock2.h> before <windows.h>, which would otherwise pull in the old
// <winsock.h> and clash with it.
#include <winsock2.h>

#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/os/child_process.h"

namespace tandril {

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "argument is not UTF-8");
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          out.data(), n);
    return out;
}

}  // namespace

std::int64_t spawn_detached(const std::vector<std::string>& argv,
                            std::function<void(int exit_status)> on_exit) {
    if (argv.empty()) throw std::invalid_argument("spawn_detached: no program given");
    // Arguments reach the program as they are only when no command
    // interpreter reads them: a batch file would be run by cmd.exe, which
    // would take "&" or "%VAR%" in a file name as commands.
    if (runs_through_cmd(argv[0]))
        throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(),
                                "cannot start " + argv[0] +
                                    ": a batch file or cmd.exe would read the file name as "
                                    "commands; name a program instead");
    // CreateProcessW may write into the command line, so it gets its own
    // buffer. The quoted first word also keeps "C:\Program Files\..." from
    // being tried as "C:\Program".
    std::wstring command = widen(windows_command_line(argv));
    std::vector<wchar_t> buffer(command.begin(), command.end());
    buffer.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // bInheritHandles FALSE: no handle of the agent reaches the program.
    // No signal mask exists to clear here.
    const BOOL ok = ::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE,
                                     CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr,
                                     nullptr, &startup, &info);
    if (!ok)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot start " + argv[0]);
    // Closing the handles is all Windows needs to let the process go.
    ::CloseHandle(info.hThread);
    const auto pid = static_cast<std::int64_t>(info.dwProcessId);
    if (!on_exit) {
        ::CloseHandle(info.hProcess);
        return pid;
    }
    // The waiter holds only the process handle and may outlive the agent's
    // objects; the process's exit ends it.
    std::thread([process = info.hProcess, on_exit = std::move(on_exit)] {
        ::WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        const BOOL known = ::GetExitCodeProcess(process, &code);
        ::CloseHandle(process);
        on_exit(known ? static_cast<int>(code) : -1);
    }).detach();
    return pid;
}

void keep_from_children(std::uintptr_t descriptor) {
    // Sockets are handles; C runtime descriptors of the agent are opened
    // with _O_NOINHERIT and never come here.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(descriptor), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace tandril
