/*
 * Reads and replaces whole files through the Win32 API. replace_file() writes and flushes a
 * temporary file beside the target, closes it, then swaps it in with ReplaceFileW or MoveFileExW.
 * When a step is refused and the options allow it, the target is rewritten in place instead.
 * Handle and TemporaryFile clean up on each way out, including the exceptions thrown by fail().
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <system_error>

#include "core/files/file_bytes.h"
#include "core/text/random_string.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {

// Callers pass the error code in, because later API calls, such as those made during clean-up, may
// overwrite GetLastError().
[[noreturn]] void fail(const char* what, const fs::path& path, DWORD error) {
    throw fs::filesystem_error(what, path,
                               std::error_code(static_cast<int>(error), std::system_category()));
}

// Owns one file handle and closes it on scope exit. CreateFileW reports failure as
// INVALID_HANDLE_VALUE, not null, so validity is tested against that.
class Handle {
  public:
    explicit Handle(HANDLE value) : value_(value) {}
    ~Handle() {
        if (valid()) ::CloseHandle(value_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return value_; }
    bool valid() const { return value_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE value_;
};

void write_all(HANDLE file, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so large content goes out in pieces of at most 1 GiB:
        // 2.5 GiB takes writes of 1, 1 and 0.5 GiB.
        const DWORD chunk =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
            fail("cannot write file", path, ::GetLastError());
        bytes.remove_prefix(written);
    }
    // The bytes must reach the disk before the rename, or a power loss could leave the new name on
    // incomplete content.
    if (!::FlushFileBuffers(file)) fail("cannot flush file", path, ::GetLastError());
}

void rewrite_in_place(const fs::path& target, std::string_view bytes) {
    // TRUNCATE_EXISTING fails when the target is missing and empties it on success, so from here
    // until write_all() ends the old content is gone and the new one is incomplete.
    Handle file(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail("cannot open file for writing", target, ::GetLastError());
    write_all(file.get(), bytes, target);
}

// Deletes the temporary file unless it became the target. `created` stays false until CreateFileW
// succeeds, so a file of the same name made by someone else is left alone.
struct TemporaryFile {
    fs::path path;
    bool created = false;
    bool committed = false;
    ~TemporaryFile() {
        if (created && !committed) ::DeleteFileW(path.c_str());
    }
};

}  // namespace

// Private files inherit the ACL of the per-user configuration folder.
// KeepTarget uses ReplaceFileW, which keeps the target's security descriptor
// and attributes.
void replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& options) {
    const bool keep = options.mode == ReplaceOptions::Mode::KeepTarget;
    // canonical() resolves symbolic links, so the file behind a link is replaced and not the link
    // itself; it throws when the path does not exist.
    const fs::path target = keep ? fs::canonical(path) : path;
    TemporaryFile temp{target.parent_path() /
                       ("." + target.filename().string() + ".tmp-" + get_random_string(8))};
    {
        // CREATE_NEW fails if the name is taken, and share mode 0 keeps others from opening the
        // file while it is written. The inner scope closes the handle before the swap; on an
        // exception it is also closed before `temp` deletes the file, which an open handle without
        // delete sharing would block.
        Handle file(::CreateFileW(temp.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            const DWORD code = ::GetLastError();
            if (!options.in_place_fallback) fail("cannot create file", temp.path, code);
            rewrite_in_place(target, bytes);  // the folder is closed to us; the file may not be
            return;
        }
        temp.created = true;
        write_all(file.get(), bytes, temp.path);
    }
    if (keep) {
        if (::ReplaceFileW(target.c_str(), temp.path.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            temp.committed = true;
            return;
        }
        const DWORD code = ::GetLastError();
        // These two codes mean that the replacement could not be moved to the target's name, so
        // the plain move below is tried. Other errors go straight to the fallback or to the
        // caller.
        if (code != ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
            code != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            if (!options.in_place_fallback) fail("cannot replace file", target, code);
            rewrite_in_place(target, bytes);  // e.g. held open without delete sharing
            return;
        }
        // The target may be gone already; the new file takes its place.
    }
    // Reached in Private mode, where the target may be missing, and after the two codes above.
    // Write-through makes the call wait until the move is on disk.
    if (!::MoveFileExW(temp.path.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        if (!options.in_place_fallback) fail("cannot replace file", target, code);
        // `committed` stays false here, so the temporary file is removed on return.
        rewrite_in_place(target, bytes);
        return;
    }
    temp.committed = true;
}

// The new file inherits the ACL of the per-user configuration folder.
void create_private_file(const fs::path& path) {
    // OPEN_ALWAYS creates a missing file and opens an existing one without truncating it; the
    // handle is closed again at once.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail("cannot create file", path, ::GetLastError());
}

std::string read_file_bytes(const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail("cannot open file", path, ::GetLastError());
    std::string bytes;
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
            fail("cannot read file", path, ::GetLastError());
        // A successful read of 0 bytes marks the end of the file.
        if (n == 0) break;
        bytes.append(buffer, n);
    }
    return bytes;
}

}  // namespace tandril
