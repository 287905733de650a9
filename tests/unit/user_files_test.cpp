// Finding the user's real files in an edit folder tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "editing/readme_file.h"
#include "editing/user_files.h"
#include "test_support.h"
#include "unprivileged.h"

namespace {

namespace fs = std::filesystem;
using tandril::test::TempDir;
using tandril::test::write_file;

std::set<std::string> relative_names(const std::vector<fs::path>& files, const fs::path& base) {
    std::set<std::string> out;
    for (const auto& f : files) out.insert(f.lexically_relative(base).string());
    return out;
}

TEST(FindNonTempFiles, SkipsTemporaryFilesAndTheInformationFile) {
    TempDir dir;
    for (const char* name :
         {"Report.docx", "~$Report.docx", "~WRL0001.tmp", "README.txt", "README_BROLDA.txt",
          "notes.txt~", "tmp.txt", "sub/inner.txt", "sub/.~lock.inner.txt#", "sub/deeper/x.csv"}) {
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, "x");
    }
    fs::create_symlink(dir / "Report.docx", dir / "link.docx");
    fs::create_directories(dir / "linked");
    fs::create_directory_symlink(dir / "sub", dir / "linked" / "to_sub");
    const auto found = tandril::find_non_temp_files(dir.path(), false);
    // A user's README_BROLDA.txt with no agent header is handed out.
    EXPECT_EQ(relative_names(found, dir.path()),
              (std::set<std::string>{"Report.docx", "README_BROLDA.txt", "tmp.txt", "sub/inner.txt",
                                     "sub/deeper/x.csv"}));
    // Parents before children.
    const auto pos = [&](const char* name) {
        return std::find(found.begin(), found.end(), dir / name) - found.begin();
    };
    EXPECT_LT(pos("tmp.txt"), pos("sub/inner.txt"));
    EXPECT_LT(pos("sub/inner.txt"), pos("sub/deeper/x.csv"));
}

// What vim, Emacs, Kate and GLib leave in an edit folder while the user
// edits report.txt is never taken for the user's work (and so never moved to
// the Desktop); a copy the user saved under another name is.
TEST(FindNonTempFiles, SkipsLinuxEditorsSwapLockAndSaveFiles) {
    TempDir dir;
    for (const char* name :
         {"report.txt", "__td_upload_copy", ".report.txt.swp", ".report.txt.swo", "4913",
          "#report.txt#", ".report.txt.kate-swp", ".goutputstream-A1B2C3", "report (copy).txt"})
        write_file(dir / name, "x");
    fs::create_symlink("user@host.4242:1765800000", dir / ".#report.txt");
    tandril::create_readme(dir.path(), "report.txt", {"l", "c", "u", "d"});
    EXPECT_EQ(relative_names(tandril::find_non_temp_files(dir.path(), false), dir.path()),
              (std::set<std::string>{"report.txt", "report (copy).txt"}));
}

TEST(FindNonTempFiles, InformationFileBesideAnEditedReadmeIsSkipped) {
    TempDir dir;
    write_file(dir / "README.txt", "the edited file");
    tandril::create_readme(dir.path(), "README.txt", {"l", "c", "u", "d"});
    EXPECT_TRUE(tandril::find_non_temp_files(dir.path(), false).empty());
}

TEST(FindNonTempFiles, VisitorMayMoveFilesAway) {
    TempDir dir;
    TempDir elsewhere;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(dir / name, name);
    int seen = 0;
    tandril::for_each_non_temp_file(dir.path(), [&](const fs::path& file) {
        ++seen;
        fs::rename(file, elsewhere / file.filename().string());
    });
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// As an ordinary user (root reads every folder).
TEST(FindNonTempFiles, MissingOrUnreadableFolderGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(tandril::find_non_temp_files(dir / "missing").empty());
    fs::create_directories(dir / "locked");
    write_file(dir / "locked" / "x.txt", "x");
    write_file(dir / "open.txt", "x");
    tandril::test::give_to_unprivileged(dir.path());
    fs::permissions(dir / "locked", fs::perms::none);
    // What the scan found, as the user sees it: 1 for the readable file
    // beside the folder, 2 for the one inside it.
    const int found = tandril::test::run_unprivileged([&] {
        int seen = 0;
        for (const auto& file : tandril::find_non_temp_files(dir.path(), false))
            seen |= file.filename() == "open.txt" ? 1 : 2;
        return seen;
    });
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(found, 1);
}

// Which of the README-like files in an edit folder the scan hands out, on
// this case-sensitive volume. Agent files hold the information file's text,
// user files anything else; the edited file is among the user files.
struct ReadmeScanCase {
    const char* what;
    std::vector<const char*> agent_files;
    std::vector<const char*> user_files;
    std::set<std::string> handed_out;
};

const ReadmeScanCase kReadmeScans[] = {
    {"edited readme.txt, information file README_BROLDA.txt",
     {"README_BROLDA.txt"},
     {"readme.txt"},
     {"readme.txt"}},
    {"edited ReadMe.TXT, information file README_BROLDA.txt",
     {"README_BROLDA.txt"},
     {"ReadMe.TXT"},
     {"ReadMe.TXT"}},
    {"edited README.TXT, information file spelled readme_brolda.txt",
     {"readme_brolda.txt"},
     {"README.TXT"},
     {"README.TXT"}},
    {"the agent's text in readme.txt is the information file",
     {"readme.txt"},
     {"Report.docx"},
     {"Report.docx"}},
    {"a user's readme.TXT beside the information file README.txt",
     {"README.txt"},
     {"Report.docx", "readme.TXT"},
     {"Report.docx", "readme.TXT"}},
    {"edited readme_brolda.txt beside the information file README.txt",
     {"README.txt"},
     {"readme_brolda.txt"},
     {"readme_brolda.txt"}},
    {"a user's README_BROLDA.txt beside an edited readme.txt",
     {},
     {"readme.txt", "README_BROLDA.txt"},
     {"readme.txt", "README_BROLDA.txt"}},
    {"the agent's text in README_BROLDA.txt with no README.txt beside it",
     {"README_BROLDA.txt"},
     {"notes.txt"},
     {"notes.txt", "README_BROLDA.txt"}},
};

void PrintTo(const ReadmeScanCase& c, std::ostream* os) {
    *os << c.what;
}

class ReadmeScan : public ::testing::TestWithParam<ReadmeScanCase> {};

TEST_P(ReadmeScan, HandsOutEverythingButTheInformationFile) {
    const auto& c = GetParam();
    TempDir dir;
    for (const char* name : c.user_files) write_file(dir / name, "the user's own text");
    for (const char* name : c.agent_files)
        write_file(dir / name, tandril::readme_content({"l", "c", "u", "d"}));
    EXPECT_EQ(relative_names(tandril::find_non_temp_files(dir.path(), false), dir.path()),
              c.handed_out)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(Names, ReadmeScan, ::testing::ValuesIn(kReadmeScans));

}  // namespace
