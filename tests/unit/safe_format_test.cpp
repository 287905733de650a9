/*
 * Runs one comparison over a table of templates. Each row of kCases gives a template, positional
 * and named arguments, and the exact text safe_format must return, and the parameterised body
 * compares the whole string. Rows that can be filled come first. The failure rows after them
 * expect the unfilled template back, followed by ": unable to format: " and a reason, so a bad
 * template still yields text instead of an exception.
 */
#include <gtest/gtest.h>

#include "core/log/format_value.h"
#include "core/log/safe_format.h"

namespace tandril {
namespace {

struct Case {
    const char* name;
    const char* tmpl;
    std::vector<FormatValue> positional;
    std::vector<NamedValue> named;
    const char* expected;
};

class SafeFormat : public ::testing::TestWithParam<Case> {};

TEST_P(SafeFormat, Formats) {
    const Case& c = GetParam();
    EXPECT_EQ(safe_format(c.tmpl, c.positional, c.named), c.expected);
}

// A failure discards fields that were already filled: "{} {}" with only "a" runs out at index 1,
// and the result starts with "{} {}", not with "a".
const Case kCases[] = {
    {"no_arguments", "plain text", {}, {}, "plain text"},
    {"auto_fields", "{} and {}", {"a", 2}, {}, "a and 2"},
    {"repr_path_plain_user",
     "Editing: {!r}, {}",
     {"/docs/a.docx", "alice"},
     {},
     "Editing: '/docs/a.docx', alice"},
    {"indexed", "{1}-{0}-{1}", {"x", "y"}, {}, "y-x-y"},
    {"indexed_repr", "{0!r}", {"it's"}, {}, "\"it's\""},
    {"named", "at {path}: {ex}", {}, {arg("path", "/a"), arg("ex", "boom")}, "at /a: boom"},
    {"named_repr", "{state!r}", {}, {arg("state", "active")}, "'active'"},
    {"doubled_braces", "{{literal}} {}", {1}, {}, "{literal} 1"},
    {"repr_escapes", "{!r}", {"a\nb\\c"}, {}, "'a\\nb\\\\c'"},
    {"repr_non_text", "{!r} {!r} {!r}", {5, true, nullptr}, {}, "5 True None"},
    {"double_value", "{}", {1.5}, {}, "1.5"},
    {"width_spec", "[{:>5}]", {"ab"}, {}, "[   ab]"},
    {"unsigned_value", "{}", {std::uint64_t{4294967295u}}, {}, "4294967295"},
    {"extra_arguments_ignored", "{}", {"a", "b"}, {}, "a"},
    // Failures: the template comes back with the reason appended.
    {"stray_open",
     "oops {",
     {},
     {},
     "oops {: unable to format: Single '{' encountered in format string"},
    {"stray_close",
     "oops }",
     {},
     {},
     "oops }: unable to format: Single '}' encountered in format string"},
    {"unclosed_field", "a {b", {}, {}, "a {b: unable to format: expected '}' before end of string"},
    {"missing_positional",
     "{} {}",
     {"a"},
     {},
     "{} {}: unable to format: Replacement index 1 out of range for positional args tuple"},
    {"missing_named", "{path}", {}, {}, "{path}: unable to format: 'path'"},
    {"mixed_numbering",
     "{} {0}",
     {"a"},
     {},
     "{} {0}: unable to format: cannot switch from automatic field numbering to manual field "
     "specification"},
    {"bad_conversion", "{!x}", {"a"}, {}, "{!x}: unable to format: Unknown conversion specifier x"},
};

// The row name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, SafeFormat, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tandril
