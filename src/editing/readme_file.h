#pragma once
// The information file written beside each local copy, so that a user who
// finds the edit folder can upload the file by hand if the agent cannot.

#include <filesystem>
#include <string>

namespace tandril {

struct ReadmeFacts {
    std::string local_path;
    std::string cfs_path;
    std::string user_name;
    std::string domain;
};

// The six lines, each ended by a line feed.
std::string readme_content(const ReadmeFacts& facts);

// "README.txt", or "README_BROLDA.txt" when the edited file's name is
// "README.txt" in any case or Unicode normalisation (canonical form).
std::string readme_file_name(const std::string& edited_file_name);

// Writes the information file into `folder` (replacing an earlier one) and
// returns its path. Throws std::filesystem::filesystem_error on failure.
std::filesystem::path create_readme(const std::filesystem::path& folder,
                                    const std::string& edited_file_name, const ReadmeFacts& facts);

// True when the file at `path` begins with the information file's first
// line (the agent wrote it).
bool is_agent_readme(const std::filesystem::path& path);

}  // namespace tandril
