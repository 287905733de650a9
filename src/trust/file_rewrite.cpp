/*
 * Reads a whole file into memory and swaps a file's contents for new bytes, with one route for
 * POSIX and one for Windows. Both resolve the target, fill a temporary file in its folder, flush
 * and close it, and only then move it over the target. A guard object deletes the temporary file
 * on return or exception unless the move has succeeded and disarmed it. When the system refuses
 * this way, rewrite_in_place truncates and fills the target itself, so readers can then see it
 * half done.
 */
#include "trust/file_rewrite.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandril::trust {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int code, const std::string& what, const fs::path& path) {
    throw std::system_error(code, std::system_category(), what + " " + path.string());
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string read_file_bytes(const fs::path& path) {
#ifdef _WIN32
    std::unique_ptr<std::FILE, FileCloser> file(_wfopen(path.c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) fail(errno, "cannot open", path);
    std::string bytes;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
    // fread returns 0 at the end of the file and on an error alike, so without this check a failed
    // read would pass for a short file.
    if (std::ferror(file.get())) fail(errno, "cannot read", path);
    return bytes;
}

#ifndef _WIN32

namespace {

// Owns a descriptor and, until released, the temporary file it was made for.
class TempFile {
  public:
    // The file sits in the target's folder because rename cannot cross file systems. mkstemp fills
    // in the six X's inside name, so "hosts" may give ".hosts.tandril-a1B2c3", and path_ has to be
    // set again from it.
    explicit TempFile(const fs::path& target)
        : path_(target.parent_path() / ("." + target.filename().string() + ".tandril-XXXXXX")) {
        std::string name = path_.string();
        fd_ = mkstemp(name.data());
        error_ = fd_ < 0 ? errno : 0;
        path_ = name;
    }
    // After a failed mkstemp both tests are false, so nothing is closed or unlinked.
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (fd_ >= 0 || closed_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }
    const fs::path& path() const { return path_; }
    // fd_ is cleared before the result is checked, so a throw here cannot lead to a second close
    // in the destructor, while closed_ still gets the file unlinked.
    void close() {
        int rc = ::close(fd_);
        fd_ = -1;
        closed_ = true;
        if (rc != 0) fail(errno, "cannot close", path_);
    }
    void keep() { closed_ = false; }  // renamed away: nothing to unlink

  private:
    fs::path path_;
    int fd_ = -1;
    int error_ = 0;
    bool closed_ = false;
};

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// write may take only a part: if 4096 of 10000 bytes go out, the next round starts at the
// remaining 5904. The flush at the end must come before the caller's rename, or a crash could
// leave the target's name on data that never reached the disk.
void write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, "cannot write", path);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) fail(errno, "cannot flush", path);
}

// Errors that say "not this way" rather than "not at all".
bool refused_by_system(int code) {
    // A full disk (ENOSPC) is not listed, so the caller throws and the target is never truncated
    // for bytes that may not fit.
    return code == EBUSY || code == EXDEV || code == EACCES || code == EPERM || code == EROFS;
}

void rewrite_in_place(const fs::path& target, std::string_view bytes) {
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) fail(errno, "cannot open for writing", target);
    FdCloser closer{fd};
    write_all(fd, bytes, target);
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the rename happened; durability of it is best effort
    FdCloser closer{fd};
    ::fsync(fd);
}

}  // namespace

void replace_file_bytes(const fs::path& path, std::string_view bytes) {
    // canonical throws when the file does not exist, so this function never creates a new one.
    const fs::path target = fs::canonical(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) fail(errno, "cannot stat", target);

    TempFile temp(target);
    if (temp.fd() < 0) {
        if (!refused_by_system(temp.error())) fail(temp.error(), "cannot create beside", target);
        rewrite_in_place(target, bytes);
        return;
    }
    // mkstemp creates the file with mode 0600, which would shut other users out after the rename.
    // The mask drops the file type bits: 0100644 becomes 0644.
    if (::fchmod(temp.fd(), st.st_mode & 07777) != 0)
        fail(errno, "cannot set mode of", temp.path());
    // Only root can give the file to another owner; anyone else already owns it.
    if (::fchown(temp.fd(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
        fail(errno, "cannot set owner of", temp.path());
    }
    write_all(temp.fd(), bytes, temp.path());
    temp.close();
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        int code = errno;
        if (!refused_by_system(code)) fail(code, "cannot rename over", target);
        // temp has not been told to keep its file, so the return below also unlinks it.
        rewrite_in_place(target, bytes);
        return;
    }
    temp.keep();
    sync_folder(target.parent_path());
}

#else  // _WIN32

namespace {

struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() { CloseHandle(handle); }
};

struct TempGuard {
    std::wstring name;
    bool armed = true;
    ~TempGuard() {
        if (armed) DeleteFileW(name.c_str());
    }
};

// Call this straight after the failing call, as a later system call may overwrite the code.
[[noreturn]] void fail_last(const std::string& what, const fs::path& path) {
    fail(static_cast<int>(GetLastError()), what, path);
}

// WriteFile takes a 32-bit length, so large input goes out in chunks of at most 256 MiB: 600 MiB
// is written as 256, 256 and 88.
void write_handle(HANDLE h, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) fail_last("cannot write", path);
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(h)) fail_last("cannot flush", path);
}

void rewrite_in_place(const fs::path& target, std::string_view bytes) {
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail_last("cannot open for writing", target);
    HandleCloser closer{h};
    write_handle(h, bytes, target);
}

}  // namespace

void replace_file_bytes(const fs::path& path, std::string_view bytes) {
    const fs::path target = fs::canonical(path);
    wchar_t temp_name[MAX_PATH];
    if (GetTempFileNameW(target.parent_path().c_str(), L"tdh", 0, temp_name) == 0) {
        rewrite_in_place(target, bytes);  // folder not writable for us: the file may be
        return;
    }
    // GetTempFileNameW with 0 as its number has already created the file, so the guard is needed
    // from here on.
    TempGuard temp{temp_name};
    {
        // Share mode 0 keeps others out while the file is filled. The block ends before
        // ReplaceFileW because that call could not open the file while this handle exists.
        HANDLE h = CreateFileW(temp_name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) fail_last("cannot open", temp_name);
        HandleCloser closer{h};
        write_handle(h, bytes, temp_name);
    }
    // ReplaceFileW keeps the target's security descriptor and attributes.
    if (ReplaceFileW(target.c_str(), temp_name, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
        temp.armed = false;
        return;
    }
    DWORD code = GetLastError();
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The target may already be gone; the new file takes its place.
        if (!MoveFileExW(temp_name, target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            fail_last("cannot move into place", target);
        }
        temp.armed = false;
        return;
    }
    rewrite_in_place(target, bytes);  // e.g. the target is held open without delete sharing
}

#endif

}  // namespace tandril::trust
