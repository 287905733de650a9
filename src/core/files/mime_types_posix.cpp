#include "core/files/mime_types.h"

#include <array>

#include "core/files/mime_table.h"

namespace tandril::platform {

namespace {

// The usual places of the system's mime.types, read in this order (later
// ones win), as web servers and scripting runtimes on these systems do.
constexpr std::array<const char*, 8> kTables = {
    "/etc/mime.types",
    "/etc/httpd/mime.types",
    "/etc/httpd/conf/mime.types",
    "/etc/apache/mime.types",
    "/etc/apache2/mime.types",
    "/usr/local/etc/httpd/conf/mime.types",
    "/usr/local/lib/netscape/mime.types",
    "/usr/local/etc/mime.types",
};

const MimeTable& system_table() {
    static const MimeTable table = [] {
        MimeTable t = builtin_mime_table();
        for (const char* file : kTables) read_mime_types_file(file, t);
        return t;
    }();
    return table;
}

}  // namespace

std::optional<std::string> guess_mime_type(std::string_view path) {
    return lookup_mime_type(path, system_table());
}

}  // namespace tandril::platform
