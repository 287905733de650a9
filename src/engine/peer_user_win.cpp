// Windows keeps the owning process of every TCP connection in its TCP
// table: the row whose local end is our peer and whose remote end is us
// names the process, and that process's token names its user, compared by
// SID with the user of this process.

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/peer_user.h"

namespace tandril {

namespace {

// Closes the handles that OpenProcess and OpenProcessToken hand out. INVALID_HANDLE_VALUE is
// skipped too: it is also the value of the pseudo handle from GetCurrentProcess, which needs no
// closing.
struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The rows of one of the owner-pid TCP tables, grown until they fit.
std::optional<std::vector<BYTE>> tcp_table(ULONG family) {
    std::vector<BYTE> table;
    DWORD size = 0;
    // The first call passes no buffer and fails with the size needed; the next one fills it.
    // Connections opened in between can make the table outgrow that size, so the call repeats with
    // the new one, eight attempts in all before it gives up.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD rc = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                               family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (rc == NO_ERROR) return table;
        if (rc != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        table.resize(size);
    }
    return std::nullopt;
}

std::optional<DWORD> owner_pid_v4(const sockaddr_in& peer, const sockaddr_in& local) {
    auto table = tcp_table(AF_INET);
    if (!table) return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
    // The buffer can be larger than the rows in it, so the count comes from the table's header and
    // not from the vector's size.
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& r = rows->table[i];
        // Ports sit in the low 16 bits, in network byte order.
        if (r.dwLocalAddr == peer.sin_addr.s_addr &&
            static_cast<u_short>(r.dwLocalPort) == peer.sin_port &&
            r.dwRemoteAddr == local.sin_addr.s_addr &&
            static_cast<u_short>(r.dwRemotePort) == local.sin_port)
            return r.dwOwningPid;
    }
    return std::nullopt;
}

// The same match as for IPv4, with the peer as the row's local end; the addresses are 16-byte
// arrays here, hence memcmp.
std::optional<DWORD> owner_pid_v6(const sockaddr_in6& peer, const sockaddr_in6& local) {
    auto table = tcp_table(AF_INET6);
    if (!table) return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& r = rows->table[i];
        if (std::memcmp(r.ucLocalAddr, &peer.sin6_addr, 16) == 0 &&
            static_cast<u_short>(r.dwLocalPort) == peer.sin6_port &&
            std::memcmp(r.ucRemoteAddr, &local.sin6_addr, 16) == 0 &&
            static_cast<u_short>(r.dwRemotePort) == local.sin6_port)
            return r.dwOwningPid;
    }
    return std::nullopt;
}

// The user SID of a process token, as bytes.
std::optional<std::vector<BYTE>> token_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    UniqueHandle token(raw);
    // Asked first without a buffer, which fails but reports the size, since a SID varies in
    // length. A size still at zero means the token could not be queried.
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return std::nullopt;
    return buffer;
}

// The SID lies in the same buffer as the TOKEN_USER that points to it: the result is valid only
// while that buffer lives, and is not freed on its own.
PSID sid_of(std::vector<BYTE>& token_user_buffer) {
    return reinterpret_cast<TOKEN_USER*>(token_user_buffer.data())->User.Sid;
}

std::string sid_text(PSID sid) {
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(sid, &text)) return "an unreadable SID";
    // Copied before LocalFree releases the system's string.
    std::string out = text;
    ::LocalFree(text);
    return out;
}

}  // namespace

PeerUser peer_user(std::uintptr_t socket) {
    const auto s = static_cast<SOCKET>(socket);
    sockaddr_storage peer{}, local{};
    int peer_size = sizeof peer, local_size = sizeof local;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_size) != 0)
        return {false, "unknown (no addresses)"};
    std::optional<DWORD> pid;
    if (peer.ss_family == AF_INET && local.ss_family == AF_INET)
        pid = owner_pid_v4(reinterpret_cast<const sockaddr_in&>(peer),
                           reinterpret_cast<const sockaddr_in&>(local));
    else if (peer.ss_family == AF_INET6 && local.ss_family == AF_INET6)
        pid = owner_pid_v6(reinterpret_cast<const sockaddr_in6&>(peer),
                           reinterpret_cast<const sockaddr_in6&>(local));
    // Also reached when the two ends differ in family or the table could not be read; without an
    // owner the peer is refused.
    if (!pid) return {false, "unknown (no such connection in the TCP table)"};

    auto ours = token_user(::GetCurrentProcess());
    if (!ours) return {false, "unknown (cannot read this process's user)"};
    // A client inside this process needs no handle and no comparison.
    if (*pid == ::GetCurrentProcessId()) return {true, sid_text(sid_of(*ours))};
    // Another user's process is commonly not even readable: refused too.
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
    if (!process) return {false, "pid " + std::to_string(*pid) + " (owner not readable)"};
    auto theirs = token_user(process.get());
    if (!theirs) return {false, "pid " + std::to_string(*pid) + " (owner not readable)"};
    // The accounts decide, not the processes: another program of the same user passes. The text
    // only names the owner.
    return {::EqualSid(sid_of(*ours), sid_of(*theirs)) != FALSE,
            sid_text(sid_of(*theirs)) + " (pid " + std::to_string(*pid) + ")"};
}

}  // namespace tandril
