/*
 * Runs the command line parser over a table of argument lists and compares what comes back with
 * the expected outcome. Each row passes through one parameterised test, which builds an argv and
 * gives the parser two string streams to print to. The test then follows one of two branches: if
 * the agent should not go on, the exit status and the printed text are checked, otherwise the
 * parsed options are compared one by one. Fields that a row leaves out stand for the defaults.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "app/command_line.h"

namespace tandril::app {
namespace {

// Rows are filled by position or by designated initialisers. The latter must follow the order of
// declaration, so moving a field breaks both kinds of row.
struct Case {
    const char* name;
    std::vector<const char*> args;
    int status;  // exit status when the agent does not go on
    bool goes_on;
    int level = 20;
    bool hosts_command = false;
    bool install_done = false;
    // The listener options exist in a development build only.
    OptionSet option_set = OptionSet::release;
    // Stays empty when no port was given, also in a development build, so "no port" differs from
    // an explicit port 0.
    std::optional<int> port = std::nullopt;
    const char* port_file = nullptr;
};

class CommandLineParse : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineParse, Parses) {
    const Case& c = GetParam();
    // Parsing starts after argv[0], so the program name has to be there or the first real argument
    // would be taken for it.
    std::vector<const char*> argv{"tandril"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    auto r = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err, c.option_set);
    // Has to be an ASSERT: the lines further down dereference r.options, which is empty when
    // parsing stopped.
    ASSERT_EQ(r.options.has_value(), c.goes_on) << err.str();
    if (!c.goes_on) {
        EXPECT_EQ(r.exit_status, c.status);
        // Status 2 is a usage error and must leave standard output empty. The other stopping rows
        // ask for help, which goes to standard output with status 0.
        if (c.status == 2) {
            EXPECT_NE(err.str().find("Usage:"), std::string::npos);
            EXPECT_NE(err.str().find("tandril: error: "), std::string::npos);
            EXPECT_TRUE(out.str().empty());
        } else {
            EXPECT_NE(out.str().find("Start Tandril (default) or run command and exit"),
                      std::string::npos);
        }
        return;
    }
    EXPECT_EQ(r.options->log_level, c.level);
    EXPECT_EQ(r.options->hosts_command(), c.hosts_command);
    EXPECT_EQ(r.options->install_done, c.install_done);
    EXPECT_EQ(r.options->port, c.port);
    EXPECT_EQ(r.options->port_file,
              c.port_file ? std::optional<std::filesystem::path>(c.port_file) : std::nullopt);
}

// The status of a row that goes on is not checked. Giving both hosts options cancels them out, so
// hosts_command is false there, and "010" must give 10, not the octal 8.
const Case kCases[] = {
    {"defaults", {}, 0, true},
    {"log_level", {"--log-level", "30"}, 0, true, 30},
    {"log_level_equals", {"--log-level=10"}, 0, true, 10},
    {"leading_zero_is_decimal", {"--log-level", "010"}, 0, true, 10},
    {"later_option_wins", {"--log-level", "10", "--log-level", "40"}, 0, true, 40},
    {"add_hosts", {"--add_tandril_hosts"}, 0, true, 20, true},
    {"rm_hosts", {"--rm_tandril_hosts"}, 0, true, 20, true},
    {"both_hosts_options_start_agent",
     {"--add_tandril_hosts", "--rm_tandril_hosts"},
     0,
     true,
     20,
     false},
    {"install_done", {"--install-done"}, 0, true, 20, false, true},
    {"help", {"--help"}, 0, false},
    {"short_help", {"-h"}, 0, false},
    {"level_not_integer", {"--log-level", "abc"}, 2, false},
    {"level_hex_refused", {"--log-level", "0x20"}, 2, false},
    {"level_missing_value", {"--log-level"}, 2, false},
    {"unknown_option", {"--frobnicate"}, 2, false},
    {"stray_positional", {"extra"}, 2, false},
    {"flag_with_value", {"--install-done=maybe"}, 2, false},
    // A release agent listens on its fixed port only.
    {"release_refuses_port", {"--port", "0"}, 2, false},
    {"release_refuses_port_file", {"--port-file", "/tmp/port"}, 2, false},
    {.name = "development_default_port",
     .args = {},
     .status = 0,
     .goes_on = true,
     .option_set = OptionSet::development},
    {.name = "development_free_port",
     .args = {"--port", "0", "--port-file", "/tmp/agent port"},
     .status = 0,
     .goes_on = true,
     .option_set = OptionSet::development,
     .port = 0,
     .port_file = "/tmp/agent port"},
    {.name = "development_port",
     .args = {"--port=19404"},
     .status = 0,
     .goes_on = true,
     .option_set = OptionSet::development,
     .port = 19404},
    {.name = "development_port_out_of_range",
     .args = {"--port", "65536"},
     .status = 2,
     .goes_on = false,
     .option_set = OptionSet::development},
    {.name = "development_port_not_a_number",
     .args = {"--port", "x"},
     .status = 2,
     .goes_on = false,
     .option_set = OptionSet::development},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLineParse, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tandril::app
