#include <string>
#include <vector>

#include "core/os/child_process.h"

namespace tandril {

namespace {

// The rules of the Microsoft C runtime's argument splitting: inside quotes,
// 2n backslashes before a quote give n backslashes and end the quoted part,
// 2n+1 give n backslashes and a literal quote; backslashes elsewhere are
// literal.
void append_quoted(std::string& out, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Doubled, so that the closing quote stays a quote.
    out.append(backslashes * 2, '\\');
    out += '"';
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool runs_through_cmd(const std::string& program) {
    // The last element of the path, as Windows opens it: a ":" there starts
    // an alternate data stream name, and trailing dots and blanks are
    // dropped ("x.bat. " is x.bat).
    std::string name = program.substr(program.find_last_of("/\\") + 1);
    name = name.substr(0, name.find(':'));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    name = lower_ascii(name);
    return ends_with(name, ".bat") || ends_with(name, ".cmd") || name == "cmd" || name == "cmd.exe";
}

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& arg : argv) {
        if (!out.empty()) out += ' ';
        append_quoted(out, arg);
    }
    return out;
}

}  // namespace tandril
