/*
 * Opens a file by spawning xdg-open with the path as argument.
 */
#include "core/os/child_process.h"
#include "desktop/open_file.h"

namespace tandril::desktop {

void open_file(const std::filesystem::path& path) {
    spawn_detached({"xdg-open", path.string()});
}

}  // namespace tandril::desktop
