/*
 * Turns the process arguments into a CommandLine, or into an exit status when the agent should not
 * go on. CLI11 does the parsing and fills the options struct by reference, while the log level is
 * taken as text and converted afterwards by parse_int. Help, a parse error and a bad level each
 * end in a ParseResult without options, and that absence tells the caller to stop.
 */
#include "app/command_line.h"

#include <cctype>
#include <charconv>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

namespace tandril::app {

namespace {

constexpr const char* PROGRAM = "tandril";
constexpr int USAGE_ERROR = 2;

// Integers as Python's int() reads them: blanks around, an optional sign,
// decimal digits (no base prefixes; "010" is ten).
std::optional<int> parse_int(const std::string& text) {
    // For " -07 " the trimming leaves "-07", the sign is set aside, and the digits "07" give 7,
    // returned as -7.
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    std::string_view s(text.data() + b, e - b);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // from_chars stops quietly at the first character it can't use, so "12x" would pass as 12, and
    // it takes a minus itself, so "+-5" would pass as -5; this loop refuses both.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    int value = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    if (res.ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

ParseResult parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err, OptionSet option_set) {
    CLI::App cli("Start Tandril (default) or run command and exit", PROGRAM);
    // An option copies these defaults when it is added, so this comes first; with them
    // "--log-level 10 --log-level 30" gives 30 instead of an error.
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string level_text = "20";
    CommandLine options;
    cli.add_option("--log-level", level_text, "Logging level")
        ->default_str("20")
        ->type_name("LOG_LEVEL");
    cli.add_flag("--add_tandril_hosts", options.add_hosts,
                 "Add the Tandril host name to the hosts file and exit");
    cli.add_flag("--rm_tandril_hosts", options.rm_hosts,
                 "Remove the Tandril host name from the hosts file and exit");
    cli.add_flag("--install-done", options.install_done, "Initial run after install (win only)");
    if (option_set == OptionSet::development) {
        cli.add_option("--port", options.port,
                       "Port to listen on (development); 0 picks a free one")
            ->check(CLI::Range(0, 65535))
            ->type_name("PORT");
        cli.add_option("--port-file", options.port_file,
                       "Once listening, write the port to this file (development)")
            ->type_name("FILE");
    }

    auto usage_error = [&](const std::string& message) {
        auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(cli.get_formatter());
        err << formatter->make_usage(&cli, PROGRAM) << PROGRAM << ": error: " << message << "\n";
        return ParseResult{std::nullopt, USAGE_ERROR};
    };

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help by throwing too, with exit code 0; cli.exit then prints the help to
        // `out`.
        if (e.get_exit_code() == 0) {
            cli.exit(e, out, err);
            return ParseResult{std::nullopt, 0};
        }
        return usage_error(e.what());
    }
    auto level = parse_int(level_text);
    if (!level) return usage_error("argument --log-level: invalid int value: '" + level_text + "'");
    options.log_level = *level;
    return ParseResult{options, 0};
}

}  // namespace tandril::app
