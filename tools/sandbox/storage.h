#pragma once
// File versions on disk. Each cloud path gets a folder named by the SHA-224
// of the path; every upload becomes a new numbered version file in it.
// Bodies stream through a temporary file and are never held in memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tandril::sandbox {

struct FileVersion {
    std::string path;  // cloud path (decoded)
    uint64_t version = 0;
    uint64_t size = 0;
    std::string sha224;
    std::filesystem::path file;
    int64_t mtime = 0;  // seconds since the epoch
    bool readonly = false;
};

class Storage {
  public:
    using Reader = std::function<size_t(char*, size_t)>;  // 0 at the end

    explicit Storage(std::filesystem::path root);
    // The newest version, or the given one; nullopt when there is none.
    std::optional<FileVersion> get(const std::string& path,
                                   std::optional<uint64_t> version = std::nullopt) const;
    // Streams `read` into a new version and returns it. `digest`, when
    // given, supplies the SHA-224 of what was read (the request body already
    // hashes itself for the journal), saving a second pass over the bytes.
    FileVersion store(const std::string& path, const Reader& read,
                      const std::function<std::string()>& digest = {});
    // As store, but only for a path without any version: nullopt (and
    // nothing stored) when the path already has one, checked at the moment
    // the new file is published.
    std::optional<FileVersion> create(const std::string& path, const Reader& read,
                                      const std::function<std::string()>& digest = {});
    std::optional<FileVersion> create(const std::string& path, const std::string& content);
    // True when no path has a version.
    bool empty() const;
    void set_readonly(const std::string& path, bool readonly);
    nlohmann::json list() const;

  private:
    struct Staged {
        std::filesystem::path file;  // the body, in the temporary folder
        std::string sha224;
    };
    Staged stage(const Reader& read, const std::function<std::string()>& digest);
    std::optional<FileVersion> publish(const std::string& path, const Staged& staged,
                                       bool only_new);
    std::filesystem::path folder(const std::string& path) const;
    uint64_t newest(const std::filesystem::path& folder) const;
    std::filesystem::path root_;
    std::mutex publish_mutex_;  // numbering and renaming of new versions
};

}  // namespace tandril::sandbox
