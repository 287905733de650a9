// The validators of request texts, one table each, with the exact messages.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/blocked_extensions.h"
#include "api/rules.h"
#include "api/validators.h"

namespace tandril::api {
namespace {

// "" when the value passes unchanged, else the failure message.
template <typename V>
std::string verdict(const V& validator, const Json& value, const CheckContext& context = {}) {
    try {
        // The value goes in as JSON and comes back as JSON, so the comparison also notices a
        // validator that alters what it accepts: a trimmed "a " would give the text changed to
        // "a".
        const Json out = validator.validate(value, context);
        return out == value ? "" : "changed to " + out.dump();
    } catch (const ValidationError& e) {
        // Only ValidationError counts as a verdict; another exception leaves this function and
        // fails the test.
        return e.what();
    }
}

struct TextCase {
    const char* text;
    const char* message;  // "" for a pass
};

// Long enough to show that a Length without arguments has no upper bound in practice.
constexpr const char* LONG_TEXT =
    "a text well beyond any length a rule here asks for, and with blanks in it";

TEST(LengthValidator, CountsCharactersBetweenBothBoundsIncluded) {
    struct Case {
        Length validator;
        const char* text;
        const char* message;
    };
    // Without arguments the lower bound is 1, so the empty text fails, and Length(0) is needed to
    // let it pass. With Length(2, 3) the texts of one and four characters fail while two and three
    // pass. Two accented letters take four bytes, yet Length(4) refuses them.
    const Case cases[] = {
        {Length(), "", "Should have length between 1 and inf"},
        {Length(), "a", ""},
        {Length(), LONG_TEXT, ""},
        {Length(2, 3), "a", "Should have length between 2 and 3"},
        {Length(2, 3), "ab", ""},
        {Length(2, 3), "abc", ""},
        {Length(2, 3), "abcd", "Should have length between 2 and 3"},
        // Characters, not bytes: three two-byte characters.
        {Length(1, 3), "\xc3\xa9\xc3\xa9\xc3\xa9", ""},
        {Length(4), "\xc3\xa9\xc3\xa9", "Should have length between 4 and inf"},
        {Length(0), "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verdict(c.validator, c.text), c.message) << "'" << c.text << "'";
    }
}

TEST(UrlValidator, WholeTextIsSchemeHostAndOptionalPort) {
    // Given a scheme, the validator accepts only that one, in any case; without one it accepts
    // every scheme of valid form.
    const Url https("https");
    const Url any;
    const TextCase https_cases[] = {
        {"https://acme.example", ""},
        {"https://acme.example:8443", ""},
        {"HTTPS://ACME.EXAMPLE", ""},
        {"hTtPs://acme.example", ""},
        {"https://localhost", ""},
        // "$" also matches before one closing line feed.
        {"https://acme.example\n", ""},
        {"https://acme.example\n\n", "Should be an URL"},
        {"https://acme.example/", "Should be an URL"},
        {"https://acme.example/path", "Should be an URL"},
        {"https://acme.example?x=1", "Should be an URL"},
        {"https://acme.example#top", "Should be an URL"},
        {"https://user@acme.example", "Should be an URL"},
        {"https://acme.example:", "Should be an URL"},
        {"https://acme.example:80a", "Should be an URL"},
        {"https://acme.example:8443/", "Should be an URL"},
        {"https://ac me.example", "Should be an URL"},
        {"https://[::1]", "Should be an URL"},
        {"https://", "Should be an URL"},
        {"acme.example", "Should be an URL"},
        {"://acme.example", "Should be an URL"},
        {" https://acme.example", "Should be an URL"},
        {"", "Should be an URL"},
        {"http://acme.example", "Should be https scheme"},
        {"ftp://acme.example:21", "Should be https scheme"},
        {"https_x://acme.example", "Should be https scheme"},
    };
    for (const auto& c : https_cases) EXPECT_EQ(verdict(https, c.text), c.message) << c.text;
    const TextCase any_cases[] = {
        {"http://acme.example", ""},
        {"x_1://h", ""},
        {"http://acme.example/", "Should be an URL"},
    };
    for (const auto& c : any_cases) EXPECT_EQ(verdict(any, c.text), c.message) << c.text;
}

TEST(PathValidator, RefusesShapesLocalFileNamesCannotHold) {
    const std::string forbidden = "Should not contain characters forbidden for path";
    // Here "x" only marks a refusal, as there is one message for all of them. Between slashes a
    // name may not be empty or end in a dot or a blank, which also rules out "." and ".."; a slash
    // at the start is allowed, and so are a dot at the start of a name and blanks within it.
    const TextCase cases[] = {
        {"report.docx", ""},
        {"Projects/2026/report.docx", ""},
        {"/Projects/report.docx", ""},
        {".hidden/notes.txt", ""},
        {"a/.config/notes.txt", ""},
        {".notes", ""},
        {"a b/c d.txt", ""},
        {"caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt", ""},
        {"a/", "x"},
        {"/", "x"},
        {"a//b.txt", "x"},
        {"a///b.txt", "x"},
        {"a./b.txt", "x"},
        {"a/b.", "x"},
        {"a/../b.txt", "x"},
        {"a/./b.txt", "x"},
        {"..", "x"},
        {"a /b.txt", "x"},
        {"a/b.txt ", "x"},
        {"a/b.txt\t", "x"},
        {"a/b.txt\n", "x"},
        {"a\xc2\xa0/b.txt", "x"},      // no-break space ends an element
        {"a/b.txt\xe2\x80\x83", "x"},  // em space
        {"a:b.txt", "x"},
        {"a/b:c/d.txt", "x"},
        {"C:/b.txt", "x"},
        {"a\"b.txt", "x"},
        {"a<b.txt", "x"},
        {"a>b.txt", "x"},
        {"a|b.txt", "x"},
        {"a*b.txt", "x"},
        {"a?b.txt", "x"},
        {"a\\b.txt", "x"},
    };
    const Path path;
    for (const auto& c : cases) {
        // Looks at the first character of the expected message: an empty one stands for a pass,
        // anything else for the shared text.
        EXPECT_EQ(verdict(path, c.text), *c.message ? forbidden : "") << c.text;
    }
}

// A control character anywhere: a NUL cuts the name at every system call
// ("f.exe\0.txt" passes as .txt and is written as f.exe), and U+001C to
// U+001F are blanks to Python's strip but not to "\s" at an element's end.
TEST(PathValidator, RefusesControlCharactersAnywhere) {
    using namespace std::string_literals;
    const std::string forbidden = "Should not contain characters forbidden for path";
    // The s suffix keeps the bytes behind a NUL. "a\x01" is split from "b.txt" because a hex
    // escape takes every hex digit that follows, and the b would become part of it.
    const std::vector<std::string> refused = {
        "/d/f.exe\0.txt"s,
        "\0"s,
        "/d/f.exe\x1c",
        "/d/f.exe\x1d",
        "/d/f.exe\x1e",
        "/d/f.exe\x1f",
        "a\x01"
        "b.txt",
        "a\x1f/b.txt",
        "a\tb/c.txt",
        "a\x7f.txt",
        "\x1b[31m.txt",
        "a\rb.txt",
        "a\nb.txt",
    };
    const Path path;
    // Printed as JSON, so that control characters appear as escapes in a failure message.
    for (const auto& text : refused) EXPECT_EQ(verdict(path, text), forbidden) << Json(text);
    // The first characters past the controls pass.
    for (const std::string text : {"a b.txt", "a~b.txt", "caf\xc3\xa9.txt",
                                   "a\xc2\xa0"
                                   "b.txt"})
        EXPECT_EQ(verdict(path, text), "") << Json(text);
}

TEST(FileExtensionValidator, NamesTheBlockedEndingAsSent) {
    // Only what follows the last dot counts: setup.exe.txt passes, and backup.tar.gz is refused
    // for .gz, not for .tar.gz. The whole ending must match, so x.exe1 and x.zi pass. The message
    // repeats the ending in the sender's case but without invisible characters. One literal is
    // split after \xc2\xad because the e behind it would be read as another hex digit.
    const TextCase cases[] = {
        {"report.docx", ""},
        {"notes.txt", ""},
        {"exe", ""},
        {"setup.exe.txt", ""},
        {"archive.tar.gz.part", ""},
        {"a.exe/b.txt", ""},
        {"a.exe/", ""},
        {"x.exe1", ""},
        {"x.zi", ""},
        {"x.exe\n\n", ""},
        {"report.EXE", "Should not have a .EXE extension"},
        {"setup.exe", "Should not have a .exe extension"},
        {"a/b.Js", "Should not have a .Js extension"},
        {"backup.tar.gz", "Should not have a .gz extension"},
        {"x.tarZ", "Should not have a .tarZ extension"},
        {"x.TARZ", "Should not have a .TARZ extension"},
        {"x.7Z", "Should not have a .7Z extension"},
        {"lib.a", "Should not have a .a extension"},
        {"x.z", "Should not have a .z extension"},
        {".sh", "Should not have a .sh extension"},
        {"x..exe", "Should not have a .exe extension"},
        {"x.zipx", "Should not have a .zipx extension"},
        {"x.msh1xml", "Should not have a .msh1xml extension"},
        // "$" also matches before one closing line feed.
        {"setup.exe\n", "Should not have a .exe extension"},
        // Invisible format characters do not hide the ending.
        {"f.exe\xe2\x80\x8b", "Should not have a .exe extension"},  // U+200B
        {"f.exe\xe2\x80\x8c", "Should not have a .exe extension"},  // U+200C
        {"f.exe\xe2\x80\x8d", "Should not have a .exe extension"},  // U+200D
        {"f.exe\xe2\x80\x8e", "Should not have a .exe extension"},  // U+200E
        {"f.exe\xe2\x80\x8f", "Should not have a .exe extension"},  // U+200F
        {"f.exe\xe2\x81\xa0", "Should not have a .exe extension"},  // U+2060
        {"f.exe\xef\xbb\xbf", "Should not have a .exe extension"},  // U+FEFF
        {"f.exe\xe2\x80\xae", "Should not have a .exe extension"},  // U+202E
        {"f.e\xe2\x80\x8bx\xc2\xad"
         "e",
         "Should not have a .exe extension"},  // inside
        {"f.\xe2\x80\x8bJs\xe2\x80\x8b", "Should not have a .Js extension"},
        {"f.exe\xe2\x80\x8b.txt", ""},
        {"f.txt\xe2\x80\x8b", ""},
    };
    const FileExtension ext;
    for (const auto& c : cases) EXPECT_EQ(verdict(ext, c.text), c.message) << c.text;
}

TEST(FileExtensionValidator, BlocksEachOfTheListedExtensionsInAnyCase) {
    // A set drops repeated entries, so the count below is of different extensions. It compares by
    // case, so two spellings of one extension would count as two.
    const std::set<std::string_view> distinct(validation_const::BLOCKED_EXTENSIONS.begin(),
                                              validation_const::BLOCKED_EXTENSIONS.end());
    // Changes whenever an extension is added to or taken from the list, which makes an accidental
    // loss visible; the loop below can't notice an entry that is gone.
    EXPECT_EQ(distinct.size(), 156u);
    const FileExtension ext;
    for (auto e : validation_const::BLOCKED_EXTENSIONS) {
        std::string lower(e), upper(e);
        // The cast to unsigned char matters because tolower and toupper are undefined for negative
        // values other than EOF.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The spelling in the list, all lower case and all upper case; each must come back in the
        // message exactly as it was sent.
        for (const auto& variant : {std::string(e), lower, upper}) {
            EXPECT_EQ(verdict(ext, "dir/file." + variant),
                      "Should not have a ." + variant + " extension");
        }
        // Only as the ending after a dot.
        EXPECT_EQ(verdict(ext, "dir/file_" + lower), "") << e;
    }
}

// The arguments of one call to the domain check, in the order they arrive.
struct Call {
    std::optional<std::string> origin;
    std::string name;
    std::optional<bool> cau;
    bool fetch;
    // Compares all four fields, so one wrong argument is enough to fail a case.
    bool operator==(const Call&) const = default;
};

TEST(BroldaDomainValidator, AsksTheDomainCheckWithOriginAndSettings) {
    std::vector<Call> calls;
    bool answer = true;
    // Captures calls and answer by reference. The validators in the table are built once, before
    // the loop, and must still see the answer set for the current case.
    DomainCheck check = [&](const std::optional<std::string>& origin, const std::string& name,
                            std::optional<bool> cau, bool fetch) {
        calls.push_back({origin, name, cau, fetch});
        return answer;
    };
    struct Case {
        BroldaDomain validator;
        std::optional<std::string> origin;
        bool answer;
        const char* message;
        Call expected;
    };
    // With the check alone, the validator passes on nullopt and true. Otherwise its second and
    // third arguments arrive as cau and fetch: BroldaDomain(check, true, false) gives true and
    // false. The origin comes from the context of the call, not from the validator, and may be
    // absent.
    const Case cases[] = {
        {BroldaDomain(check),
         "https://acme.example",
         true,
         "",
         {"https://acme.example", "https://v.example", std::nullopt, true}},
        {BroldaDomain(check),
         "https://acme.example",
         false,
         "Should be a legitimate Brolda domain",
         {"https://acme.example", "https://v.example", std::nullopt, true}},
        {BroldaDomain(check, false, false),
         std::nullopt,
         true,
         "",
         {std::nullopt, "https://v.example", false, false}},
        {BroldaDomain(check, true, false),
         "https://o.example",
         false,
         "Should be a legitimate Brolda domain",
         {"https://o.example", "https://v.example", true, false}},
    };
    for (const auto& c : cases) {
        // Leaves only this case's call in the list, so the size and the first element below refer
        // to it.
        calls.clear();
        answer = c.answer;
        EXPECT_EQ(verdict(c.validator, "https://v.example", CheckContext{c.origin}), c.message);
        // Exactly one call is expected; the check also guards the access to the first element.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0] == c.expected) << calls[0].name;
    }
}

TEST(BroldaDomainValidator, ACheckThatCannotAnswerFailsWithAMessageNamingTheError) {
    // Fails with an ordinary runtime_error, which is neither a yes nor a no about the domain.
    DomainCheck shut_down = [](const std::optional<std::string>&, const std::string&,
                               std::optional<bool>, bool) -> bool {
        throw std::runtime_error("the signature worker has been shut down");
    };
    // Goes through a rule, and the error must come out as a ValidationError. That is the only type
    // caught below, so a runtime_error passing through unchanged would fail the test.
    const Rule rule = rules::use(BroldaDomain(shut_down));
    try {
        rule.check("https://acme.example", CheckContext{"https://acme.example"});
        // Reached only if the check returns normally; without this line, a value that was accepted
        // would let the test succeed.
        FAIL() << "passed";
    } catch (const ValidationError& e) {
        // The message is built from the validator's name, the value in JSON quotes, the word
        // raised and the text of the original error.
        EXPECT_EQ(std::string(e.what()),
                  "BroldaDomain.validate(\"https://acme.example\") raised the signature worker "
                  "has been shut down");
    }
}

}  // namespace
}  // namespace tandril::api
