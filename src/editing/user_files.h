#pragma once
// Finding the user's real files in an edit folder tree: everything that is
// neither an application's temporary file nor the agent's information file.

#include <filesystem>
#include <functional>
#include <vector>

namespace tandril {

// Walks `folder` and its subfolders, parents before children, without
// following links to folders and skipping folders that cannot be read, and
// calls `visit` with the full path of each file that is not temporary and not
// the information file. Each folder is listed completely before the first of
// its files is handed out, so `visit` may move files away.
void for_each_non_temp_file(const std::filesystem::path& folder,
                            const std::function<void(const std::filesystem::path&)>& visit,
                            bool verbose = true);

std::vector<std::filesystem::path> find_non_temp_files(const std::filesystem::path& folder,
                                                       bool verbose = true);

}  // namespace tandril
