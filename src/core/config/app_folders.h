#pragma once
// Where the agent keeps its per-user files on this operating system, and how
// it creates a folder that only the user may use. Each system implements
// this in its own file beside this one (app_folders_linux.cpp,
// app_folders_mac.cpp, app_folders_win.cpp, with app_folders_posix.cpp for
// what Linux and macOS share); core/config/folders.h builds the named folders and
// files on top of it.

#include <filesystem>
#include <string_view>

namespace tandril::platform {

// The user's home folder. Throws std::runtime_error when there is none.
std::filesystem::path home_folder();

// The configuration folder called `folder_name` (not created).
std::filesystem::path config_folder(std::string_view folder_name);

// The folder for files under edit, given the configuration folder (not
// created).
std::filesystem::path temp_folder(const std::filesystem::path& config_dir);

// Creates the single folder `path` (its parent must exist) so that only the
// user can use it. Answers false, changing nothing, when a folder (or a link
// to one) is already there; throws std::filesystem::filesystem_error when it
// cannot be created or something else is in the way.
bool make_private_folder(const std::filesystem::path& path);

}  // namespace tandril::platform
