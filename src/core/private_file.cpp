#include "core/private_file.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "core/random_string.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tandril {

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
#ifdef _WIN32
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
#else
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
#endif
}

// A name beside the target that no other writer picks: hidden, and unique per
// attempt so concurrent writers of the same file never share one.
fs::path temporary_name(const fs::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".tmp-" + get_random_string(8));
}

// The temporary file, removed again unless it was renamed into place. Only a
// file this writer created is ever removed.
struct TemporaryFile {
    fs::path path;
    bool created = false;
    bool committed = false;
    ~TemporaryFile() {
        std::error_code ignored;
        if (created && !committed) fs::remove(path, ignored);
    }
};

#ifdef _WIN32

struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    }
};

// The new file inherits the ACL of the configuration folder, which only the
// user can use.
void write_new_file(TemporaryFile& temp_file, std::string_view bytes) {
    const fs::path& temp = temp_file.path;
    Handle file;
    file.value = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.value == INVALID_HANDLE_VALUE) fail("cannot create file", temp, ::GetLastError());
    temp_file.created = true;
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
        if (!::WriteFile(file.value, bytes.data(), chunk, &written, nullptr)) {
            fail("cannot write file", temp, ::GetLastError());
        }
        bytes.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file.value)) fail("cannot flush file", temp, ::GetLastError());
}

void replace(const fs::path& temp, const fs::path& path) {
    if (!::MoveFileExW(temp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail("cannot replace file", path, ::GetLastError());
    }
}

#else

struct Descriptor {
    int value = -1;
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

void write_new_file(TemporaryFile& temp_file, std::string_view bytes) {
    const fs::path& temp = temp_file.path;
    Descriptor file;
    file.value = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.value < 0) fail("cannot create file", temp, errno);
    temp_file.created = true;
    // The umask can only have removed bits; make it exactly owner read/write.
    if (::fchmod(file.value, 0600) != 0) fail("cannot set the mode of file", temp, errno);
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.value, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) fail("cannot write file", temp, errno);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(file.value) != 0) fail("cannot flush file", temp, errno);
    const int fd = file.value;
    file.value = -1;
    if (::close(fd) != 0) fail("cannot close file", temp, errno);
}

void replace(const fs::path& temp, const fs::path& path) {
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace file", path, errno);
    // Make the rename itself durable. Best effort: the content is safe already
    // and some file systems refuse to sync a folder.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    Descriptor dir;
    dir.value = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.value >= 0) ::fsync(dir.value);
}

#endif

}  // namespace

void write_private_file(const fs::path& path, std::string_view bytes) {
    TemporaryFile temp{temporary_name(path)};
    write_new_file(temp, bytes);
    replace(temp.path, path);
    temp.committed = true;
}

}  // namespace tandril
