#include "editing/dataguard.h"

#include <system_error>

#include "editing/path_const.h"
#include "editing/readme_file.h"
#include "editing/temp_file_filter.h"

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
// file itself has that name; then the information file is
// "README_BROLDA.txt" and the edited "README.txt" is skipped by name, since
// every caller handles the edited file through its own path. A
// "README_BROLDA.txt" is taken for the information file only when it sits
// beside a "README.txt" (the one case in which the agent writes it) and
// begins with the information file's first line; otherwise it is a user's
// file of that name and is handed out like any other.
bool is_information_file(const fs::path& file, const Listing& listing) {
    const auto name = file.filename().string();
    if (name == path_const::README_FILENAME) return true;
    if (name != path_const::ALT_README_FILENAME) return false;
    for (const auto& sibling : listing.files)
        if (sibling.filename() == path_const::README_FILENAME) return is_agent_readme(file);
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
