#pragma once
// The agent's command line.

#include <filesystem>
#include <iosfwd>
#include <optional>

namespace tandril::app {

struct CommandLine {
    int log_level = 20;
    bool add_hosts = false;
    bool rm_hosts = false;
    bool install_done = false;
    // A development build's listener options: another port than the fixed
    // one (0: a free port), and a file that gets the bound port, one line,
    // once the agent listens. Tests run several agents side by side so.
    std::optional<int> port;
    std::optional<std::filesystem::path> port_file;

    // Exactly one hosts option selects command mode; both or neither start
    // the agent.
    bool hosts_command() const { return add_hosts != rm_hosts; }
};

struct ParseResult {
    std::optional<CommandLine> options;  // set when the agent should go on
    int exit_status = 0;                 // otherwise: 0 after --help, 2 after a usage error
};

// Which options the program takes: a release agent listens only on its fixed
// port, so --port and --port-file are unknown options there.
enum class OptionSet { release, development };

// Help goes to `out`; usage errors (usage line and message) go to `err`.
ParseResult parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err, OptionSet option_set);

}  // namespace tandril::app
