/*
 * Turns hosts file text into entries and back. parse cuts the text into lines and
 * classify_hosts_line sorts each by its first word, keeping address lines as separate words and
 * comments and unknown lines as raw text. Lookups and removals look at address entries only, so a
 * name inside a comment never matches. text() then writes the entries in their stored order.
 */
#include "trust/hosts_file.h"

#include <algorithm>

#include "trust/hosts_path.h"

namespace tandril::trust {

namespace {

// The ASCII white space a text-mode reader splits words on (the four
// information separators included).
constexpr std::string_view kSpace = " \t\n\r\v\f\x1c\x1d\x1e\x1f";

// A string of nothing but white space gives an empty view; past that test, last is sure to be
// found.
std::string_view trim(std::string_view s) {
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

// Runs of white space yield no empty words: "127.1  a\tb" gives "127.1", "a" and "b".
std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while ((pos = s.find_first_not_of(kSpace, pos)) != std::string_view::npos) {
        auto end = s.find_first_of(kSpace, pos);
        if (end == std::string_view::npos) end = s.size();
        words.emplace_back(s.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// The views point into content, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": the
// final line end adds no empty line, so reading and writing again does not grow the file.
std::vector<std::string_view> split_lines(std::string_view content) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        char c = content[i];
        if (c != '\n' && c != '\r') continue;
        lines.push_back(content.substr(start, i - start));
        if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < content.size()) lines.push_back(content.substr(start));
    return lines;
}

// words must hold at least the address; an address with no names after it gives an empty list.
HostsEntry address_entry(HostsLineKind kind, std::vector<std::string> words) {
    HostsEntry entry;
    entry.kind = kind;
    entry.address = std::move(words.front());
    entry.names.assign(std::make_move_iterator(words.begin() + 1),
                       std::make_move_iterator(words.end()));
    return entry;
}

}  // namespace

// The address is not checked here. One that the address checks reject would be written as given
// but read back as another kind of line.
HostsEntry HostsEntry::ipv4(std::string address, std::vector<std::string> names) {
    HostsEntry entry;
    entry.kind = HostsLineKind::ipv4;
    entry.address = std::move(address);
    entry.names = std::move(names);
    return entry;
}

bool HostsEntry::has_name(std::string_view name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
}

HostsEntry classify_hosts_line(std::string_view line) {
    std::string_view content = trim(line);
    HostsEntry entry;
    if (content.empty()) return entry;
    // The test uses the trimmed view, so an indented "#" counts too, while the stored text keeps
    // its indent.
    if (content.front() == '#') {
        entry.kind = HostsLineKind::comment;
        entry.text = std::string(line);
        return entry;
    }
    std::vector<std::string> words = split_words(content);
    if (is_ipv6_address(words.front())) return address_entry(HostsLineKind::ipv6, std::move(words));
    if (is_ipv4_address(words.front())) return address_entry(HostsLineKind::ipv4, std::move(words));
    entry.kind = HostsLineKind::other;
    entry.text = std::string(line);
    return entry;
}

HostsFile HostsFile::parse(std::string_view content) {
    HostsFile file;
    for (std::string_view line : split_lines(content)) {
        file.entries_.push_back(classify_hosts_line(line));
    }
    return file;
}

bool HostsFile::maps_name(std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [name](const HostsEntry& e) { return e.is_address() && e.has_name(name); });
}

std::size_t HostsFile::remove_name(std::string_view name) {
    return std::erase_if(
        entries_, [name](const HostsEntry& e) { return e.is_address() && e.has_name(name); });
}

std::string HostsFile::text() const {
    std::string out;
    for (const HostsEntry& e : entries_) {
        if (e.is_address()) {
            out += e.address;
            out += '\t';
            for (std::size_t i = 0; i < e.names.size(); ++i) {
                if (i > 0) out += ' ';
                out += e.names[i];
            }
        } else {
            out += e.text;  // empty for a blank line
        }
        // The last entry gets a line end too, even if the text read had none there.
        out += platform::hosts_line_end();
    }
    return out;
}

}  // namespace tandril::trust
