// The ntdll address parsers, which take the same forms as inet_aton and
// inet_pton. Looked up at run time with their documented signatures: their
// header (ip2string.h) is missing from some SDKs, MinGW-w64's among them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "core/os/system_function_win.h"
#include "trust/hosts_file.h"

namespace tandril::trust {

namespace {
using Ipv4Parser = LONG(NTAPI*)(PCSTR text, BOOLEAN strict, PCSTR* end, in_addr* address);
using Ipv6Parser = LONG(NTAPI*)(PCSTR text, PCSTR* end, in6_addr* address);
}  // namespace

bool is_ipv4_address(const std::string& word) {
    static const auto parse =
        win::system_function<Ipv4Parser>(L"ntdll.dll", "RtlIpv4StringToAddressA");
    // Non-strict mode takes the same shorthand forms as inet_aton.
    const char* end = nullptr;
    in_addr addr{};
    return parse && parse(word.c_str(), FALSE, &end, &addr) == 0 && end && *end == '\0';
}

bool is_ipv6_address(const std::string& word) {
    static const auto parse =
        win::system_function<Ipv6Parser>(L"ntdll.dll", "RtlIpv6StringToAddressA");
    const char* end = nullptr;
    in6_addr addr{};
    return parse && parse(word.c_str(), &end, &addr) == 0 && end && *end == '\0';
}

}  // namespace tandril::trust
