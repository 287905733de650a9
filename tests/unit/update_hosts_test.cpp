/*
 * Adds and removes one host name in hosts files kept in temporary folders, and compares the bytes,
 * status codes and side effects that result. A table of before and after texts is replayed through
 * add_td_hosts_entry and remove_td_hosts_entry, while a second table feeds single lines straight
 * to classify_hosts_line. The remaining tests look at what surrounds the text: the warning on
 * stderr, permissions, links and leftover files. Where a missing access right matters, the call
 * goes through run_unprivileged, because root passes such checks, and the modes are set before the
 * call and restored before the file is read back.
 */
#include "trust/update_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"
#include "trust/hosts_file.h"
#include "unprivileged.h"

namespace tandril::trust {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The expected texts below spell this name out, so a change here has to be made in the tables too.
constexpr const char* kHost = "td.example";

enum class Op { add, remove };

// One rewrite: the file starts as before, the ops run in order on that same file, and the result
// must equal after byte for byte, tabs and blanks included.
struct RewriteCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string before;
    std::vector<Op> ops;
    std::string after;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RewriteCase. Failures then show the case's name instead of a dump of its contents.
void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.name;
}

const RewriteCase kRewriteCases[] = {
    {"add_to_typical_file",
     "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n",
     {Op::add},
     "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n127.0.0.1\ttd.example\n"},
    {"add_to_empty_file", "", {Op::add}, "127.0.0.1\ttd.example\n"},
    {"add_after_last_line_without_line_feed",
     "127.0.0.1 localhost",
     {Op::add},
     "127.0.0.1\tlocalhost\n127.0.0.1\ttd.example\n"},
    {"add_twice_keeps_one_entry_and_normalises",
     "127.0.0.1   localhost\n  \n",
     {Op::add, Op::add},
     "127.0.0.1\tlocalhost\n\n127.0.0.1\ttd.example\n"},
    {"add_keeps_mapping_to_other_address",
     "10.1.2.3    td.example  # lab\n",
     {Op::add},
     "10.1.2.3\ttd.example # lab\n"},
    {"add_keeps_mapping_on_ipv6_line",
     "::1 localhost td.example\n",
     {Op::add},
     "::1\tlocalhost td.example\n"},
    {"add_compares_names_exactly",
     "127.0.0.1 TD.example td.example.org\n",
     {Op::add},
     "127.0.0.1\tTD.example td.example.org\n127.0.0.1\ttd.example\n"},
    {"name_in_comment_is_not_a_mapping",
     "# 127.0.0.1 td.example\n",
     {Op::add},
     "# 127.0.0.1 td.example\n127.0.0.1\ttd.example\n"},
    {"name_on_unknown_line_is_not_a_mapping",
     "nohost td.example\n",
     {Op::add},
     "nohost td.example\n127.0.0.1\ttd.example\n"},
    {"remove_drops_whole_shared_line",
     "127.0.0.1 localhost td.example other\n# keep\n",
     {Op::remove},
     "# keep\n"},
    {"remove_drops_every_address_kind",
     "10.0.0.1 td.example\n::1 td.example\n127.1 td.example\n127.0.0.1 localhost\n",
     {Op::remove},
     "127.0.0.1\tlocalhost\n"},
    {"remove_absent_name_normalises_same_entries",
     "127.0.0.1   localhost  \n\n  # c  \n",
     {Op::remove},
     "127.0.0.1\tlocalhost\n\n  # c  \n"},
    {"remove_keeps_comments_and_blanks",
     "# a\n\n127.0.0.1 td.example\n\n# b\n",
     {Op::remove},
     "# a\n\n\n# b\n"},
    {"add_then_remove_restores_normalised_file",
     "127.0.0.1 localhost\n",
     {Op::add, Op::remove},
     "127.0.0.1\tlocalhost\n"},
    {"several_blanks_and_inline_comment",
     "127.0.0.1     alpha   #   my    note\n",
     {Op::remove},
     "127.0.0.1\talpha # my note\n"},
    {"hash_glued_to_name_stays_in_name",
     "127.0.0.1 alpha#note\n",
     {Op::remove},
     "127.0.0.1\talpha#note\n"},
    {"comment_lines_unchanged",
     "#plain\n   # indented  \n\t#tab\n",
     {Op::add},
     "#plain\n   # indented  \n\t#tab\n127.0.0.1\ttd.example\n"},
    {"white_space_lines_become_empty_one_for_one",
     "\n   \n\t\t\n \v\f\n",
     {Op::remove},
     "\n\n\n\n"},
    {"ipv6_lines_normalised",
     "::1  localhost   ip6-localhost\nfe00::0 ip6-localnet\n",
     {Op::remove},
     "::1\tlocalhost ip6-localhost\nfe00::0\tip6-localnet\n"},
    {"ipv6_with_zone_is_unknown_and_kept",
     "fe80::1%lo0   link\n",
     {Op::remove},
     "fe80::1%lo0   link\n"},
    {"ipv4_shorthand_forms_are_addresses",
     "127.1   one\n0x7f.0.0.1  two\n2130706433  three\n",
     {Op::remove},
     "127.1\tone\n0x7f.0.0.1\ttwo\n2130706433\tthree\n"},
    {"invalid_ipv4_is_unknown_and_kept",
     "999.1.1.1   x\n1.2.3.4.5  y\n",
     {Op::remove},
     "999.1.1.1   x\n1.2.3.4.5  y\n"},
    {"unknown_lines_kept_in_place",
     "127.0.0.1 a\n  garbage  line  \n127.0.0.1 td.example\nz\n",
     {Op::remove},
     "127.0.0.1\ta\n  garbage  line  \nz\n"},
    {"address_without_names", "127.0.0.1\n", {Op::remove}, "127.0.0.1\t\n"},
    {"crlf_and_lone_cr_line_ends",
     "# a\r\n127.0.0.1 x\r\n# b\r127.0.0.1 y",
     {Op::remove},
     "# a\n127.0.0.1\tx\n# b\n127.0.0.1\ty\n"},
    {"non_ascii_bytes_kept",
     "# caf\xc3\xa9\n127.0.0.1 h\xc3\xb4te\n",
     {Op::add},
     "# caf\xc3\xa9\n127.0.0.1\th\xc3\xb4te\n127.0.0.1\ttd.example\n"},
};

class HostsRewrite : public testing::TestWithParam<RewriteCase> {};

// Only the text after the last operation is compared; for the steps before it, the status is the
// only evidence. Each case has its own folder, so the order of cases doesn't matter.
TEST_P(HostsRewrite, FileBecomesExpected) {
    const RewriteCase& c = GetParam();
    TempDir dir;
    fs::path hosts = dir / "hosts";
    write_file(hosts, c.before);
    for (Op op : c.ops) {
        int status =
            op == Op::add ? add_td_hosts_entry(hosts, kHost) : remove_td_hosts_entry(hosts, kHost);
        // Stops the case at the first failed step, since comparing the file after that would only
        // repeat the failure.
        ASSERT_EQ(status, HOSTS_DONE);
    }
    EXPECT_EQ(read_file(hosts), c.after);
}

std::string case_name(const testing::TestParamInfo<RewriteCase>& param_info) {
    return param_info.param.name;
}

// With case_name as the last argument a test is called
// Cases/HostsRewrite.FileBecomesExpected/add_to_empty_file instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Cases, HostsRewrite, testing::ValuesIn(kRewriteCases), case_name);

// Expected result for one line. The address is empty and the names are none for blank, comment and
// other lines.
struct KindCase {
    const char* line;
    HostsLineKind kind;
    const char* address;
    std::vector<std::string> names;
};

TEST(HostsLine, ClassifiesEachKind) {
    const KindCase cases[] = {
        {"", HostsLineKind::blank, "", {}},
        {" \t ", HostsLineKind::blank, "", {}},
        {"  # x", HostsLineKind::comment, "", {}},
        {"::1 a b", HostsLineKind::ipv6, "::1", {"a", "b"}},
        {"::ffff:127.0.0.1 m", HostsLineKind::ipv6, "::ffff:127.0.0.1", {"m"}},
        {" 10.0.0.1\ta # c", HostsLineKind::ipv4, "10.0.0.1", {"a", "#", "c"}},
        {"10.1 short", HostsLineKind::ipv4, "10.1", {"short"}},
        {"localhost 127.0.0.1", HostsLineKind::other, "", {}},
        {"256.0.0.1 x", HostsLineKind::other, "", {}},
    };
    for (const KindCase& c : cases) {
        // Names the line in each failure; the three checks below don't show it themselves.
        SCOPED_TRACE(c.line);
        HostsEntry entry = classify_hosts_line(c.line);
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.address, c.address);
        EXPECT_EQ(entry.names, c.names);
    }
}

using test::run_unprivileged;
// What run_unprivileged is expected to return when the callable throws instead of giving a status.
constexpr int kThrew = test::kUnprivilegedThrew;

TEST(UpdateHosts, MissingFileIsStatusOneAndNotCreated) {
    TempDir dir;
    fs::path hosts = dir / "hosts";
    // Pass 0 adds and pass 1 removes, both on the same path, which must still be missing for the
    // second pass.
    for (int op = 0; op < 2; ++op) {
        testing::internal::CaptureStderr();
        int status =
            op == 0 ? add_td_hosts_entry(hosts, kHost) : remove_td_hosts_entry(hosts, kHost);
        // Also ends the capture. GoogleTest allows only one stderr capture at a time, so each pass
        // must close its own.
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, HOSTS_PATH_MISSING);
        EXPECT_EQ(err, "WARNING:root:Hosts file does not exist: " + hosts.string() + "\n");
        EXPECT_FALSE(fs::exists(hosts));
    }
}

TEST(UpdateHosts, FolderAtPathIsStatusOneAndUntouched) {
    TempDir dir;
    fs::path hosts = dir / "hosts";
    fs::create_directory(hosts);
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_td_hosts_entry(hosts, kHost), HOSTS_PATH_MISSING);
    // The text is dropped; the call is needed to end the capture before another test starts one.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_directory(hosts));
    EXPECT_TRUE(fs::is_empty(hosts));
}

TEST(UpdateHosts, UnreadableFileThrowsAndStaysUntouched) {
    TempDir dir;
    fs::path hosts = dir / "hosts";
    write_file(hosts, "127.0.0.1   localhost\n");
    // Lets other users enter the folder, so that the file's own mode is what refuses the read.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(hosts, fs::perms::none);
    for (Op op : {Op::add, Op::remove}) {
        int rc = run_unprivileged([&] {
            return op == Op::add ? add_td_hosts_entry(hosts, kHost)
                                 : remove_td_hosts_entry(hosts, kHost);
        });
        EXPECT_EQ(rc, kThrew);
    }
    fs::permissions(hosts, fs::perms(0644));
    // The three blanks are still there, so not even the normalising of the line took place.
    EXPECT_EQ(read_file(hosts), "127.0.0.1   localhost\n");
    // One entry in the folder means that no temporary file was left beside the hosts file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(UpdateHosts, FolderWithoutWriteRightIsRewrittenInPlace) {
    TempDir dir;
    fs::path hosts = dir / "hosts";
    write_file(hosts, "127.0.0.1   localhost\n");
    // Everyone may write the file, but the folder's mode 0555 lets no file be created or renamed
    // in it. Success is possible only by writing into the existing file.
    fs::permissions(hosts, fs::perms(0666));
    fs::permissions(dir.path(), fs::perms(0555));
    int rc = run_unprivileged([&] { return add_td_hosts_entry(hosts, kHost); });
    // Without the write right, an ordinary user could not delete the file from the folder.
    fs::permissions(dir.path(), fs::perms(0755));
    EXPECT_EQ(rc, HOSTS_DONE);
    EXPECT_EQ(read_file(hosts), "127.0.0.1\tlocalhost\n127.0.0.1\ttd.example\n");
}

TEST(UpdateHosts, RewriteKeepsPermissionsAndLeavesNoTemporaryFile) {
    TempDir dir;
    fs::path hosts = dir / "hosts";
    write_file(hosts, "127.0.0.1 localhost\n");
    // An unusual mode, so that a new file with common default permissions would be noticed.
    fs::permissions(hosts, fs::perms(0604));
    ASSERT_EQ(add_td_hosts_entry(hosts, kHost), HOSTS_DONE);
    EXPECT_EQ(fs::status(hosts).permissions(), fs::perms(0604));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Replacing the path itself would turn the link into a plain file and leave the target as it was.
// Both are checked: the link is still a link, and the new text is in the file it points to.
TEST(UpdateHosts, SymbolicLinkIsFollowedAndKept) {
    TempDir dir;
    fs::path real = dir / "real-hosts";
    fs::path link = dir / "hosts";
    write_file(real, "127.0.0.1 localhost\n");
    fs::create_symlink(real, link);
    ASSERT_EQ(add_td_hosts_entry(link, kHost), HOSTS_DONE);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "127.0.0.1\tlocalhost\n127.0.0.1\ttd.example\n");
}

TEST(UpdateHosts, SystemPathOnLinuxIsEtcHosts) {
    testing::internal::CaptureStderr();
    auto path = etc_hosts_path();
    std::string err = testing::internal::GetCapturedStderr();
    // The result depends on the machine, so both outcomes are covered: the path with no output, or
    // nullopt with the warning.
    if (fs::is_regular_file("/etc/hosts")) {
        EXPECT_EQ(path, fs::path("/etc/hosts"));
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(path, std::nullopt);
        EXPECT_EQ(err, "WARNING:root:Hosts file does not exist: /etc/hosts\n");
    }
}

}  // namespace
}  // namespace tandril::trust
