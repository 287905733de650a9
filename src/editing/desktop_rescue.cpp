/*
 * Rescues a local file by moving or copying it into a folder tree sorted by owner and server path.
 * Both entry points build the path with failed_upload_target, create its parent folders, let
 * unused_target pick a free name and only then touch the file. A move tries a rename first and
 * falls back to copy_durably across file systems; a copy goes straight to copy_durably. Failures
 * below them travel as exceptions, which the entry points log and turn into false or an empty
 * result.
 */
#include "editing/desktop_rescue.h"

#include <system_error>

#include "core/config/app_folders.h"
#include "core/files/long_path.h"
#include "core/log/log.h"
#include "core/log/log_tag.h"
#include "core/os/cached.h"
#include "editing/path_const.h"

namespace tandril {

namespace fs = std::filesystem;
using client_const::CTX_UTIL;

namespace {

// True for an empty string as well; safe_element and split_extension both rely on that.
bool only_dots(const std::string& text) {
    return text.find_first_not_of('.') == std::string::npos;
}

// One path element with nothing that a file system treats as structure.
std::string safe_element(std::string text) {
    for (auto& c : text) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would count as
        // control characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20) c = '_';
    }
    // Runs after the replacement and keeps the length: ".." becomes "__", and an empty text
    // becomes "_", so an element is never empty.
    if (only_dots(text)) text = std::string(text.size() == 0 ? 1 : text.size(), '_');
    return text;
}

std::vector<std::string> split_cfs_path(const std::string& cfs_path) {
    std::vector<std::string> parts;
    std::string part;
    // The added "/" ends the last part, so it goes through the same branch as the others.
    // "/a/./b/../c.txt" gives "a", "c.txt".
    for (const char c : cfs_path + "/") {
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        // Tested on the raw part, before safe_element would turn ".." into "__". With nothing left
        // to pop it is ignored.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(safe_element(part));
        }
        part.clear();
    }
    return parts;
}

// Python's os.path.splitext on a file name: the extension runs from the
// last "." unless only dots precede it.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    // ".profile" has an empty stem before its dot and so counts as all name; "a.tar.gz" splits
    // into "a.tar" and ".gz".
    if (dot == std::string::npos || only_dots(name.substr(0, dot))) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Looks at the link itself, so a dangling symbolic link also counts as a taken name.
bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

fs::path failed_uploads_folder() {
    static const auto folder = cached([] {
        return platform::home_folder() / path_const::DESKTOP_FOLDER_NAME /
               path_const::FAILED_UPLOADS_FOLDER_NAME;
    });
    return folder();
}

std::string safe_owner_element(const std::string& owner) {
    return safe_element(owner);
}

fs::path failed_upload_target(const fs::path& base, const std::string& owner,
                              const std::string& cfs_path, const std::string& fallback_name) {
    fs::path target = base / safe_owner_element(owner);
    const auto parts = split_cfs_path(cfs_path);
    for (const auto& part : parts) target /= part;
    // For a path such as "/" or "a/..": without a name here the target would be the owner folder
    // itself.
    if (parts.empty()) target /= safe_element(fallback_name);
    return target;
}

fs::path unused_target(const fs::path& target) {
    fs::path candidate = target;
    for (int counter = 1; something_at(candidate); ++counter) {
        // Splits the previous candidate, not `target`, which is why suffixes pile up: with a.txt
        // and a_1.txt taken, the next try is a_1_2.txt.
        const auto [stem, extension] = split_extension(candidate.filename().string());
        candidate = candidate.parent_path() / (stem + "_" + std::to_string(counter) + extension);
        log::info("Target exists, checking new target filename: {0}", CTX_UTIL,
                  candidate.filename().string());
    }
    return candidate;
}

// Staying in the target's folder keeps both names on one file system, so the finished copy can
// take its real name without being copied again.
fs::path partial_copy_path(const fs::path& target) {
    fs::path name(".");
    name += target.filename();
    name += ".partial";
    return target.parent_path() / name;
}

void copy_then_remove(const fs::path& source, const fs::path& target, const RescueStep& step) {
    // Throws when the copy fails, so the source is removed only after a complete copy exists.
    copy_durably(source, target, step);
    fs::remove(source);
}

void move_file(const fs::path& source, const fs::path& target, const RescueStep& step) {
    std::error_code ec;
    fs::rename(source, target, ec);
    if (!ec) return;
    // Only a move between file systems is worth a copy; any other error is thrown with the source
    // still in place.
    if (ec != std::errc::cross_device_link)
        throw fs::filesystem_error("rename", source, target, ec);
    copy_then_remove(source, target, step);
}

bool move_to_desktop(const std::string& owner, const fs::path& file, const std::string& cfs_path) {
    return move_to_desktop(failed_uploads_folder(), owner, file, cfs_path);
}

bool move_to_desktop(const fs::path& base, const std::string& owner, const fs::path& file,
                     const std::string& cfs_path, const RescueStep& step) {
    fs::path target;
    try {
        target = force_unc(failed_upload_target(base, owner, cfs_path, file.filename().string()));
        log::info("Moving file to desktop: {0} -> {1}", CTX_UTIL, file.string(), target.string());
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        // Not fatal here: if the folder is really missing, the move below throws and is logged.
        if (ec)
            log::warn("Cannot create folder {path}: {ex}", CTX_UTIL,
                      arg("path", target.parent_path().string()), arg("ex", ec.message()));
        target = unused_target(target);
        // A copy to this name that was killed half-way (the file was kept
        // under an open application then) left its hidden partial file; a
        // rename would leave it there for good.
        std::error_code ignored;
        fs::remove(partial_copy_path(target), ignored);
        move_file(force_unc(file), target, step);
        return true;
    } catch (const std::system_error& e) {
        log::warn("Cannot move {0} to {1}: {2}", CTX_UTIL, file.string(), target.string(),
                  std::string(e.what()));
    } catch (const std::exception&) {
        log::exception("Cannot move {0} to {1}", CTX_UTIL, file.string(), target.string());
    }
    return false;
}

std::optional<fs::path> copy_to_desktop(const fs::path& base, const std::string& owner,
                                        const fs::path& file, const std::string& cfs_path,
                                        const RescueStep& step) {
    fs::path target;
    try {
        target = force_unc(failed_upload_target(base, owner, cfs_path, file.filename().string()));
        log::info("Copying file to desktop: {0} -> {1}", CTX_UTIL, file.string(), target.string());
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            log::warn("Cannot create folder {path}: {ex}", CTX_UTIL,
                      arg("path", target.parent_path().string()), arg("ex", ec.message()));
        target = unused_target(target);
        // No leftover partial file is removed beforehand as in move_to_desktop, since copy_durably
        // does that itself.
        copy_durably(force_unc(file), target, step);
        return target;
    } catch (const std::system_error& e) {
        log::warn("Cannot copy {0} to {1}: {2}", CTX_UTIL, file.string(), target.string(),
                  std::string(e.what()));
    } catch (const std::exception&) {
        log::exception("Cannot copy {0} to {1}", CTX_UTIL, file.string(), target.string());
    }
    return std::nullopt;
}

}  // namespace tandril
