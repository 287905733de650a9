#pragma once
// Splitting a configured command line into its words the way a POSIX shell
// would, but without the shell: no variables, globbing, redirection or
// command substitution, so a configured value can only ever run the one
// program it names with the words it lists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril {

// Words separated by blanks; '...' keeps everything literally; "..." keeps
// everything but lets \" and \\ stand for themselves; a backslash outside
// quotes keeps the next character. Nothing for an unbalanced quote or a
// trailing backslash.
std::optional<std::vector<std::string>> split_command_words(std::string_view text);

// `words` with every "{path}" in every word replaced by `path`.
std::vector<std::string> fill_path(const std::vector<std::string>& words, const std::string& path);

}  // namespace tandril
