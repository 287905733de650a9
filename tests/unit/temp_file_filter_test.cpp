// Which names count as an application's leftovers: the documented edge cases
// plus real leftovers of LibreOffice, Word, Excel, FUSE and the desktops.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "editing/temp_file_filter.h"
#include "test_support.h"

namespace {

using tandril::is_filtered_name;
using tandril::is_temporary_file;
using tandril::is_temporary_name;

struct NameCase {
    const char* name;
    bool temporary;
};

const NameCase kNames[] = {
    // Office and editors.
    {"~$Report.docx", true},
    {"~$x.docx", true},
    {"~WRL0001.tmp", true},
    {"~WRL1234.tmp", true},
    {"Report.docx.tmp", true},
    {".~lock.Report.odt#", true},
    {"~$Budget.xlsx (deleted)", true},
    {"~$Budget.csv", false},
    {"~$Deck.PPTX", true},
    {"~$r.DOCX\xC2\xA0(deleted)", true},  // NBSP is whitespace
    {"word work file 1.tmp", true},
    {"Word Work File L_3", true},
    {"A1B2C3D4", true},  // Excel temporary copy
    {"1A2B3C4D", true},
    {"deadbeef", true},
    {"deadbeefs", false},
    {"PowerPoint Temp", true},
    {"aab12345", true},
    {"AAB12345", true},
    {"aa\xE2\x84\xAA"
     "12345",
     true},  // Kelvin sign folds to k
    {"aab1234", false},
    {"atmp1234", true},
    {"atmp12345", false},
    {"file.dwl", true},
    {"file.dwl2", true},
    {"file.dwl3", false},
    {"a.$$$", true},
    {"a.sv$", true},
    {"a.ac$", true},
    {"file.sas.b12", true},
    {"file.rdg.new", true},
    {"file.rdg.old", true},
    {"x._attribs_", true},
    // Downloads.
    {"foo.crdownload", true},
    {"foo.opdownload", true},
    {"foo.download", true},
    {"Movie.mkv.part", true},
    {"a.b.partial", true},
    {".partial", false},
    // Desktop and OS metadata.
    {"Thumbs.db", true},
    {"thumbs_db", true},  // the unescaped dot matches any character
    {"desktop.ini", true},
    {".ds_store", true},
    {".DS_Store", true},
    {".metadata_never_index", true},
    {"Icon\r", true},
    {"Icon\r\n", true},  // "$" also matches before one final line feed
    {"._Report.docx", true},
    {".~Report", true},
    {".x.icloud", true},
    {"x.icloud", false},
    {"~x.idlk", true},
    {"x-spotlight", true},
    {".fuse_hidden0000000100000001", true},
    // Tildes.
    {"notes.txt~", true},
    {"\xC3\xA9t\xC3\xA9~", true},
    {"Report~.docx", true},
    // "$" matches before one final line feed only.
    {"x.tmp\n", true},
    {"x.tmp\n\n", false},
    // The agent's upload copy.
    {"__td_upload_copy", true},
    {"__TD_UPLOAD_COPY", true},
    {"__td_upload_copy.txt", false},
    // A name that is not UTF-8 still matches on its valid part.
    {"\x80"
     "bad.tmp",
     true},
    {"\xFF"
     "bad.txt",
     false},
    // The user's files.
    {"Report.docx", false},
    {"notes.txt", false},
    {"tmp.txt", false},
    {"README_BROLDA.txt", false},
    {"budget.xls", false},
    {"caf\xC3\xA9.txt", false},
    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", false},
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.name));
}

class FilteredName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FilteredName, MatchesAsDocumented) {
    const auto& c = GetParam();
    EXPECT_EQ(is_filtered_name(c.name), c.temporary) << testing::PrintToString(std::string(c.name));
}

INSTANTIATE_TEST_SUITE_P(Names, FilteredName, ::testing::ValuesIn(kNames));

// The leftovers of Linux editors and of GLib, which only Linux treats as
// temporary, beside the shared pattern (which knows none of them).
const NameCase kLinuxNames[] = {
    // vim: swap files of report.txt, and its write probe.
    {".report.txt.swp", true},
    {".report.txt.swo", true},
    {".report.txt.swa", true},
    {".bashrc.swp", true},
    {".report.txt.swq", false},  // vim counts down from "p"
    {".Report.txt.SWP", false},  // names are case-sensitive here
    {"report.txt.swp", false},   // vim's swap beside the file is hidden
    {"report.swp.txt", false},
    {".swp", false},
    {"4913", true},
    {"49130", false},
    {"4913.txt", false},
    {"4913\n", false},
    // Emacs: lock link and auto-save file.
    {".#notes.txt", true},
    {"#notes#", true},
    {"#notes.txt#", true},
    {"notes#", false},
    {"#notes", false},
    {"##", false},
    // Kate.
    {".notes.txt.kate-swp", true},
    {"notes.kate-swp.txt", false},
    // GLib's atomic save.
    {".goutputstream-X1Y2Z3", true},
    {".goutputstream-X1Y2Z", false},
    {"goutputstream-X1Y2Z3", false},
    // The user's files.
    {"report.txt", false},
    {"#1 priorities.txt", false},
    {"swap.swp", false},
};

class LinuxTemporaryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LinuxTemporaryName, IsTemporaryOnLinuxOnlyBesideTheSharedPattern) {
    const auto& c = GetParam();
    const std::string name = c.name;
    EXPECT_EQ(is_temporary_name(name), c.temporary) << testing::PrintToString(name);
    EXPECT_FALSE(is_filtered_name(name)) << testing::PrintToString(name);
    // A real file of that name is judged the same way.
    tandril::test::TempDir dir;
    tandril::test::write_file(dir / name, "x");
    EXPECT_EQ(is_temporary_file(dir / name, false), c.temporary) << testing::PrintToString(name);
}

INSTANTIATE_TEST_SUITE_P(Names, LinuxTemporaryName, ::testing::ValuesIn(kLinuxNames));

TEST(TemporaryName, IncludesTheSharedPattern) {
    for (const auto& c : kNames)
        EXPECT_EQ(is_temporary_name(c.name), c.temporary)
            << testing::PrintToString(std::string(c.name));
}

TEST(TemporaryFile, LooksAtTheBaseNameOnly) {
    tandril::test::TempDir dir;
    const auto folder = dir / "~$folder.docx";
    std::filesystem::create_directories(folder);
    tandril::test::write_file(folder / "notes.txt", "x");
    tandril::test::write_file(folder / "Thumbs.db", "x");
    EXPECT_FALSE(is_temporary_file(folder / "notes.txt"));
    EXPECT_TRUE(is_temporary_file(folder / "Thumbs.db"));
}

TEST(TemporaryFile, SymbolicLinkIsTemporaryButItsTargetIsNot) {
    tandril::test::TempDir dir;
    tandril::test::write_file(dir / "Report.docx", "x");
    std::filesystem::create_symlink(dir / "Report.docx", dir / "Report link.docx");
    EXPECT_TRUE(is_temporary_file(dir / "Report link.docx", false));
    EXPECT_FALSE(is_temporary_file(dir / "Report.docx", false));
}

TEST(TemporaryFile, MissingFileWithAnOrdinaryNameIsNotTemporary) {
    tandril::test::TempDir dir;
    EXPECT_FALSE(is_temporary_file(dir / "gone.txt"));
}

}  // namespace
