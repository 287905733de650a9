// The hosts file: its lines split and classified (comments, IPv4 and IPv6
// address lines with the resolver library's address forms, other lines),
// written back, and a name removed as the hosts command mode does.
//
// Input: a host name on the first line, then the file's content.

#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "trust/hosts_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandril;
    fuzz::Input input(data, size);
    const std::string name = input.take_line();
    trust::HostsFile file = trust::HostsFile::parse(input.take_rest());

    // A rewrite keeps every line: reading the written form gives the same
    // entries again.
    const std::string written = file.text();
    fuzz::expect(trust::HostsFile::parse(written).entries() == file.entries(),
                 "the written file reads back as the same entries");

    const bool mapped = file.maps_name(name);
    const std::size_t before = file.entries().size();
    const std::size_t removed = file.remove_name(name);
    fuzz::expect((removed > 0) == mapped, "a mapped name is removed");
    fuzz::expect(file.entries().size() == before - removed, "only the name's entries go");
    fuzz::expect(!file.maps_name(name), "a removed name is gone");
    return 0;
}
