#pragma once
// The agent's command line.

#include <iosfwd>
#include <optional>

namespace tandril::app {

struct CommandLine {
    int log_level = 20;
    bool add_hosts = false;
    bool rm_hosts = false;
    bool install_done = false;

    // Exactly one hosts option selects command mode; both or neither start
    // the agent.
    bool hosts_command() const { return add_hosts != rm_hosts; }
};

struct ParseResult {
    std::optional<CommandLine> options;  // set when the agent should go on
    int exit_status = 0;                 // otherwise: 0 after --help, 2 after a usage error
};

// Help goes to `out`; usage errors (usage line and message) go to `err`.
ParseResult parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err);

}  // namespace tandril::app
