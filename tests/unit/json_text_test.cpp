/*
 * Runs one table of JSON values through two writers and compares each with its exact text. The
 * forms differ only in the space after commas and colons; escapes, member order and number format
 * must match.
 */
#include <gtest/gtest.h>

#include "core/text/json_text.h"

namespace tandril {
namespace {

struct Case {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Json value;
    const char* python;
    const char* compact;
};

class JsonText : public ::testing::TestWithParam<Case> {};

TEST_P(JsonText, WritesBothForms) {
    EXPECT_EQ(python_json(GetParam().value), GetParam().python);
    EXPECT_EQ(compact_json(GetParam().value), GetParam().compact);
}

const Case kCases[] = {
    {"member_order_kept", Json{{"z", 1}, {"a", Json::array({true, nullptr})}},
     R"({"z": 1, "a": [true, null]})", R"({"z":1,"a":[true,null]})"},
    {"non_ascii_lower_hex", Json{{"n", "caf\xc3\xa9"}}, R"({"n": "caf\u00e9"})",
     R"({"n":"caf\u00e9"})"},
    {"astral_surrogates", Json("\xf0\x9f\x98\x80"), R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
    {"slash_unescaped", Json("https://a/b"), R"("https://a/b")", R"("https://a/b")"},
    {"controls", Json("a\"b\\\n\x01"), R"("a\"b\\\n\u0001")", R"("a\"b\\\n\u0001")"},
    {"floats", Json{{"r", 0.25}, {"i", 1.0}}, R"({"r": 0.25, "i": 1.0})", R"({"r":0.25,"i":1.0})"},
    {"invalid_utf8_replaced", Json(std::string("a\xff")), R"("a\ufffd")", R"("a\ufffd")"},
};

INSTANTIATE_TEST_SUITE_P(Table, JsonText, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tandril
