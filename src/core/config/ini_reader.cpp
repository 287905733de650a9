/*
 * Turns INI text into a Document of UTF-8 names and values, or into one error. parse() feeds
 * single lines to a Reader, which remembers the current section, the option that may still be
 * continued and the indent to compare against; finish() then joins the collected lines. Content
 * ahead of the first header ends reading at once, while malformed option lines are gathered so
 * that one message lists them all. Document::merged() is the later step that lays a section over
 * the defaults.
 */
#include "core/config/ini_reader.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "core/log/format_value.h"
#include "core/text/utf8_text.h"

namespace tandril::ini {

namespace {

using Lines = std::vector<std::u32string>;
using RawSection = std::map<std::u32string, Lines>;

std::u32string lower_ascii(std::u32string_view text) {
    std::u32string out(text);
    for (auto& c : out)
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    return out;
}

// Counts characters, so a tab weighs as much as one space.
std::size_t indent_of(std::u32string_view line) {
    std::size_t i = 0;
    while (i < line.size() && utf8::is_space(line[i])) ++i;
    return i == line.size() ? 0 : i;
}

// "[header]" followed by anything: the header runs to the last "]".
std::optional<std::u32string> section_header(std::u32string_view value) {
    if (value.empty() || value.front() != U'[') return std::nullopt;
    // The last "]" counts: "[a]b]" names "a]b". "[]" has its bracket at index 1 and is no header.
    const auto close = value.rfind(U']');
    if (close == std::u32string_view::npos || close < 2) return std::nullopt;
    return std::u32string(value.substr(1, close - 1));
}

std::string quoted(std::u32string_view text) {
    return FormatValue(utf8::encode(text)).repr();
}

class Reader {
  public:
    explicit Reader(std::string_view source) : source_(source) {}

    // Returns false when reading has to stop at once.
    bool feed(std::u32string_view line, int lineno);
    std::variant<Document, ParseError> finish();

  private:
    void option_line(std::u32string_view value, std::u32string_view line, int lineno);
    void open_section(const std::u32string& header);
    void add_error(std::u32string_view line, int lineno);

    std::string source_;
    RawSection defaults_;
    std::map<std::u32string, RawSection> sections_;
    // Points at defaults_ or into sections_; map nodes stay put on insertion, so opening more
    // sections leaves it valid. Null until the first header.
    RawSection* current_ = nullptr;
    std::u32string option_;  // empty: no value to continue
    // Indent of the latest header or option line; continuation lines leave it unchanged.
    std::size_t indent_level_ = 0;
    std::string errors_;
    std::optional<std::string> fatal_;
};

bool Reader::feed(std::u32string_view line, int lineno) {
    const auto stripped = utf8::strip(line);
    const bool comment =
        !stripped.empty() && (stripped.front() == U'#' || stripped.front() == U';');
    if (stripped.empty() || comment) {
        // A blank line may sit inside a multi-line value; a comment line never
        // becomes part of one.
        if (!comment && current_ && !option_.empty()) (*current_)[option_].emplace_back();
        return true;
    }
    const std::size_t indent = indent_of(line);
    // Tested before headers and "=", so deeper-indented text belongs to the value whatever it
    // looks like: "key = a" followed by "  b=c" gives "a\nb=c".
    if (current_ && !option_.empty() && indent > indent_level_) {
        (*current_)[option_].emplace_back(stripped);
        return true;
    }
    indent_level_ = indent;
    if (auto header = section_header(stripped)) {
        open_section(*header);
    } else if (!current_) {
        fatal_ = "File contains no section headers.\nfile: " + FormatValue(source_).repr() +
                 ", line: " + std::to_string(lineno) + "\n" + quoted(line);
        return false;
    } else {
        option_line(stripped, line, lineno);
    }
    return true;
}

void Reader::open_section(const std::u32string& header) {
    // A repeated header reopens its section, so later options add to or replace the earlier ones.
    // DEFAULT, in exactly this case, never enters sections_.
    if (auto found = sections_.find(header); found != sections_.end()) {
        current_ = &found->second;
    } else if (header == U"DEFAULT") {
        current_ = &defaults_;
    } else {
        current_ = &sections_[header];
    }
    option_.clear();  // a section cannot start with a continuation line
}

void Reader::option_line(std::u32string_view value, std::u32string_view line, int lineno) {
    // Only the first "=" splits: "k = x=y" has the value "x=y".
    const auto delimiter = value.find(U'=');
    if (delimiter == std::u32string_view::npos) {
        add_error(line, lineno);  // the option name stays, as configparser keeps it
        return;
    }
    const auto name = utf8::rstrip(value.substr(0, delimiter));
    if (name.empty()) add_error(line, lineno);
    // Names are stored in lower case and assignment replaces the old lines, so "A = 2" after "a =
    // 1" leaves a as 2. An empty name also leaves no option to continue.
    option_ = lower_ascii(name);
    (*current_)[option_] = Lines{std::u32string(utf8::strip(value.substr(delimiter + 1)))};
}

void Reader::add_error(std::u32string_view line, int lineno) {
    char number[32];
    std::snprintf(number, sizeof number, "%2d", lineno);
    errors_ += "\n\t[line " + std::string(number) + "]: " + quoted(line);
}

Section join_values(const RawSection& raw) {
    Section out;
    for (const auto& [name, lines] : raw) {
        std::u32string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) joined += U'\n';
            joined += lines[i];
        }
        // Stripping only the end drops blank lines that trailed the value but keeps inner ones. An
        // empty first line stays too: "k =" continued by " a" yields "\na".
        out[utf8::encode(name)] = utf8::encode(utf8::rstrip(joined));
    }
    return out;
}

std::variant<Document, ParseError> Reader::finish() {
    // No partial Document is returned: any recorded error discards all values read.
    if (fatal_) return ParseError{*fatal_};
    if (!errors_.empty()) {
        return ParseError{"Source contains parsing errors: " + FormatValue(source_).repr() +
                          errors_};
    }
    Document document;
    document.defaults = join_values(defaults_);
    for (const auto& [header, raw] : sections_)
        document.sections[utf8::encode(header)] = join_values(raw);
    return document;
}

}  // namespace

Section Document::merged(const std::string& section) const {
    Section out = defaults;
    // An unknown section yields the defaults alone; otherwise the section's own values win.
    if (auto found = sections.find(section); found != sections.end()) {
        for (const auto& [name, value] : found->second) out[name] = value;
    }
    return out;
}

std::variant<Document, ParseError> parse(std::u32string_view text, std::string_view source) {
    Reader reader(source);
    int lineno = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(U'\n', start);
        // Each line keeps its "\n", and the last may lack one: "a\nb" is fed as "a\n" and "b".
        // Empty text feeds nothing and gives an empty Document.
        end = end == std::u32string_view::npos ? text.size() : end + 1;
        if (!reader.feed(text.substr(start, end - start), ++lineno)) break;
        start = end;
    }
    return reader.finish();
}

}  // namespace tandril::ini
