// Files written into the configuration folder: owner-only, replaced whole,
// and no temporary file left behind.

#include "core/files/file_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each test works in a fresh TempDir and judges replace_file from outside: read_file gives back
// the bytes, mode_of the permission bits and names_in the full folder listing, where a leftover
// temporary file would show up as an extra name. mode_of returns 0 when stat fails, so a missing
// target can't pass for 0600.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

struct Case {
    const char* name;
    bool exists_before;
    unsigned mode_before;
    mode_t umask;
    std::string content;
};

TEST(WritePrivateFile, WritesOwnerOnlyFileWithTheBytes) {
    // mode_before only matters when exists_before is set. The binary case passes its length of 4,
    // because building the string from the literal alone would stop at the NUL and keep just "a".
    const Case cases[] = {
        {"new file", false, 0, 022, "key material"},
        {"new file, open umask", false, 0, 0, "key material"},
        {"replaces a world-readable file", true, 0644, 022, "new"},
        {"empty content", true, 0600, 022, ""},
        {"binary content", false, 0, 022, std::string("a\0b\xff", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "pkey.txt";
        if (c.exists_before) {
            test::write_file(path, "old content that is longer than the new one");
            fs::permissions(path, fs::perms(c.mode_before), fs::perm_options::replace);
        }
        // The umask belongs to the whole process, so it is changed just around the call. With 0
        // nothing is masked off, so the 0600 has to come from replace_file itself.
        const mode_t previous = ::umask(c.umask);
        replace_file(path, c.content);
        ::umask(previous);
        EXPECT_EQ(test::read_file(path), c.content);
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pkey.txt"});
    }
}

TEST(WritePrivateFile, FailureLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    fs::create_directory(dir / "cert.txt");  // a folder cannot be replaced by a file
    EXPECT_THROW(replace_file(dir / "cert.txt", "x"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir / "cert.txt"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cert.txt"});
}

TEST(WritePrivateFile, MissingFolderIsAnError) {
    TempDir dir;
    EXPECT_THROW(replace_file(dir / "missing" / "cert.txt", "x"), fs::filesystem_error);
    // The missing parent must not be created as a side effect.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace tandril
