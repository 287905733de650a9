#include "editing/user_files.h"

#include <system_error>

#include "editing/path_const.h"
#include "editing/readme_file.h"
#include "editing/temp_file_filter.h"
#include "editing/unicode_text.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {

struct Listing {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
};

// Lists one folder; an unreadable folder lists as empty.
Listing list_folder(const fs::path& folder) {
    Listing listing;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        const auto status = it->symlink_status(status_ec);
        if (!status_ec && fs::is_directory(status))
            listing.folders.push_back(it->path());
        else
            listing.files.push_back(it->path());
    }
    return listing;
}

// The information file is skipped. It is "README.txt", except when the edited
// file's name is "README.txt" in canonical form (any case, any Unicode
// normalisation); then the information file is "README_BROLDA.txt". Names
// are compared in canonical form because on Windows and macOS "readme.txt"
// and "README.txt" are one file.
//
// - Exactly "README.txt" is skipped by name: it is the agent's file or the
//   edited file, which every caller handles through its own path.
// - Another spelling of it is skipped only when it holds the agent's text;
//   otherwise it is the edited file (handled through its own path) or, on a
//   case-sensitive volume, a user's own file, which must not be lost when
//   the edit folder goes.
// - "README_BROLDA.txt" (any spelling) is taken for the information file
//   only when it sits beside a "README.txt" (any spelling; the one case in
//   which the agent writes it) and begins with the information file's first
//   line; otherwise it is a user's file of that name and is handed out like
//   any other.
bool is_information_file(const fs::path& file, const Listing& listing) {
    const auto name = file.filename().string();
    if (name == path_const::README_FILENAME) return true;
    if (same_canonical_name(name, path_const::README_FILENAME)) return is_agent_readme(file);
    if (!same_canonical_name(name, path_const::ALT_README_FILENAME)) return false;
    for (const auto& sibling : listing.files)
        if (same_canonical_name(sibling.filename().string(), path_const::README_FILENAME))
            return is_agent_readme(file);
    return false;
}

}  // namespace

void for_each_non_temp_file(const fs::path& folder,
                            const std::function<void(const fs::path&)>& visit, bool verbose) {
    const Listing listing = list_folder(folder);
    for (const auto& file : listing.files) {
        if (is_temporary_file(file, verbose) || is_information_file(file, listing)) continue;
        visit(file);
    }
    for (const auto& sub : listing.folders) for_each_non_temp_file(sub, visit, verbose);
}

std::vector<fs::path> find_non_temp_files(const fs::path& folder, bool verbose) {
    std::vector<fs::path> found;
    for_each_non_temp_file(
        folder, [&](const fs::path& file) { found.push_back(file); }, verbose);
    return found;
}

}  // namespace tandril
