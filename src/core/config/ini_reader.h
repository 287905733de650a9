#pragma once
// A reader for the INI dialect of "config.txt". People who wrote such files
// for the earlier agent relied on the behaviour of Python's configparser with
// strict=False, "=" as the only delimiter and full-line comments, so this
// reader follows it rule for rule:
//
//  - lines starting (after blanks) with "#" or ";" are comments; a "#" later
//    in a line is part of the value;
//  - "name = value": the name is the text before the first "=", blanks
//    around name and value are dropped, names are lower-cased, a later
//    assignment replaces an earlier one;
//  - a line indented deeper than the option line continues its value (joined
//    with "\n"); a blank line inside such a value adds an empty line, and
//    blank lines at the end of a value are dropped;
//  - "[name]" starts (or continues) a section; "[DEFAULT]" holds values every
//    section falls back to;
//  - any other line, or an option with an empty name, is an error; all bad
//    lines are listed in one message worded like Python's ParsingError.
//
// Values are taken literally: there is no "%" interpolation.

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tandril::ini {

using Section = std::map<std::string, std::string>;  // lower-cased name -> value (UTF-8)

struct Document {
    Section defaults;                         // the "[DEFAULT]" section
    std::map<std::string, Section> sections;  // by header, case-sensitive

    // A section's values over the defaults, as configparser's items() sees them.
    Section merged(const std::string& section) const;
};

struct ParseError {
    std::string message;
};

// `text` is the decoded content with line ends already "\n"; `source` names it
// in the error message.
std::variant<Document, ParseError> parse(std::u32string_view text, std::string_view source);

}  // namespace tandril::ini
