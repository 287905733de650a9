// The information file's name: never the edited file's own name, where the
// file system ignores case and Unicode normalisation (Windows, macOS).

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "editing/readme_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tandril::test::read_file;
using tandril::test::TempDir;
using tandril::test::write_file;

constexpr const char* kReadme = "README.txt";
constexpr const char* kAlt = "README_BROLDA.txt";

struct NameCase {
    const char* edited;
    const char* information_file;
};

const NameCase kNames[] = {
    {"README.txt", kAlt},
    {"readme.txt", kAlt},
    {"ReadMe.TXT", kAlt},
    {"README.TXT", kAlt},
    {"rEaDmE.tXt", kAlt},
    // The other name is only taken when needed; an edited file of that name
    // does not clash with "README.txt".
    {"README_BROLDA.txt", kReadme},
    {"readme_brolda.txt", kReadme},
    {"notes.txt", kReadme},
    {"README", kReadme},
    {"README.txt.bak", kReadme},
    {"README.md", kReadme},
    {"READMEtxt", kReadme},
    // An accented lookalike, precomposed (NFC) and decomposed (NFD), is a
    // different name in either form: normalisation must not drop the accent.
    {"R\xC3\x89"
     "ADME.txt",
     kReadme},
    {"RE\xCC\x81"
     "ADME.txt",
     kReadme},
    {"README\xCC\x81.txt", kReadme},
    // Not UTF-8: kept byte for byte, so never equal.
    {"README\xFF.txt", kReadme},
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.edited));
}

class ReadmeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReadmeName, NeverTheEditedFilesName) {
    EXPECT_EQ(tandril::readme_file_name(GetParam().edited), GetParam().information_file)
        << GetParam().edited;
}

INSTANTIATE_TEST_SUITE_P(EditedNames, ReadmeName, ::testing::ValuesIn(kNames));

// The edited file, downloaded under the server's spelling, keeps its content
// whatever that spelling; the information file goes beside it.
TEST(CreateReadme, LeavesAnEditedReadmeOfAnySpellingAlone) {
    for (const char* edited : {"README.txt", "readme.txt", "ReadMe.TXT"}) {
        TempDir dir;
        write_file(dir / edited, "the user's own text");
        const auto path = tandril::create_readme(dir.path(), edited, {"l", "c", "u", "d"});
        EXPECT_EQ(path, dir / kAlt) << edited;
        EXPECT_EQ(read_file(dir / edited), "the user's own text") << edited;
        EXPECT_TRUE(tandril::is_agent_readme(path)) << edited;
        EXPECT_FALSE(fs::exists(dir / kReadme) && edited != std::string(kReadme)) << edited;
    }
}

}  // namespace
