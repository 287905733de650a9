#include "core/log/log.h"
#include "core/os/child_process.h"
#include "desktop/open_file.h"
#include "engine/log_tag.h"

namespace tandril::desktop {

void open_file(const std::filesystem::path& path) {
    const std::string file = path.string();
    // "open" fails for a type no application claims; the Finder then shows
    // the file, so the user can pick an application.
    spawn_detached({"open", file}, [file](int status) {
        if (status == 0) return;
        try {
            spawn_detached({"open", "-R", file});
        } catch (const std::exception& e) {
            log::error("Cannot show {} in the Finder: {}", client_const::CTX_CLIENT, file,
                       std::string(e.what()));
        }
    });
}

}  // namespace tandril::desktop
