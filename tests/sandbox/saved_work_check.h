#pragma once
// What "no lost edit" means once the agent has been ended without any
// clean-up: the state the user saved last in each file is the newest version
// on the server, still under edit (a row names its folder and the local copy
// holds it), or in the failed-uploads folder on the Desktop; nothing is left
// in the temporary folder that no row names; a row whose local copy is gone
// has its work on the server; and the Desktop holds only states the user
// saved. The crash tests of the engine and the crash campaign of the whole
// agent check the same rules through this one function.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace tandril::sandbox_test {

// One state the user saved into a local copy.
struct SavedState {
    std::string cfs_path;
    std::string local_path;
    std::string content;
};

// Where the state saved last in a local copy was found.
enum class SavedPlace { Server, UnderEdit, Desktop, Lost };

inline const char* name_of(SavedPlace p) {
    switch (p) {
        case SavedPlace::Server:
            return "server";
        case SavedPlace::UnderEdit:
            return "under edit";
        case SavedPlace::Desktop:
            return "desktop";
        case SavedPlace::Lost:
            return "lost";
    }
    return "?";
}

// What the agent left behind, read while it is not running.
struct AgentLeftovers {
    std::map<std::string, std::string> rows;  // local path -> server path
    std::filesystem::path temp_folder;
    std::filesystem::path failed_uploads;
    // A file in a folder that no row names is allowed when the same content
    // is in the failed-uploads folder (a rescue that copied the work across
    // file systems and was ended before it removed the folder).
    bool rescued_leftovers_allowed = false;
};

struct SavedWorkReport {
    std::vector<std::string> breaks;            // empty: every rule holds
    std::map<std::string, SavedPlace> last_at;  // by local path
};

// Every regular file below `folder` with its content.
inline std::map<std::filesystem::path, std::string> files_below(
    const std::filesystem::path& folder) {
    std::map<std::filesystem::path, std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file()) found[entry.path()] = test::read_file(entry.path());
    return found;
}

// `server_content` answers the newest content of a server path (empty when
// there is none). The local copy is looked at before the Desktop and the
// Desktop before the server, the way work moves, so that a check made while
// the agent works cannot miss a state in transit.
inline SavedWorkReport check_saved_work(
    const AgentLeftovers& left, const std::vector<SavedState>& saves,
    const std::function<std::string(const std::string&)>& server_content) {
    namespace fs = std::filesystem;
    SavedWorkReport report;
    std::map<std::string, SavedState> last;  // by local path
    for (const SavedState& s : saves) last[s.local_path] = s;
    const auto desktop = files_below(left.failed_uploads);
    const auto on_desktop = [&](const std::string& content) {
        return std::any_of(desktop.begin(), desktop.end(),
                           [&](const auto& f) { return f.second == content; });
    };
    // A local copy is under edit while a row names it or a file beside it.
    const auto row_for_folder = [&](const fs::path& file) {
        return std::any_of(left.rows.begin(), left.rows.end(), [&](const auto& row) {
            return fs::path(row.first).parent_path() == file.parent_path();
        });
    };

    for (const auto& [local, save] : last) {
        std::error_code ec;
        SavedPlace where = SavedPlace::Lost;
        if (row_for_folder(local) && fs::is_regular_file(local, ec) &&
            test::read_file(local) == save.content) {
            where = SavedPlace::UnderEdit;
        } else if (on_desktop(save.content)) {
            where = SavedPlace::Desktop;
        } else if (server_content(save.cfs_path) == save.content) {
            where = SavedPlace::Server;
        }
        // Kept in the Desktop's favour when it is in both places: a rescue
        // is what the user is told about.
        if (where == SavedPlace::UnderEdit && on_desktop(save.content)) where = SavedPlace::Desktop;
        report.last_at[local] = where;
        if (where == SavedPlace::Lost)
            report.breaks.push_back("lost: \"" + save.content.substr(0, 80) + "\" of " + local);
    }

    // Nothing the agent has forgotten: every file left in the temporary
    // folder belongs to a file under edit ...
    for (const auto& [file, content] : files_below(left.temp_folder)) {
        if (row_for_folder(file)) continue;
        if (left.rescued_leftovers_allowed && on_desktop(content)) continue;
        report.breaks.push_back("forgotten: " + file.string());
    }
    // (an edit folder left empty counts too) ...
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(left.temp_folder, ec)) {
        std::error_code empty_ec;
        if (entry.is_directory() && fs::is_empty(entry.path(), empty_ec) &&
            !row_for_folder(entry.path() / "file"))
            report.breaks.push_back("forgotten: empty folder " + entry.path().string());
    }
    // ... a row whose local copy is gone has its work on the server ...
    for (const auto& [local, cfs_path] : left.rows) {
        if (fs::exists(local)) continue;
        // (Never saved: nothing of the user's to lose.)
        const auto it = last.find(local);
        if (it != last.end() && server_content(cfs_path) != it->second.content)
            report.breaks.push_back("row without its file: " + local);
    }
    // ... and the Desktop holds only states the user saved.
    std::set<std::string> saved;
    for (const SavedState& s : saves) saved.insert(s.content);
    for (const auto& [file, content] : desktop)
        if (!saved.count(content)) report.breaks.push_back("not a saved state: " + file.string());
    return report;
}

}  // namespace tandril::sandbox_test
