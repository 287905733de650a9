// Finding the user's real files in an edit folder tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "editing/dataguard.h"
#include "editing/readme_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tandril::test::TempDir;
using tandril::test::write_file;

// Turns the paths into a sorted set of names relative to the base, so the comparison depends
// neither on the temporary folder nor on the order found. Order is checked separately.
std::set<std::string> relative_names(const std::vector<fs::path>& files, const fs::path& base) {
    std::set<std::string> out;
    for (const auto& f : files) out.insert(f.lexically_relative(base).string());
    return out;
}

TEST(FindNonTempFiles, SkipsTemporaryFilesAndTheInformationFile) {
    TempDir dir;
    // Each skipped name has a near twin that must be kept: notes.txt~ is temporary while tmp.txt
    // is not, and a folder is searched even if it also holds a lock file.
    for (const char* name :
         {"Report.docx", "~$Report.docx", "~WRL0001.tmp", "README.txt", "README_BROLDA.txt",
          "notes.txt~", "tmp.txt", "sub/inner.txt", "sub/.~lock.inner.txt#", "sub/deeper/x.csv"}) {
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, "x");
    }
    // Neither link may show up in the result. Following the folder link would report the files of
    // sub a second time under linked/to_sub.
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
        // Gives the index in the result. A missing name would give the size of the list, but the
        // set comparison above already reports that.
        return std::find(found.begin(), found.end(), dir / name) - found.begin();
    };
    EXPECT_LT(pos("tmp.txt"), pos("sub/inner.txt"));
    EXPECT_LT(pos("sub/inner.txt"), pos("sub/deeper/x.csv"));
}

TEST(FindNonTempFiles, InformationFileBesideAnEditedReadmeIsSkipped) {
    TempDir dir;
    write_file(dir / "README.txt", "the edited file");
    // Unlike the hand-written README_BROLDA.txt in the test above, the information file here comes
    // from the agent's own code, so the search must recognise it and come back empty.
    tandril::create_readme(dir.path(), "README.txt", {"l", "c", "u", "d"});
    EXPECT_TRUE(tandril::find_non_temp_files(dir.path(), false).empty());
}

TEST(FindNonTempFiles, VisitorMayMoveFilesAway) {
    TempDir dir;
    TempDir elsewhere;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(dir / name, name);
    int seen = 0;
    // Each file disappears from the folder while the search is still under way. Exactly three
    // visits show that removing the current entry makes the walk neither skip nor repeat one.
    tandril::for_each_non_temp_file(dir.path(), [&](const fs::path& file) {
        ++seen;
        fs::rename(file, elsewhere / file.filename().string());
    });
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FindNonTempFiles, MissingOrUnreadableFolderGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(tandril::find_non_temp_files(dir / "missing").empty());
    fs::create_directories(dir / "locked");
    write_file(dir / "locked" / "x.txt", "x");
    fs::permissions(dir / "locked", fs::perms::none);
    std::error_code ec;
    // Taking the error code keeps a refused folder from throwing here; the probe only finds out
    // whether the permissions have any effect for this user.
    fs::directory_iterator probe(dir / "locked", ec);
    const bool can_read_anyway = !ec;  // root reads every folder
    const auto found = tandril::find_non_temp_files(dir.path(), false);
    // Restored before the checks, so that the folder can be emptied and removed when the test
    // ends.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    if (!can_read_anyway) {
        EXPECT_TRUE(found.empty());
    }
}

}  // namespace
