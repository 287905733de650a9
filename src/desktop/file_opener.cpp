/*
 * Builds a callable that passes a path to open_file() or, when a command is given, starts that
 * command detached with the path filled in.
 */
#include "core/os/child_process.h"
#include "core/text/command_words.h"
#include "desktop/open_file.h"

namespace tandril::desktop {

FileOpener make_file_opener(std::optional<std::vector<std::string>> command) {
    if (!command) return [](const std::filesystem::path& path) { open_file(path); };
    return [words = std::move(*command)](const std::filesystem::path& path) {
        spawn_detached(fill_path(words, path.string()));
    };
}

}  // namespace tandril::desktop
