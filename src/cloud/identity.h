#pragma once
// How the agent names itself to cloud servers: the product code, the build
// revision, the User-Agent text, the host information sent with device
// tracking, and the customer domain read from a CFS address.
//
// The getters that ask the operating system compute once per process; the
// pure helpers beside them hold the rules, so tests can feed them any input.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/system_facts.h"

namespace tandril::cloud {

// The product code the servers know this agent by.
inline constexpr std::string_view SHORT_APP_NAME = "ZPT";

// The build number without the "M" marks a build from a modified tree adds
// at either end ("66M" → "66").
std::string strip_revision(std::string_view build);
// strip_revision() of this build's number.
const std::string& revision();

// The four-part version, "2.4.8.66".
std::string version_text();

// Windows releases by the first version that carries them, newest first
// within each product line; the first row not newer than the system names it.
struct WindowsRelease {
    std::string_view name;
    platform::WindowsVersion version;
};
inline constexpr std::array<WindowsRelease, 15> WIN_VERSIONS{{
    {"Server 2022", {2, 10, 0, 20348}},
    {"Server 2019", {2, 10, 0, 17763}},
    {"Server 2016", {2, 10, 0, 14393}},
    {"Server 2012 R2", {2, 6, 3, 9200}},
    {"Server 2012", {2, 6, 2, 9200}},
    {"Server 2008 R2 (SP1)", {2, 6, 1, 7601}},
    {"Server 2008 R2", {2, 6, 1, 7600}},
    {"Server 2008 (SP2)", {2, 6, 0, 6002}},
    {"Server 2008", {2, 6, 0, 6001}},
    {"11", {1, 10, 0, 22000}},
    {"10", {1, 10, 0, 10240}},
    {"8.1", {1, 6, 3, 9600}},
    {"8", {1, 6, 2, 9200}},
    {"7 (SP1)", {1, 6, 1, 7601}},
    {"7", {1, 6, 1, 7600}},
}};

// The name of the first WIN_VERSIONS row whose version is not greater than
// `system` (compared member by member, product type first), or
// `release_name` when no row is.
std::string windows_version_name(const platform::WindowsVersion& system,
                                 std::string_view release_name);
// windows_version_name() for the running system and its release name; off
// Windows the version is all zero, so this is the (empty) release name.
// Computed once per process.
std::string get_windows_version();

// "language_REGION" from a locale text such as "de_DE.UTF-8" or
// "sr_RS@latin": the encoding and modifier are dropped. Texts that say
// nothing about the user ("", "C", "POSIX") and texts that are not letters
// once underscores are removed ("de-DE", "es_419") give "en_ZZ", the
// unknown region of English.
std::string normalize_locale(std::string_view locale);

// True when the program runs with 64-bit addresses.
bool is_64bits();

struct UserAgentParts {
    std::string version;       // "2.4.8.66"
    std::string product;       // "Tandril"
    std::string revision;      // "66"
    std::string locale;        // "en_US"
    std::string platform;      // "Windows", "Mac", "Linux"
    std::string distribution;  // "10 10.0.19041 SP0", the Darwin release, ""
    std::string bitness;       // "64bit" / "32bit"
    std::string model;         // always "" for this agent
};
// "Brolda/<version> (<product>; <revision>; <locale>; <platform>;
// <distribution>; <bitness>; <model>)"
std::string format_user_agent(const UserAgentParts& parts);
// The parts of the running agent.
UserAgentParts current_user_agent_parts();
// format_user_agent(current_user_agent_parts()), computed once per process
// (safe to call from any thread); logs "User-Agent: ..." the first time.
const std::string& get_user_agent_string();

struct HostInfo {
    std::string host_name;     // the computer's node name
    std::string product_code;  // SHORT_APP_NAME
    std::string os;            // "Windows 11", "Mac OS X 14.2.1", "Linux 6.1.0-18-amd64"
};
HostInfo get_host_info();

// "ZPT/" + revision().
std::string get_client_revision();

// The network location of `url` as Python's urlparse finds it
// ("https://u@Acme.example:8443/x" → "u@Acme.example:8443"); nullopt when the
// text has none (no "//" after the scheme) or its IPv6 brackets do not pair
// (where urlparse raises).
std::optional<std::string> network_location(std::string_view url);

// The customer's domain in a CFS address: the network location up to its
// first ".", read the way Python's urlparse reads it ("https://acme.example.com/x"
// → "acme"; user information and port stay part of the location, so
// "https://localhost:443" → "localhost:443"). nullopt when the text has no
// network location ("acme.example.com" without "//", "https://") or an
// unbalanced IPv6 bracket.
std::optional<std::string> get_brolda_domain(std::string_view cfs_url);

}  // namespace tandril::cloud
