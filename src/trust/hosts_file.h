#pragma once
// The hosts file as a list of entries in file order, and its written form.
//
// Only the lines the agent understands are normalised (address lines get one
// tab after the address and single blanks between names, blank lines become
// empty); comments and lines of no known kind come back exactly as read, so a
// rewrite never loses what an administrator put there.

#include <string>
#include <string_view>
#include <vector>

namespace tandril::trust {

enum class HostsLineKind { blank, comment, ipv4, ipv6, other };

struct HostsEntry {
    HostsLineKind kind = HostsLineKind::blank;
    std::string text;                // comment and other: the line without its line end
    std::string address;             // ipv4 and ipv6
    std::vector<std::string> names;  // ipv4 and ipv6: every word after the address

    static HostsEntry ipv4(std::string address, std::vector<std::string> names);
    bool is_address() const { return kind == HostsLineKind::ipv4 || kind == HostsLineKind::ipv6; }
    bool has_name(std::string_view name) const;
    bool operator==(const HostsEntry&) const = default;
};

// The kind and content of one line (without its line end).
HostsEntry classify_hosts_line(std::string_view line);

// Address checks as the system's resolver library understands them: IPv4 in
// every form the classic parser takes ("127.1", "0x7f.0.0.1", "2130706433"),
// IPv6 in its standard text forms.
bool is_ipv4_address(const std::string& word);
bool is_ipv6_address(const std::string& word);

class HostsFile {
  public:
    // Lines end at "\n", "\r\n" or a lone "\r", as a text-mode reader sees them.
    static HostsFile parse(std::string_view content);

    const std::vector<HostsEntry>& entries() const { return entries_; }
    // True when any address entry carries `name` (exact, case-sensitive).
    bool maps_name(std::string_view name) const;
    void append(HostsEntry entry) { entries_.push_back(std::move(entry)); }
    // Drops every address entry that carries `name`, with its other names.
    // Returns how many entries went.
    std::size_t remove_name(std::string_view name);
    // The written form, with the platform's line end.
    std::string text() const;

  private:
    std::vector<HostsEntry> entries_;
};

}  // namespace tandril::trust
