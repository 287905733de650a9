#include "editing/temporary_file.h"

#include "editing/pcre_pattern.h"

namespace tandril::platform {

namespace {

// Case matters: these are the exact names the applications write, and Linux
// file names are case-sensitive. "\z" and not "$", so that a name with a
// line feed at its end is not taken for one of them.
constexpr const char* LINUX_TEMPORARY_NAMES =
    // vim's swap file of "name" is ".name.swp", then ".swo" down to ".swa"
    // when that one exists.
    R"(^\..+\.sw[a-p]\z)"
    // vim creates and deletes "4913" to learn whether it may write the folder.
    R"(|^4913\z)"
    // Emacs: ".#name" is the lock link, "#name#" the auto-save file.
    R"(|^\.#.)"
    R"(|^#.+#\z)"
    // Kate's swap file.
    R"(|^\..+\.kate-swp\z)"
    // GLib's (GIO) atomic replacement writes a hidden file it then renames
    // over the target.
    R"(|^\.goutputstream-[A-Za-z0-9]{6}\z)";

}  // namespace

bool is_platform_temporary_name(std::string_view name) {
    static const PcrePattern pattern(LINUX_TEMPORARY_NAMES);
    return pattern.search(name);
}

}  // namespace tandril::platform
