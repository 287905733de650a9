#pragma once
// Moving a file that could not be uploaded to the failed-uploads folder on
// the Desktop, without overwriting anything already there.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandril {

// <home>/Desktop/Brolda Tandril Failed Uploads, fixed on first use whatever
// the system's own Desktop setting.
std::filesystem::path failed_uploads_folder();

// The owner text ("user name@domain") as one path element: the user name
// comes from the web page unchecked, so separators, NUL, ":" (drive letters,
// Windows streams) and control characters become "_", and a name made only
// of dots (".", "..") is replaced, so the element can never leave or alias
// its parent.
std::string safe_owner_element(const std::string& owner);

// `base`/<owner element>/<CFS path without leading "/", "." and empty parts
// dropped, ".." never climbing above the owner folder, each part made safe>.
// A CFS path that reduces to nothing ends in `fallback_name`.
std::filesystem::path failed_upload_target(const std::filesystem::path& base,
                                           const std::string& owner, const std::string& cfs_path,
                                           const std::string& fallback_name);

// `target`, or the first of target stem + "_1", + "_1_2", ... (each keeping
// the earlier suffixes, extension kept) at which nothing exists.
std::filesystem::path unused_target(const std::filesystem::path& target);

// Called with the name of each durable step of a move across file systems
// just before it is taken: "rescue:copying" (the copy is created, nothing is
// written yet) and "rescue:copied" (the copy is complete and on disk, the
// source not yet removed). The agent leaves it empty; the crash tests end
// the process there.
using RescueStep = std::function<void(std::string_view step)>;

// Renames `source` to `target`; across file systems copies (content, mode,
// times), flushes to disk, then removes `source`. Throws
// std::filesystem::filesystem_error.
void move_file(const std::filesystem::path& source, const std::filesystem::path& target,
               const RescueStep& step = {});

// Copies `source` (content, mode, times) to `target`, which must not exist,
// and flushes it to disk. The copy is written under the hidden name
// partial_copy_path(target) and takes its real name only once complete, so
// an agent killed half-way never leaves a truncated file that passes for the
// rescued work. Throws std::filesystem::filesystem_error.
void copy_durably(const std::filesystem::path& source, const std::filesystem::path& target,
                  const RescueStep& step = {});

// ".<name>.partial" beside `target`: where copy_durably writes.
std::filesystem::path partial_copy_path(const std::filesystem::path& target);

// The copy half of move_file (also used by tests, which have one volume):
// copy_durably, then `source` is removed.
void copy_then_remove(const std::filesystem::path& source, const std::filesystem::path& target,
                      const RescueStep& step = {});

// Moves `file` below `base` (default: failed_uploads_folder()) as described
// above. Never throws; false (logged) when the file stays where it is.
bool move_to_desktop(const std::string& owner, const std::filesystem::path& file,
                     const std::string& cfs_path);
bool move_to_desktop(const std::filesystem::path& base, const std::string& owner,
                     const std::filesystem::path& file, const std::string& cfs_path,
                     const RescueStep& step = {});

// Copies `file` to where move_to_desktop would move it, leaving `file` in
// place (the work of a file that an application still has open). Never
// throws; the copy's path, or nothing (logged) when no copy was made.
std::optional<std::filesystem::path> copy_to_desktop(const std::filesystem::path& base,
                                                     const std::string& owner,
                                                     const std::filesystem::path& file,
                                                     const std::string& cfs_path,
                                                     const RescueStep& step = {});

}  // namespace tandril
