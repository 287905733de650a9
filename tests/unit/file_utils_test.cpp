// Stable file times, checksums, copying with a digest, printable times and
// the information file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/files/long_path.h"
#include "core/text/time_text.h"
#include "editing/readme_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tandril::test::read_file;
using tandril::test::TempDir;
using tandril::test::write_file;

// These tests run the file helpers against real files in a TempDir and compare the results with
// fixed values. Where one fact can be reached in several ways, the ways are checked against each
// other: a returned time against a raw stat, a file's digest against the digest of a copy and of a
// piecewise feed. Digests and printable times are table-driven, with one run for each row.
TEST(SanitizedStat, ZeroTimesBecomeNowAndAreWrittenBack) {
    TempDir dir;
    const auto file = dir / "a.txt";
    write_file(file, "hello");
    const utimbuf zero{0, 0};
    ASSERT_EQ(::utime(file.c_str(), &zero), 0);
    // The clock may tick during the call, so the substituted time is held between two readings
    // instead of being compared with one.
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    const auto st = tandril::sanitized_stat(file);
    const auto after = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_GE(st.mtime, before);
    EXPECT_LE(st.mtime, after);
    EXPECT_GE(st.atime, before);
    EXPECT_EQ(st.size, 5u);
    struct stat raw {};
    ASSERT_EQ(::stat(file.c_str(), &raw), 0);
    // Reading the file again without the helper proves that the new times reached the disk and not
    // just the returned struct.
    EXPECT_EQ(raw.st_mtime, st.mtime);
    EXPECT_EQ(raw.st_atime, st.atime);
    // The second look sees the stored times, not another "now".
    EXPECT_EQ(tandril::sanitized_stat(file).mtime, st.mtime);
}

TEST(SanitizedStat, OrdinaryTimesAreCutToWholeSeconds) {
    TempDir dir;
    const auto file = dir / "a.txt";
    write_file(file, "x");
    // utimensat takes the access time first and the modification time second. Both fractions are
    // close to a full second, so rounding would show: 1600000000.9 must give 1600000000, not
    // 1600000001.
    const timespec times[2] = {{1600000000, 900000000}, {1500000000, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto st = tandril::sanitized_stat(file);
    EXPECT_EQ(st.atime, 1600000000);
    EXPECT_EQ(st.mtime, 1500000000);
    EXPECT_EQ(tandril::get_lastmtime(file), 1500000000);
}

TEST(SanitizedStat, MissingFileThrows) {
    TempDir dir;
    EXPECT_THROW(tandril::sanitized_stat(dir / "missing"), fs::filesystem_error);
}

struct DigestCase {
    const char* digest;
    std::string content;
    const char* hex;  // from Python hashlib
};

// The empty rows pin the digest of no data at all. In the long row, 300000 bytes make two full
// blocks of 131072 and a rest of 37856, so a short last block is covered too.
const DigestCase kDigests[] = {
    {"SHA-224", "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {"SHA-224", "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    // Longer than one 128 KiB block, so the blocks are chained.
    {"SHA-224", std::string(300000, 'a'),
     "1821875edb95619c9aeb7bda36720c00c34c1398cb393ec5aca47816"},
};

class Checksum : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Checksum, FileAndCopyGiveTheKnownDigest) {
    const auto& c = GetParam();
    TempDir dir;
    write_file(dir / "f", c.content);
    const std::string file_digest = tandril::get_checksum(dir / "f", c.digest);
    EXPECT_EQ(file_digest, c.hex);
    std::istringstream in(c.content);
    std::ostringstream out;
    // The copy must return the same digest as reading the file and also pass the bytes on
    // unchanged.
    EXPECT_EQ(tandril::copy_with_digest(in, out, 4096, c.digest), file_digest);
    EXPECT_EQ(out.str(), c.content);
    // Fed in uneven pieces, as a download arrives; ending it twice gives
    // the same value and a late piece no longer counts.
    tandril::RunningChecksum running(c.digest);
    // The pieces grow as 1, 4, 13, 40 and so on. pos advances by the old piece before piece is
    // enlarged, so no byte is skipped or fed twice. For "abc" the feeds are "a" and then "bc",
    // since substr cuts the last piece at the end of the text. Empty content is never fed.
    for (std::size_t pos = 0, piece = 1; pos < c.content.size();
         pos += piece, piece = piece * 3 + 1)
        running.update(std::string_view(c.content).substr(pos, piece));
    EXPECT_EQ(running.hex(), file_digest);
    running.update("late");
    EXPECT_EQ(running.hex(), file_digest);
}

INSTANTIATE_TEST_SUITE_P(Digests, Checksum, ::testing::ValuesIn(kDigests));

// Failure is reported as empty text, not as an exception, unlike sanitized_stat. A plain TEST can
// share the name Checksum because the parameterized runs are registered as Digests/Checksum.
TEST(Checksum, UnreadableFileGivesEmptyText) {
    TempDir dir;
    EXPECT_EQ(tandril::get_checksum(dir / "missing"), "");
    EXPECT_EQ(tandril::get_checksum(dir.path()), "");  // a folder
}

struct TimeCase {
    double timestamp;
    const char* text;
};

// Zero stands for no time and gives empty text, not the start of 1970. In the last row the
// fraction .9999996 rounds to 1.000000 at six digits, so the carry has to move the seconds from 20
// to 21.
const TimeCase kTimes[] = {
    {0, ""},
    {1, "1970-01-01 00:00:01.000000"},
    {1700000000.5, "2023-11-14 22:13:20.500000"},
    {1700000000.25, "2023-11-14 22:13:20.250000"},
    {1700000000.9999996, "2023-11-14 22:13:21.000000"},
};

class TimestampText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimestampText, WritesUtcWithMicroseconds) {
    EXPECT_EQ(tandril::timestamp_to_str(GetParam().timestamp), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, TimestampText, ::testing::ValuesIn(kTimes));

TEST(SilentRemove, RemovesAndIgnoresMissingFiles) {
    TempDir dir;
    write_file(dir / "a", "x");
    tandril::silent_remove(dir / "a");
    EXPECT_FALSE(fs::exists(dir / "a"));
    // Removing the same file again must stay quiet, so callers need not check that it exists.
    EXPECT_NO_THROW(tandril::silent_remove(dir / "a"));
}

TEST(ForceUnc, LeavesPosixPathsAlone) {
    EXPECT_EQ(tandril::force_unc("/a/b"), fs::path("/a/b"));
}

TEST(Readme, HasTheSixLinesExactly) {
    TempDir dir;
    const tandril::ReadmeFacts facts{"/tmp/x/Report.docx", "/Shared/Report.docx", "alice",
                                     "https://acme.localhost"};
    // An existing README.txt is overwritten as long as the edited file has a different name.
    write_file(dir / "README.txt", "old");
    const auto path = tandril::create_readme(dir.path(), "Report.docx", facts);
    EXPECT_EQ(path, dir / "README.txt");
    EXPECT_EQ(read_file(path),
              "Use following information to manually upload file to Brolda in case of any error:\n"
              "\n"
              "LOCAL FILE PATH: /tmp/x/Report.docx\n"
              "BROLDA FILE PATH: /Shared/Report.docx\n"
              "USER NAME: alice\n"
              "DOMAIN NAME: https://acme.localhost\n");
    EXPECT_TRUE(tandril::is_agent_readme(path));
}

TEST(Readme, UsesTheOtherNameBesideAnEditedReadme) {
    TempDir dir;
    write_file(dir / "README.txt", "the user's own text");
    // Here the edited file is itself called README.txt, so writing the information under that name
    // would destroy the user's document. The name passed as second argument makes the difference,
    // since README.txt exists beforehand in the previous test as well.
    const auto path = tandril::create_readme(dir.path(), "README.txt", {"l", "c", "u", "d"});
    EXPECT_EQ(path, dir / "README_BROLDA.txt");
    EXPECT_EQ(read_file(dir / "README.txt"), "the user's own text");
    EXPECT_FALSE(tandril::is_agent_readme(dir / "README.txt"));
}

}  // namespace
