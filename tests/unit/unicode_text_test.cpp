// Canonical paths compare like Python's unicodedata.normalize("NFC", s).lower().

#include <gtest/gtest.h>

#include <string>

#include "editing/unicode_text.h"

namespace {

struct CanonicalCase {
    const char* input;
    const char* expected;
};

const CanonicalCase kCases[] = {
    {"/Home/Docs/Report.DOCX", "/home/docs/report.docx"},
    // Decomposed e + combining acute becomes the precomposed letter.
    {"Cafe\xCC\x81/E\xCC\x81TE\xCC\x81.TXT", "caf\xC3\xA9/\xC3\xA9t\xC3\xA9.txt"},
    // Already precomposed stays so.
    {"caf\xC3\xA9", "caf\xC3\xA9"},
    // A with ring above (decomposed) -> å; Kelvin sign -> k; Ohm sign -> ω.
    {"A\xCC\x8A", "\xC3\xA5"},
    {"\xE2\x84\xAA", "k"},
    {"\xE2\x84\xA6", "\xCF\x89"},
    // Hangul jamo compose into one syllable.
    {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},
    // Final sigma: ΣΑΣ -> σας; a lone Σ stays σ.
    {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},
    {"\xCE\xA3", "\xCF\x83"},
    // "." is case-ignorable, so the letter after it keeps σ; a space ends the word.
    {"\xCE\x91\xCE\xA3.txt", "\xCE\xB1\xCF\x83.txt"},
    {"\xCE\x91\xCE\xA3 txt", "\xCE\xB1\xCF\x82 txt"},
    // İ lowers to i + combining dot above.
    {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
    // ß is not case-folded to ss.
    {"STRA\xC3\x9F"
     "E",
     "stra\xC3\x9F"
     "e"},
    // Bytes that are not UTF-8 are kept as they are.
    {"/A/\xFF\xFE"
     "B",
     "/a/\xFF\xFE"
     "b"},
    {"", ""},
};

class Canonical : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(Canonical, NormalisesAndLowers) {
    EXPECT_EQ(tandril::canonical_path(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, Canonical, ::testing::ValuesIn(kCases));

TEST(ValidUtf8, ReplacesOnlyInvalidBytes) {
    EXPECT_EQ(tandril::to_valid_utf8("a\x80"
                                     "b\xC3\xA9"),
              "a\xEF\xBF\xBD"
              "b\xC3\xA9");
    EXPECT_EQ(tandril::to_valid_utf8("\xED\xA0\x80"),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
