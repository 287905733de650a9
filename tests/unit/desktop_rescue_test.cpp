// Moving unsaved work to the failed-uploads folder: never overwriting, never
// leaving that folder whatever the web page sends as the user name.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "editing/desktop_rescue.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tandril::test::read_file;
using tandril::test::TempDir;
using tandril::test::write_file;

// The names in `folder`.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(MoveToDesktop, RepeatedMovesGetChainedSuffixes) {
    TempDir dir;
    const auto base = dir / "Failed";
    const char* expected[] = {"a.txt", "a_1.txt", "a_1_2.txt", "a_1_2_3.txt"};
    for (int i = 0; i < 4; ++i) {
        const auto source = dir / "a.txt";
        write_file(source, "version " + std::to_string(i));
        ASSERT_TRUE(
            tandril::move_to_desktop(base, "alice@acme.localhost", source, "/Shared/Docs/a.txt"));
        EXPECT_FALSE(fs::exists(source));
        const auto target = base / "alice@acme.localhost" / "Shared" / "Docs" / expected[i];
        EXPECT_EQ(read_file(target), "version " + std::to_string(i));
    }
}

struct SplitCase {
    const char* existing;
    const char* next;
};

const SplitCase kSplits[] = {
    {"a.txt", "a_1.txt"},     {"archive.tar.gz", "archive.tar_1.gz"},
    {".bashrc", ".bashrc_1"},  // a leading dot is not an extension
    {"noext", "noext_1"},     {"..x", "..x_1"},
};

class UnusedTarget : public ::testing::TestWithParam<SplitCase> {};

TEST_P(UnusedTarget, KeepsTheExtension) {
    TempDir dir;
    write_file(dir / GetParam().existing, "x");
    EXPECT_EQ(tandril::unused_target(dir / GetParam().existing), dir / GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(Names, UnusedTarget, ::testing::ValuesIn(kSplits));

TEST(UnusedTarget, DanglingLinkCountsAsTaken) {
    TempDir dir;
    fs::create_symlink(dir / "nowhere", dir / "a.txt");
    EXPECT_EQ(tandril::unused_target(dir / "a.txt"), dir / "a_1.txt");
}

struct EscapeCase {
    const char* owner;
    const char* cfs_path;
    const char* relative;  // expected target below the base
};

const EscapeCase kEscapes[] = {
    {"alice@acme", "/Docs/a.txt", "alice@acme/Docs/a.txt"},
    {"alice@acme", "///Docs//./a.txt", "alice@acme/Docs/a.txt"},
    {"../../etc@acme", "/a.txt", ".._.._etc@acme/a.txt"},
    {"..", "/a.txt", "__/a.txt"},
    {".", "/a.txt", "_/a.txt"},
    {"", "/a.txt", "_/a.txt"},
    {"a/b\\c@d", "/a.txt", "a_b_c@d/a.txt"},
    {"C:\\Windows@acme", "/a.txt", "C__Windows@acme/a.txt"},
    {"alice@acme", "/../../../etc/a.txt", "alice@acme/etc/a.txt"},
    {"alice@acme", "/Docs/../../a.txt", "alice@acme/a.txt"},
    {"alice@acme", "/..", "alice@acme/fallback.txt"},
    {"alice@acme", "", "alice@acme/fallback.txt"},
};

class OwnerEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(OwnerEscape, StaysBelowTheFailedUploadsFolder) {
    const auto& c = GetParam();
    const fs::path base = "/base/Failed";
    const auto target = tandril::failed_upload_target(base, c.owner, c.cfs_path, "fallback.txt");
    EXPECT_EQ(target, base / c.relative);
    EXPECT_EQ(target.lexically_normal(), target);
    const auto rel = target.lexically_relative(base);
    EXPECT_FALSE(rel.empty());
    EXPECT_NE(*rel.begin(), "..");
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerEscape, ::testing::ValuesIn(kEscapes));

TEST(OwnerEscape, NulInTheMiddleOfAStdString) {
    const std::string owner("x\0/..@d", 7);
    EXPECT_EQ(tandril::safe_owner_element(owner), "x__..@d");
}

TEST(MoveToDesktop, MissingSourceAnswersFalseAndLeavesNothing) {
    TempDir dir;
    EXPECT_FALSE(
        tandril::move_to_desktop(dir / "Failed", "alice@acme", dir / "missing.txt", "/a.txt"));
    EXPECT_FALSE(fs::exists(dir / "Failed" / "alice@acme" / "a.txt"));
}

// The work of a file an application still has open is copied, named as a
// move would name it, and the file stays.
TEST(CopyToDesktop, KeepsTheSourceAndNeverOverwrites) {
    TempDir dir;
    const auto base = dir / "Failed";
    const auto source = dir / "a.txt";
    const fs::path folder = base / "alice@acme" / "Docs";
    for (const char* name : {"a.txt", "a_1.txt"}) {
        write_file(source, std::string("saved as ") + name);
        const auto copy = tandril::copy_to_desktop(base, "alice@acme", source, "/Docs/a.txt");
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(*copy, folder / name);
        EXPECT_EQ(read_file(*copy), std::string("saved as ") + name);
        EXPECT_EQ(read_file(source), std::string("saved as ") + name);
    }
    EXPECT_EQ(entries(folder), (std::set<std::string>{"a.txt", "a_1.txt"}));
    EXPECT_FALSE(tandril::copy_to_desktop(base, "alice@acme", dir / "missing.txt", "/Docs/b.txt")
                     .has_value());
    EXPECT_EQ(entries(folder), (std::set<std::string>{"a.txt", "a_1.txt"}));
}

// A copy killed half-way leaves its hidden partial file; a later rescue to
// the same name by rename must not leave it behind as if it were work.
TEST(MoveToDesktop, RemovesThePartialCopyOfAKilledCopyToTheSameName) {
    TempDir dir;
    const auto base = dir / "Failed";
    const fs::path folder = base / "alice@acme" / "Docs";
    fs::create_directories(folder);
    write_file(folder / ".a.txt.partial", "");
    write_file(dir / "a.txt", "the work");
    ASSERT_TRUE(tandril::move_to_desktop(base, "alice@acme", dir / "a.txt", "/Docs/a.txt"));
    EXPECT_EQ(entries(folder), std::set<std::string>{"a.txt"});
}

TEST(MoveFile, CopyFallbackKeepsContentModeAndTimesAndRemovesTheSource) {
    TempDir dir;
    write_file(dir / "src", std::string(300000, 'z'));
    fs::permissions(dir / "src", fs::perms::owner_read | fs::perms::owner_write);
    const auto mtime = fs::last_write_time(dir / "src");
    tandril::copy_then_remove(dir / "src", dir / "dst");
    EXPECT_FALSE(fs::exists(dir / "src"));
    EXPECT_EQ(read_file(dir / "dst"), std::string(300000, 'z'));
    EXPECT_EQ(fs::status(dir / "dst").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::last_write_time(dir / "dst"), mtime);
}

TEST(MoveFile, CopyFallbackNeverOverwrites) {
    TempDir dir;
    write_file(dir / "src", "new");
    write_file(dir / "dst", "old");
    EXPECT_THROW(tandril::copy_then_remove(dir / "src", dir / "dst"), fs::filesystem_error);
    EXPECT_EQ(read_file(dir / "dst"), "old");
    EXPECT_TRUE(fs::exists(dir / "src"));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"dst", "src"}));
}

// An agent killed half-way through a copy leaves a hidden partial copy and
// never a file under the real name; the next rescue to the name replaces it.
TEST(MoveFile, CopyReplacesTheHiddenLeftoverOfAKilledCopy) {
    TempDir dir;
    write_file(dir / ".dst.partial", "half");
    fs::permissions(dir / ".dst.partial", fs::perms::owner_read);
    write_file(dir / "src", "whole");
    std::vector<std::string> steps;
    tandril::copy_then_remove(dir / "src", dir / "dst", [&](std::string_view step) {
        steps.emplace_back(step);
        if (step == "rescue:copying") {
            EXPECT_FALSE(fs::exists(dir / "dst"));
        } else {
            EXPECT_EQ(read_file(dir / "dst"), "whole");
        }
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"rescue:copying", "rescue:copied"}));
    EXPECT_EQ(read_file(dir / "dst"), "whole");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"dst"});
}

// How a copy ended in the child process that ran it.
enum class ChildOutcome { Threw = 10, Returned = 11, OtherError = 12 };

// Runs copy_then_remove in a child process whose files may not grow beyond
// `limit` bytes, with SIGXFSZ ignored: the write that reaches the limit is
// cut short and the next fails with EFBIG, as on a full disk. The limit
// ends with the child, so the test process keeps its own.
int copy_with_file_size_limit(const fs::path& source, const fs::path& target, rlim_t limit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(1);
        int outcome = static_cast<int>(ChildOutcome::Returned);
        try {
            tandril::copy_then_remove(source, target);
        } catch (const fs::filesystem_error&) {
            outcome = static_cast<int>(ChildOutcome::Threw);
        } catch (...) {
            outcome = static_cast<int>(ChildOutcome::OtherError);
        }
        ::_exit(outcome);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MoveFile, CopyFailingPartWayLeavesNoTargetAndKeepsTheSource) {
    TempDir dir;
    // Bigger than one copy block, so the copy fails after a full block and a
    // cut-short one have reached the target.
    const std::string content(300000, 'q');
    for (const rlim_t limit : {rlim_t{0}, rlim_t{1000}, rlim_t{131072}, rlim_t{200000}}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        write_file(dir / "src", content);
        EXPECT_EQ(copy_with_file_size_limit(dir / "src", dir / "dst", limit),
                  static_cast<int>(ChildOutcome::Threw));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dst")));
        EXPECT_EQ(read_file(dir / "src"), content);
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"src"}) << "no partial copy left";
    }
}

}  // namespace
