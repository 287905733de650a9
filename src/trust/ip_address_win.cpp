// winsock2.h must come first; ip2string.h needs the address types it brings.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <ip2string.h>
#pragma comment(lib, "ntdll.lib")

#include "trust/hosts_file.h"

namespace tandril::trust {

bool is_ipv4_address(const std::string& word) {
    // Non-strict mode takes the same shorthand forms as inet_aton.
    const char* end = nullptr;
    in_addr addr{};
    return RtlIpv4StringToAddressA(word.c_str(), FALSE, &end, &addr) == 0 && end && *end == '\0';
}

bool is_ipv6_address(const std::string& word) {
    const char* end = nullptr;
    in6_addr addr{};
    return RtlIpv6StringToAddressA(word.c_str(), &end, &addr) == 0 && end && *end == '\0';
}

}  // namespace tandril::trust
