#include <gtest/gtest.h>

#include <sstream>

#include "app/command_line.h"

namespace tandril::app {
namespace {

struct Case {
    const char* name;
    std::vector<const char*> args;
    int status;  // exit status when the agent does not go on
    bool goes_on;
    int level = 20;
    bool hosts_command = false;
    bool install_done = false;
};

class CommandLineParse : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineParse, Parses) {
    const Case& c = GetParam();
    std::vector<const char*> argv{"tandril"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    auto r = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
    ASSERT_EQ(r.options.has_value(), c.goes_on) << err.str();
    if (!c.goes_on) {
        EXPECT_EQ(r.exit_status, c.status);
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
}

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
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLineParse, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tandril::app
