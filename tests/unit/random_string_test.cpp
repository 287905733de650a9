// ctest-labels: threaded
// Random folder names: length, alphabet, every character reachable, and safe
// use from several threads.

#include "core/text/random_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tandril {
namespace {

// Checks get_random_string by properties that hold for any draw, since the values themselves can't
// be predicted: the length, membership of the alphabet, coverage over a long draw, and the same
// checks on strings built by several threads at once. A table of callables lets calls with
// different arguments share one check.
struct Case {
    const char* name;
    std::function<std::string()> draw;
    std::size_t size;
    std::string alphabet;
};

TEST(GetRandomString, LengthAndAlphabet) {
    const std::string alphabet(kRandomStringAlphabet);
    const Case cases[] = {
        {"six by default", [] { return get_random_string(); }, 6, alphabet},
        {"default alphabet", [] { return get_random_string(20); }, 20, alphabet},
        {"empty", [] { return get_random_string(0, "AB"); }, 0, "AB"},
        {"one character alphabet", [] { return get_random_string(50, "x"); }, 50, "x"},
        {"two characters", [] { return get_random_string(200, "ab"); }, 200, "ab"},
        {"long", [&] { return get_random_string(4096, alphabet); }, 4096, alphabet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string s = c.draw();
        EXPECT_EQ(s.size(), c.size);
        // find_first_not_of gives npos when no foreign character is found, which also holds for
        // the empty string of the zero-length case.
        EXPECT_EQ(s.find_first_not_of(c.alphabet), std::string::npos) << s;
    }
}

TEST(GetRandomString, DefaultsAreSixUpperCaseLettersAndDigits) {
    const std::string s = get_random_string();
    EXPECT_EQ(s.size(), 6u);
    // The characters are spelled out instead of using the constant, so a change to the default
    // alphabet fails here.
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << s;
}

TEST(GetRandomString, EveryCharacterOfTheAlphabetOccurs) {
    // 4096 draws from 36 characters miss one with a chance far below 1e-40.
    const std::string s = get_random_string(4096);
    const std::set<char> seen(s.begin(), s.end());
    // The set drops repeats, so the sizes match only if the alphabet itself holds no character
    // twice.
    EXPECT_EQ(seen.size(), kRandomStringAlphabet.size());
}

TEST(GetRandomString, EmptyAlphabetIsRefused) {
    EXPECT_THROW(get_random_string(3, ""), std::invalid_argument);
}

TEST(GetRandomString, ConcurrentCallers) {
    // Sized before the threads start, so the references they hold stay valid, and each thread
    // appends to its own string. Only the generator is shared.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&result] {
            for (int i = 0; i < 200; ++i) result += get_random_string(8);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& result : results) {
        // 200 rounds of 8 characters each.
        EXPECT_EQ(result.size(), 1600u);
        EXPECT_EQ(result.find_first_not_of(kRandomStringAlphabet), std::string::npos);
    }
}

}  // namespace
}  // namespace tandril
