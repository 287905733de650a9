// Splitting a configured command into words without a shell, and putting
// the edited file's path into them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/text/command_words.h"

namespace tandril {
namespace {

using Words = std::optional<std::vector<std::string>>;

// An empty optional means the text cannot be split, as with an open quote. An empty vector means
// it was split and held no words.
struct SplitCase {
    const char* text;
    Words words;
};

TEST(CommandWords, SplitLikeAShellWithoutOne) {
    const SplitCase cases[] = {
        {"gedit {path}", std::vector<std::string>{"gedit", "{path}"}},
        {"  a \t b\n", std::vector<std::string>{"a", "b"}},
        {"'a b' \"c d\"", std::vector<std::string>{"a b", "c d"}},
        {"a'b'\"c\"d", std::vector<std::string>{"abcd"}},
        {"'$HOME' \"$(x)\" `y` ; | > *",
         std::vector<std::string>{"$HOME", "$(x)", "`y`", ";", "|", ">", "*"}},
        {R"("a \"q\" \\ \n")", std::vector<std::string>{R"(a "q" \ \n)"}},
        {R"(a\ b \')", std::vector<std::string>{"a b", "'"}},
        {"''", std::vector<std::string>{""}},
        {"", std::vector<std::string>{}},
        {"'open", std::nullopt},
        {"\"open", std::nullopt},
        {"trailing\\", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_words(c.text), c.words) << c.text;
}

TEST(CommandWords, PathFillsEveryPlaceholderAndNothingElse) {
    const std::vector<std::string> words{"app", "--file={path}", "{path}{path}", "{pat}", "x"};
    EXPECT_EQ(fill_path(words, "/tmp/a b/$(c).txt"),
              (std::vector<std::string>{"app", "--file=/tmp/a b/$(c).txt",
                                        "/tmp/a b/$(c).txt/tmp/a b/$(c).txt", "{pat}", "x"}));
    // Filling in the placeholder itself as the path shows that inserted text is not searched
    // again; a repeated search would never come to an end or would double the result.
    EXPECT_EQ(fill_path(words, "{path}")[2], "{path}{path}") << "no second round";
}

}  // namespace
}  // namespace tandril
