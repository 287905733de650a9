/*
 * Turns a command template into an argument list without a shell. split_command_words() cuts the
 * text at unquoted blanks and resolves quotes and backslashes; fill_path() then puts a path into
 * the finished words. In that order, blanks or quotes in the path can't split a word or change the
 * quoting.
 */
#include "core/text/command_words.h"

namespace tandril {

// Quoted and plain parts that touch form one word: a'b c'"d" gives "ab cd". An unclosed quote or a
// final lone backslash gives nullopt; blank text gives an empty list.
std::optional<std::vector<std::string>> split_command_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        // Set before the quotes are read, so that '' or "" still yields an empty word.
        in_word = true;
        if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            ++i;
            for (;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') break;
                // Inside double quotes a backslash escapes just a quote or another backslash;
                // before other characters it stays, so "C:\dir" keeps its own.
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\'))
                    ++i;
                word += text[i];
            }
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            word += text[++i];
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> fill_path(const std::vector<std::string>& words, const std::string& path) {
    static constexpr std::string_view kPlaceholder = "{path}";
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const std::string& word : words) {
        std::string filled;
        std::size_t from = 0;
        // The search resumes after the placeholder in the original word, so a path that itself
        // contains "{path}" is not expanded again.
        for (std::size_t at; (at = word.find(kPlaceholder, from)) != std::string::npos;
             from = at + kPlaceholder.size()) {
            filled.append(word, from, at - from);
            filled += path;
        }
        filled.append(word, from, std::string::npos);
        out.push_back(std::move(filled));
    }
    return out;
}

}  // namespace tandril
