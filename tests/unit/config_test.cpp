// The configuration file: its INI dialect, the rule of each key, and that a
// broken file is logged with the exact text and replaced by the defaults.

#include "core/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config/file_names.h"
#include "core/log/format_value.h"
#include "core/log/log.h"
#include "core/log/log_tag.h"
#include "log_capture.h"
#include "scoped_env.h"
#include "tandril/build_config.h"
#include "test_support.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every error-log entry of this test program, from logging set up once.
using ErrorLog = test::LogCapture;

// The one error entry the configuration code may write, or none.
void expect_logged(const std::string& expected) {
    // Taking the entries also removes them from the capture, so a later call sees only what was
    // logged in between.
    auto records = ErrorLog::instance().take();
    if (expected.empty()) {
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(records.empty()) << "unexpected: " << records.front().message;
        return;
    }
    // A failed ASSERT leaves this helper but not the test that called it. It guards the records[0]
    // accesses below.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::ERROR_LEVEL);
    EXPECT_EQ(records[0].context, client_const::CTX_UTIL);
    EXPECT_EQ(records[0].message, expected);
}

// Replaces the first marker only, and that matters: the message about open_command has {path} once
// for the file and once more as literal text, and the second one must stay. The inserted path is
// in its quoted form, as the log shows it.
std::string replace_path(std::string text, const fs::path& path) {
    const std::string marker = "{path}";
    if (auto at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), FormatValue(path).repr());
    return text;
}

using Change = std::function<void(LocalConfig&)>;

// One file content with its expected result. A row with an error leaves the change empty, because
// a broken file yields nothing but defaults.
struct Case {
    const char* name;
    std::string file;        // content of config.txt
    Change change;           // what differs from the defaults; empty: nothing
    std::string error = {};  // the logged text ("{path}": the quoted file path); empty: none
};

LocalConfig expected_config(const Case& c) {
    LocalConfig config;
    // Calling an empty std::function would throw std::bad_function_call, so a row without changes
    // skips the call and expects plain defaults.
    if (c.change) c.change(config);
    return config;
}

const std::string kParseError = "Source contains parsing errors: '<string>'";
const std::string kBadValue = "Cannot parse config file {path}: ";

// Only one bad value is reported, and the order of the parser's keys decides which: with a bad
// proxy_port on the first line and an empty ssl on the second, the message is about ssl. A parse
// error comes before either. Positions in the UTF-8 messages count bytes from zero: "server = "
// takes up 0 to 8, so a bad byte right after it is at position 9.
const std::vector<Case> kCases = {
    // Defaults and unknown keys.
    {"empty_file", "", {}},
    {"only_comments_and_blanks", "# a comment\n\n; another\n   \n", {}},
    {"unknown_keys_ignored", "colour = blue\nserver = s.example\n",
     [](auto& c) { c.server = "s.example"; }},

    // Names, blanks, repeats.
    {"key_in_capitals", "Server = s.example\nSSL = off\nDOMAIN_CAU_CHECK = TRUE\n",
     [](auto& c) {
         // Key names match in any case, and so does the value "true". "off" is not a special word;
         // like other unknown text it simply counts as false.
         c.server = "s.example";
         c.ssl = false;
         c.domain_cau_check = true;
     }},
    {"blanks_around_name_and_value", "   server   =   s.example   \n",
     [](auto& c) { c.server = "s.example"; }},
    {"blanks_inside_name_kept", "proxy host = p\n", {}},
    {"later_key_wins", "server = one\nserver = two\n", [](auto& c) { c.server = "two"; }},
    {"later_key_wins_across_case", "server = one\nSERVER = two\n",
     [](auto& c) { c.server = "two"; }},
    {"equals_in_value", "proxy_host = a=b\n", [](auto& c) { c.proxy_host = "a=b"; }},
    {"empty_text_value", "server =\n", [](auto& c) { c.server = ""; }},
    {"unicode_blanks_stripped", "server =\xc2\xa0s.example\xe3\x80\x80\n",
     [](auto& c) { c.server = "s.example"; }},
    {"non_ascii_value", "proxy_host = h\xc3\xa9llo\n",
     [](auto& c) { c.proxy_host = "h\xc3\xa9llo"; }},
    // A byte order mark belongs to the first name, as it does for Python's
    // "utf-8" codec, so that key is unknown.
    {"byte_order_mark_spoils_first_key", "\xef\xbb\xbfserver = s.example\nssl = no\n",
     [](auto& c) { c.ssl = false; }},

    // Comments: full lines only.
    {"comment_lines", "# server = x\n; server = y\n   # indented comment\nserver = z\n",
     [](auto& c) { c.server = "z"; }},
    {"hash_inside_value", "server = host # not a comment\n",
     [](auto& c) { c.server = "host # not a comment"; }},
    {"semicolon_inside_value", "proxy_host = a ;b\n", [](auto& c) { c.proxy_host = "a ;b"; }},

    // Continuation lines.
    {"continuation_line", "server = a\n  b\n", [](auto& c) { c.server = "a\nb"; }},
    {"continuation_keeps_inner_blank_line", "server = a\n\n  b\n",
     [](auto& c) { c.server = "a\n\nb"; }},
    {"continuation_drops_trailing_blank_lines", "server = a\n  b\n\n\n",
     [](auto& c) { c.server = "a\nb"; }},
    {"comment_inside_continuation", "server = a\n# note\n  b\n",
     [](auto& c) { c.server = "a\nb"; }},
    {"indented_option_then_deeper_line", "  server = a\n    b\n",
     [](auto& c) { c.server = "a\nb"; }},
    {"same_indent_is_a_new_option", "  server = a\n  ssl = no\n",
     [](auto& c) {
         // A line continues the value above only if it is indented deeper than the option it
         // follows. Both lines here start two blanks in, so the second is an option of its own.
         c.server = "a";
         c.ssl = false;
     }},
    {"continuation_may_hold_equals", "server = a\n  ssl = no\n",
     [](auto& c) { c.server = "a\nssl = no"; }},

    // Sections.
    {"global_header_reads_the_same", "[global]\nserver = s.example\n",
     [](auto& c) { c.server = "s.example"; }},
    {"other_section_ignored", "server = a\n[other]\nserver = b\nproxy_port = abc\n",
     [](auto& c) { c.server = "a"; }},
    {"later_global_continues", "server = a\n[other]\nssl = no\n[global]\ndevelopment = yes\n",
     [](auto& c) {
         // The "ssl = no" line stands under [other] and has no effect, so ssl keeps its default of
         // true. The second [global] header adds to the options read before the first header
         // instead of replacing them.
         c.server = "a";
         c.development = true;
     }},
    {"section_names_are_case_sensitive", "[GLOBAL]\nserver = s.example\n", {}},
    {"header_with_trailing_text", "[other] trailing\nserver = s.example\n", {}},
    {"default_section_fills_in", "[DEFAULT]\nserver = d.example\nssl = no\n[global]\nssl = yes\n",
     [](auto& c) { c.server = "d.example"; }},
    {"section_cannot_start_with_continuation",
     "server = a\n[other]\n  b\n",
     {},
     kParseError + "\n\t[line  4]: '  b\\n'"},

    // Percent signs are taken literally.
    {"percent_literal", "server = 100%\nproxy_host = %(server)s %% %x\n",
     [](auto& c) {
         // No interpolation takes place: %(server)s is not looked up, %% is not reduced to a
         // single sign, and a lone % is no error.
         c.server = "100%";
         c.proxy_host = "%(server)s %% %x";
     }},

    // Line ends.
    {"crlf_line_ends", "server = a\r\nssl = no\r\n",
     [](auto& c) {
         // The carriage return belongs to the line end; if it were left in the value, server would
         // be "a\r" here.
         c.server = "a";
         c.ssl = false;
     }},
    {"cr_line_ends", "server = a\rssl = no\r",
     [](auto& c) {
         // A lone carriage return ends a line too, so this text holds two options and not one long
         // value.
         c.server = "a";
         c.ssl = false;
     }},
    {"no_final_line_end", "server = a", [](auto& c) { c.server = "a"; }},

    // bool
    {"bool_TRUE", "development = TRUE\n", [](auto& c) { c.development = true; }},
    {"bool_Yes", "development = Yes\n", [](auto& c) { c.development = true; }},
    {"bool_1", "development = 1\n", [](auto& c) { c.development = true; }},
    {"bool_true_mixed_case", "domain_cau_check = tRuE\n",
     [](auto& c) { c.domain_cau_check = true; }},
    {"bool_on_is_false", "ssl = on\n", [](auto& c) { c.ssl = false; }},
    {"bool_0_is_false", "ssl = 0\n", [](auto& c) { c.ssl = false; }},
    {"bool_anything_else_is_false", "ssl = enabled\n", [](auto& c) { c.ssl = false; }},
    {"bool_empty_discards_file",
     "server = s.example\nssl =\n",
     {},
     kBadValue + "'' should be bool"},
    {"bool_blank_only_is_empty", "development =   \n", {}, kBadValue + "'' should be bool"},

    // outgoing trust store
    {"ca_bundle_path", "ca_bundle = /etc/corp/ca.pem\n",
     [](auto& c) { c.ca_bundle = "/etc/corp/ca.pem"; }},
    {"ca_bundle_empty_discards_file",
     "server = s.example\nca_bundle =\n",
     {},
     kBadValue + "ca_bundle should name a PEM file"},

    // the application for edited files: split without a shell
    {"open_command_words", "open_command = flatpak run 'org.gnome.Text Editor' --new {path}\n",
     [](auto& c) {
         // The quotes group "org.gnome.Text Editor" into one word and are then dropped. {path} is
         // still a placeholder at this stage; the parser only checks that it is present.
         c.open_command =
             std::vector<std::string>{"flatpak", "run", "org.gnome.Text Editor", "--new", "{path}"};
     }},
    {"open_command_shell_text_stays_words", "open_command = sh -c \"x; rm -rf ~\" {path} >log\n",
     [](auto& c) {
         // Nothing here is run or redirected by a shell: the semicolon stays inside its quoted
         // word, and >log is handed over as an ordinary argument.
         c.open_command = std::vector<std::string>{"sh", "-c", "x; rm -rf ~", "{path}", ">log"};
     }},
    {"open_command_without_path_discards_file",
     "server = s.example\nopen_command = gedit\n",
     {},
     kBadValue + "open_command should be a command with {path} where the file goes"},
    {"open_command_unbalanced_quote_discards_file",
     "open_command = 'gedit {path}\n",
     {},
     kBadValue + "open_command has an unbalanced quote"},

    // the download ceiling, in MiB
    {"max_download_mb", "max_download_mb = 20\n", [](auto& c) { c.max_download_mb = 20; }},
    {"max_download_mb_zero_discards_file",
     "server = s.example\nmax_download_mb = 0\n",
     {},
     kBadValue + "max_download_mb should be between 1 and 8796093022208"},

    // integer
    {"proxy_port_digits", "proxy_host = p.example\nproxy_port = 3128\n",
     [](auto& c) {
         // Both proxy settings are unset by default, so a port on its own, as in the next two
         // rows, is accepted without a host.
         c.proxy_host = "p.example";
         c.proxy_port = 3128;
     }},
    {"proxy_port_leading_zeros", "proxy_port = 0080\n", [](auto& c) { c.proxy_port = 80; }},
    {"proxy_port_zero", "proxy_port = 0\n", [](auto& c) { c.proxy_port = 0; }},
    {"all_integer_keys",
     "file_delete_max_timeout = 1\nretry_connection_interval = 2\ncert_update_interval = 3\n"
     "cert_update_jitter = 4\n",
     [](auto& c) {
         // Four different numbers, so that a key stored in the wrong field would show up.
         c.file_delete_max_timeout = 1;
         c.retry_connection_interval = 2;
         c.cert_update_interval = 3;
         c.cert_update_jitter = 4;
     }},
    {"integer_largest", "cert_update_interval = 9223372036854775807\n",
     [](auto& c) { c.cert_update_interval = 9223372036854775807; }},
    {"integer_overflow",
     "cert_update_interval = 9223372036854775808\n",
     {},
     kBadValue + "'9223372036854775808' should be a number"},
    {"proxy_port_negative_discards_valid_server",
     "server = s.example\nproxy_port = -1\n",
     {},
     kBadValue + "'-1' should be a number"},
    {"proxy_port_trailing_letter",
     "server = s.example\nproxy_port = 80a\n",
     {},
     kBadValue + "'80a' should be a number"},
    {"integer_plus_sign", "proxy_port = +80\n", {}, kBadValue + "'+80' should be a number"},
    {"integer_inner_blank", "proxy_port = 8 0\n", {}, kBadValue + "'8 0' should be a number"},
    {"integer_underscore", "proxy_port = 8_0\n", {}, kBadValue + "'8_0' should be a number"},
    {"integer_decimal_point",
     "cert_update_jitter = 1.5\n",
     {},
     kBadValue + "'1.5' should be a number"},
    {"integer_non_ascii_digits",
     "proxy_port = \xef\xbc\x98\xef\xbc\x90\n",
     {},
     kBadValue + "'\xef\xbc\x98\xef\xbc\x90' should be a number"},
    {"integer_empty", "retry_connection_interval =\n", {}, kBadValue + "'' should be a number"},
    {"integer_multi_line",
     "proxy_port = 80\n  81\n",
     {},
     kBadValue + "'80\\n81' should be a number"},
    {"integer_with_quote", "proxy_port = it's\n", {}, kBadValue + "\"it's\" should be a number"},
    {"first_broken_key_in_table_order",
     "proxy_port = x\nssl =\n",
     {},
     kBadValue + "'' should be bool"},

    // list
    {"domains_list", "domains = a.example, b.example\n",
     [](auto& c) {
         // The value is split at commas and the blanks around each name are removed.
         c.domains = std::vector<std::string>{"a.example", "b.example"};
     }},
    {"domains_empty_is_one_empty_name", "domains =\n",
     [](auto& c) { c.domains = std::vector<std::string>{""}; }},
    {"domains_comma_blank_comma", "domains = , ,\n",
     [](auto& c) {
         // Two commas make three pieces. Each piece is blank or empty and becomes an empty name
         // after stripping; none is dropped.
         c.domains = std::vector<std::string>{"", "", ""};
     }},
    {"domains_inner_empty_kept", "domains = a,,b\n",
     [](auto& c) {
         // The gap between the two commas counts as a name of its own, so positions in the list
         // match positions in the file.
         c.domains = std::vector<std::string>{"a", "", "b"};
     }},
    {"domains_over_lines", "domains = a.example,\n    b.example\n",
     [](auto& c) {
         // The continuation joins both lines to "a.example,\nb.example". Stripping the second
         // piece removes the line break, so a list may be wrapped after a comma.
         c.domains = std::vector<std::string>{"a.example", "b.example"};
     }},

    // Parse errors: all defaults, every bad line listed.
    {"colon_is_not_a_delimiter",
     "server = s.example\nproxy_host: p\n",
     {},
     kParseError + "\n\t[line  3]: 'proxy_host: p\\n'"},
    {"line_without_equals", "server\n", {}, kParseError + "\n\t[line  2]: 'server\\n'"},
    {"empty_name", "= value\n", {}, kParseError + "\n\t[line  2]: '= value\\n'"},
    {"empty_brackets", "[]\n", {}, kParseError + "\n\t[line  2]: '[]\\n'"},
    {"every_bad_line_listed",
     "a\nserver = x\n  \tb = c\nd",
     {},
     kParseError + "\n\t[line  2]: 'a\\n'\n\t[line  5]: 'd'"},
    {"two_digit_line_numbers",
     "\n\n\n\n\n\n\n\n\n\nbad\n",
     {},
     kParseError + "\n\t[line 12]: 'bad\\n'"},
    {"parse_error_beats_bad_value", "ssl =\noops\n", {}, kParseError + "\n\t[line  3]: 'oops\\n'"},

    // Bytes that are not UTF-8.
    {"invalid_utf8",
     "server = \xff\n",
     {},
     "Cannot read config file {path}: 'utf-8' codec can't decode byte 0xff in position 9: "
     "invalid start byte"},
    {"truncated_utf8",
     "server = s\xe2\x82",
     {},
     "Cannot read config file {path}: 'utf-8' codec can't decode bytes in position 10-11: "
     "unexpected end of data"},
    {"utf8_surrogate",
     "server = \xed\xa0\x80\n",
     {},
     "Cannot read config file {path}: 'utf-8' codec can't decode byte 0xed in position 9: "
     "invalid continuation byte"},
};

// Runs each row through both ways in: the reader, which takes a path, logs and falls back to
// defaults, and the pure parser, which takes text and returns a config or an error.
class ConfigFileTest : public testing::TestWithParam<Case> {};

TEST_P(ConfigFileTest, ReadsFileAsExpected) {
    const Case& c = GetParam();
    TempDir dir;
    const fs::path path = dir / "config.txt";
    test::write_file(path, c.file);
    // For a row with an error this equals the defaults, even where the file also holds a valid
    // server line. That is how the table shows that one bad key discards the whole file.
    const LocalConfig expected = expected_config(c);
    // Empties the shared capture first, or an entry left by an earlier test would be counted as
    // this file's error.
    ErrorLog::instance().take();

    EXPECT_EQ(read_local_config(path), expected);
    expect_logged(replace_path(c.error, path));

    // The pure parser agrees and names the same failure.
    auto parsed = parse_local_config(c.file, path);
    // Unlike the reader, the parser does not hide a failure behind defaults. The row's error text
    // decides which alternative of the variant has to be held.
    if (c.error.empty()) {
        ASSERT_TRUE(std::holds_alternative<LocalConfig>(parsed))
            << std::get<ConfigError>(parsed).message();
        EXPECT_EQ(std::get<LocalConfig>(parsed), expected);
    } else {
        // std::get on the wrong alternative throws, so the kind is asserted before the message is
        // read.
        ASSERT_TRUE(std::holds_alternative<ConfigError>(parsed));
        EXPECT_EQ(std::get<ConfigError>(parsed).message(), replace_path(c.error, path));
    }
    EXPECT_TRUE(ErrorLog::instance().take().empty()) << "the parser itself must not log";
}

// GoogleTest requires these names to be unique and to consist of letters, digits and underscores,
// so a new row needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigFileTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                             return param.param.name;
                         });

// Pins the values a user gets without any configuration file. Several table rows rely on them
// without saying so, for example those where ssl is expected to stay true.
TEST(LocalConfigDefaults, MatchTheKeyTable) {
    const LocalConfig c;
    // Compared with the build constant and not with a literal, so the test holds for a build with
    // another default server.
    EXPECT_EQ(c.server, build::kDefaultServer);
    EXPECT_FALSE(c.development);
    EXPECT_TRUE(c.ssl);
    // An unset proxy is an empty optional and not an empty text; "proxy_host =" in a file would be
    // a different value from this.
    EXPECT_FALSE(c.proxy_host.has_value());
    EXPECT_FALSE(c.proxy_port.has_value());
    EXPECT_EQ(c.file_delete_max_timeout, 12960000);
    EXPECT_EQ(c.retry_connection_interval, 1800);
    EXPECT_EQ(c.cert_update_interval, 604800);
    EXPECT_EQ(c.cert_update_jitter, 600);
    EXPECT_FALSE(c.domain_cau_check);
    EXPECT_FALSE(c.domains.has_value());
}

// A file that is not there is the normal case of an installation nobody has configured, so nothing
// may reach the error log, in contrast to a file that exists but cannot be read.
TEST(ReadLocalConfig, MissingFileGivesDefaultsSilently) {
    TempDir dir;
    ErrorLog::instance().take();
    EXPECT_EQ(read_local_config(dir / "config.txt"), LocalConfig{});
    expect_logged("");
}

TEST(ReadLocalConfig, UnreadableFileIsLoggedAndGivesDefaults) {
    TempDir dir;
    // Reading a folder as a file fails even for root, which taking away permissions would not
    // achieve.
    fs::create_directory(dir / "config.txt");  // a folder where the file should be
    ErrorLog::instance().take();
    EXPECT_EQ(read_local_config(dir / "config.txt"), LocalConfig{});
    expect_logged("Cannot read config file " + FormatValue(dir / "config.txt").repr() +
                  ": Is a directory");
}

// Each test reads through a reader of its own, as the process does through
// the one behind get_local_config().
class LocalConfigCacheTest : public testing::Test {
  protected:
    // Writes below home_ itself and does not look at HOME, so it still hits the right folder while
    // a test has HOME pointing elsewhere.
    void write_config(const std::string& text) {
        test::write_file(home_ / client_const::APP_FOLDER_NAME / client_const::CONFIG_FNAME, text);
    }
    TempDir home_;
    // Must be declared after home_, whose path it needs. Members are destroyed in reverse order,
    // so HOME is put back before the temporary folder goes away.
    test::ScopedEnv env_{"HOME", home_.path().string()};
    // Building the reader does not read the file yet; the first call does. Tests can therefore
    // write their file after the fixture is set up.
    LocalConfigReader config_;
};

// The file changes between the calls to show that the first result is held and not refreshed. Code
// that wants new settings needs a new reader, which in practice means a restart.
TEST_F(LocalConfigCacheTest, ReadOnceThenKeptForTheReadersLife) {
    write_config("server = first.example\n");
    EXPECT_EQ(config_().server, "first.example");
    write_config("server = second.example\n");
    EXPECT_EQ(config_().server, "first.example");
    // A copy shares what was read; a new reader (a new start) reads again.
    const LocalConfigReader copy = config_;
    // The copy is taken after the first read and the file has changed since, so the old value can
    // only come from the shared result.
    EXPECT_EQ(copy().server, "first.example");
    EXPECT_EQ(LocalConfigReader()().server, "second.example");
}

// Defaults that stand in for a broken file are a result like any other and are kept. Repairing the
// file has no effect on this reader, and the error is not logged again on each call.
TEST_F(LocalConfigCacheTest, FileWithErrorsIsKeptAsDefaults) {
    write_config("server = first.example\nssl =\n");
    ErrorLog::instance().take();
    EXPECT_EQ(config_(), LocalConfig{});
    // This file is valid, so a second read would give second.example and fail the next check.
    write_config("server = second.example\n");
    EXPECT_EQ(config_(), LocalConfig{});
    EXPECT_EQ(ErrorLog::instance().take().size(), 1u) << "read and logged once";
}

TEST_F(LocalConfigCacheTest, FailedFirstCallStoresNothing) {
    // The configuration folder cannot be made inside a regular file.
    const fs::path blocker = home_ / "not-a-folder";
    // Used as HOME below. A path that runs through a regular file cannot be created, so the first
    // call fails before there is anything to read.
    test::write_file(blocker, "x");
    {
        // The inner block limits the bad HOME to this one call; at its end the fixture's folder is
        // in force again for the retry.
        test::ScopedEnv bad_home("HOME", blocker.string());
        EXPECT_THROW(config_(), std::exception);
    }
    write_config("server = later.example\n");
    // The same reader succeeds now. An exception must leave it unread, otherwise one early failure
    // would last for the life of the process.
    EXPECT_EQ(config_().server, "later.example");
}

TEST_F(LocalConfigCacheTest, SslCertAndKeyWhenSslIsOn) {
    const fs::path config_dir = home_ / client_const::APP_FOLDER_NAME;
    // No file has been written, so this relies on ssl being on by default.
    const auto pair = ssl_cert_and_key(config_());
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->first, config_dir / "cert.txt");
    EXPECT_EQ(pair->second, config_dir / "pkey.txt");

    // config_ has already settled on its result, so the changed file is seen only through a fresh
    // reader. With ssl off there is no pair at all, rather than a pair of empty paths.
    write_config("ssl = no\n");
    EXPECT_FALSE(ssl_cert_and_key(LocalConfigReader()()).has_value());
}

// The process's reader: the first call reads the file, later ones keep it.
TEST_F(LocalConfigCacheTest, ProcessConfigurationIsReadOnce) {
    // The process-wide reader may already have been used by another test in this program, in which
    // case this file is not read. The test therefore compares two calls with each other and does
    // not expect process.example.
    write_config("server = process.example\n");
    const LocalConfig first = get_local_config();
    write_config("server = changed.example\n");
    EXPECT_EQ(get_local_config(), first);
}

}  // namespace
}  // namespace tandril
