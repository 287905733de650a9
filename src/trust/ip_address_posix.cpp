/*
 * Checks address words with the C library's own parsers; inet_aton takes short forms, so "127.1"
 * counts as IPv4.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include "trust/hosts_file.h"

namespace tandril::trust {

bool is_ipv4_address(const std::string& word) {
    in_addr addr{};
    return inet_aton(word.c_str(), &addr) != 0;
}

bool is_ipv6_address(const std::string& word) {
    in6_addr addr{};
    return inet_pton(AF_INET6, word.c_str(), &addr) == 1;
}

}  // namespace tandril::trust
