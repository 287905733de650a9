// The MIME type guessed from a cloud path's extension decides the upload's
// Content-Type; a wrong guess makes the server store a document with the
// wrong type, so the lookup rule is checked over a fixed table and over the
// running system's table.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/files/mime_table.h"
#include "core/files/mime_types.h"
#include "test_support.h"

namespace tandril {
namespace {

struct Case {
    const char* path;
    std::optional<std::string> type;
};

TEST(MimeTable, LookupRules) {
    const MimeTable table = {{".docx", "application/docx"},
                             {".tar", "application/x-tar"},
                             {".TXT", "text/upper"},
                             {".txt", "text/plain"}};
    const std::vector<Case> cases = {
        {"/Shared/Docs/Plan A.docx", "application/docx"},
        {"/Shared/Docs/PLAN.DOCX", "application/docx"},  // lower case tried second
        {"/a/readme.TXT", "text/upper"},                 // exact case first
        {"/a/backup.tar.gz", "application/x-tar"},       // compression looked through
        {"/a/backup.tar.xz", "application/x-tar"},
        {"/a/data.gz", std::nullopt},
        {"/a/no_extension", std::nullopt},
        {"/a.dir/no_extension", std::nullopt},  // a dot in a folder name is no extension
        {"/a/.hidden", std::nullopt},           // a leading dot names the file, not a type
        {"/a/file.unknownext", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lookup_mime_type(c.path, table), c.type);
    }
}

TEST(MimeTable, ReadsMimeTypesFilesLaterOnesWin) {
    test::TempDir dir;
    test::write_file(dir / "first", "# comment\ntext/x-one one two\n\napplication/x-a a # tail\n");
    test::write_file(dir / "second", "text/x-two two\n");
    MimeTable table;
    read_mime_types_file((dir / "first").string(), table);
    read_mime_types_file((dir / "second").string(), table);
    read_mime_types_file((dir / "missing").string(), table);  // absent files are skipped
    EXPECT_EQ(table.at(".one"), "text/x-one");
    EXPECT_EQ(table.at(".two"), "text/x-two");
    EXPECT_EQ(table.at(".a"), "application/x-a");
    EXPECT_FALSE(table.contains(".tail"));
}

TEST(MimeTable, SystemTableKnowsOfficeDocuments) {
    // Whether or not the machine has /etc/mime.types, the built-in table
    // covers the documents users edit.
    EXPECT_EQ(platform::guess_mime_type("/x/Report.docx"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(platform::guess_mime_type("/x/Budget.xlsx"),
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(platform::guess_mime_type("/x/notes.txt"), "text/plain");
    EXPECT_EQ(platform::guess_mime_type("/x/blob.zzqq"), std::nullopt);
}

}  // namespace
}  // namespace tandril
