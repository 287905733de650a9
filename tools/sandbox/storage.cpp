/*
 * Keeps numbered versions of each path as plain files, with the directory itself as the only
 * index. An upload is first streamed to a temporary file by stage, then publish picks the next
 * number under a mutex and renames the file into the folder of its path. Beside a body "v3" lies
 * its digest "v3.sha224"; the folder also holds the original path as text and, when set, an empty
 * "readonly" marker. Lookups take no lock and rely on the body appearing last.
 */
#include "storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "util.h"

namespace tandril::sandbox {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& file) {
    // A file that cannot be opened reads as empty text and raises no error.
    std::ifstream in(file, std::ios::binary);
    return slurp(in);
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file descriptor closed on scope exit.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership, so the destructor will not close the same number a second time, when it
    // may already belong to another open file.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may accept fewer bytes than asked, so the loop moves on by what was taken until
        // nothing is left.
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Storage::Storage(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_ / "files");
    fs::create_directories(root_ / "tmp");
}

fs::path Storage::folder(const std::string& path) const {
    return root_ / "files" / sha224_hex(path);
}

uint64_t Storage::newest(const fs::path& dir) const {
    std::error_code ec;
    uint64_t best = 0;
    // With the error code form, a folder that does not exist yields no entries, and the result
    // stays 0, meaning no version.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        // Leaves just the bodies: "path" and "readonly" fail the "v" test, and "v3.sha224" fails
        // the dot test. Numbers are compared as integers, so v10 beats v2, which text order would
        // get wrong.
        if (name.size() < 2 || name[0] != 'v' || name.find('.') != std::string::npos) continue;
        best = std::max<uint64_t>(best, std::strtoull(name.c_str() + 1, nullptr, 10));
    }
    return best;
}

std::optional<FileVersion> Storage::get(const std::string& path,
                                        std::optional<uint64_t> version) const {
    fs::path dir = folder(path);
    uint64_t n = version ? *version : newest(dir);
    fs::path file = dir / ("v" + std::to_string(n));
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    // Versions start at 1, so 0 stands for an empty folder. Asking for a number that was never
    // published ends here too, through the error from file_size.
    if (n == 0 || ec) return std::nullopt;
    FileVersion out{path, n, size, read_text(dir / ("v" + std::to_string(n) + ".sha224")), file};
    auto mtime = fs::last_write_time(file, ec);
    out.mtime = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                    .count();
    out.readonly = fs::exists(dir / "readonly");
    return out;
}

Storage::Staged Storage::stage(const Reader& read,
                               const std::function<std::string()>& digest_of_body) {
    std::string tmpl = (root_ / "tmp" / "upload-XXXXXX").string();
    // mkstemp replaces the X characters inside the string itself, so the real file name is known
    // only after this call.
    Fd fd(::mkstemp(tmpl.data()));
    if (fd.get() < 0) throw std::runtime_error("cannot create an upload file");
    fs::path tmp = tmpl;
    Digest digest("SHA-224");
    std::vector<char> buf(256 * 1024);
    try {
        while (size_t got = read(buf.data(), buf.size())) {
            if (!write_all(fd.get(), buf.data(), got))
                throw std::runtime_error("disk write failed");
            // When the caller supplies a digest, it is asked for only after the reader has reached
            // its end, since it describes the bytes read so far.
            if (!digest_of_body) digest.update(buf.data(), got);
        }
    } catch (...) {
        // A failed read or write must not leave a partial upload behind. The descriptor is closed
        // by its owner as the exception leaves.
        fs::remove(tmp);
        throw;
    }
    ::close(fd.release());
    return {tmp, digest_of_body ? digest_of_body() : digest.hex_final()};
}

std::optional<FileVersion> Storage::publish(const std::string& path, const Staged& staged,
                                            bool only_new) {
    fs::path dir = folder(path);
    // Choosing the number and renaming must be one step. Otherwise two uploads could both see v4
    // as newest, and the second rename to v5 would replace the first body.
    std::lock_guard lock(publish_mutex_);
    uint64_t n = newest(dir) + 1;
    // The next number is above 1 exactly when some version exists. The staged body is then
    // dropped, as nothing else would pick it up.
    if (only_new && n > 1) {
        fs::remove(staged.file);
        return std::nullopt;
    }
    fs::create_directories(dir);
    if (!fs::exists(dir / "path")) write_text(dir / "path", path);
    // The digest goes in before the body. A lookup tests for the body file, so it cannot find a
    // version whose digest is still unwritten.
    write_text(dir / ("v" + std::to_string(n) + ".sha224"), staged.sha224);
    fs::rename(staged.file, dir / ("v" + std::to_string(n)));
    return get(path, n);
}

FileVersion Storage::store(const std::string& path, const Reader& read,
                           const std::function<std::string()>& digest) {
    // Without only_new, publish does not take its early empty return, and the lookup that follows
    // finds the file just renamed.
    return *publish(path, stage(read, digest), false);
}

std::optional<FileVersion> Storage::create(const std::string& path, const Reader& read,
                                           const std::function<std::string()>& digest) {
    return publish(path, stage(read, digest), true);
}

std::optional<FileVersion> Storage::create(const std::string& path, const std::string& content) {
    size_t pos = 0;
    return create(path, [&](char* out, size_t size) {
        // With 300000 bytes and the 262144-byte buffer of stage, the calls return 262144, 37856
        // and then 0, which ends the upload.
        size_t n = std::min(size, content.size() - pos);
        std::copy_n(content.data() + pos, n, out);
        pos += n;
        return n;
    });
}

bool Storage::empty() const {
    return list().empty();
}

void Storage::set_readonly(const std::string& path, bool readonly) {
    fs::path dir = folder(path);
    if (readonly) {
        // A path may be marked before its first upload. The folder then has no version, so get and
        // list still treat the path as absent.
        fs::create_directories(dir);
        if (!fs::exists(dir / "path")) write_text(dir / "path", path);
        write_text(dir / "readonly", "");
    } else {
        fs::remove(dir / "readonly");
    }
}

nlohmann::json Storage::list() const {
    nlohmann::json out = nlohmann::json::array();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_ / "files", ec)) {
        // The folder name is a hash and cannot be turned back into the path, so the path comes
        // from the text file stored inside.
        std::string path = read_text(entry.path() / "path");
        auto latest = get(path);
        if (!latest) continue;
        out.push_back({{"path", path},
                       {"version", latest->version},
                       {"size", latest->size},
                       {"sha224", latest->sha224},
                       {"readonly", latest->readonly}});
    }
    return out;
}

}  // namespace tandril::sandbox
