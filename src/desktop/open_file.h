#pragma once
// Opening an edited file in an application: the desktop's default opener
// for its type, or the command the user configured (`open_command`). The
// file's path always reaches the program as one argument of its own, never
// through a command shell, so no name can run anything else.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandril::desktop {

using FileOpener = std::function<void(const std::filesystem::path& path)>;

// The desktop's default application for the file: xdg-open on Linux; on
// macOS "open", falling back to "open -R" (show in the Finder) when that
// fails; the shell's registered application on Windows. Throws
// std::system_error when the opener can't be started.
void open_file(const std::filesystem::path& path);

// `command` (words with "{path}" in them) when configured, else open_file.
FileOpener make_file_opener(std::optional<std::vector<std::string>> command);

}  // namespace tandril::desktop
