// The machine's CA in a user's browser certificate databases (NSS, through
// the real certutil), and the helper that runs such a program and reads its
// output.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/os/program_output_posix.h"
#include "test_support.h"
#include "trust/browser_trust.h"

namespace tandril::trust {
namespace {

namespace fs = std::filesystem;

// Checks run_program with small shell commands, and trust_installation_ca against NSS databases
// that certutil creates under a temporary home. The fixture skips its tests when certutil cannot
// be found; otherwise its helpers create databases and throwaway certificates and read back what a
// database holds under one nickname. The tests look at the returned list of changed databases as
// well as at the stored certificates, so a wrong report and a wrong database both show.
constexpr const char* kNickname = "Test machine CA";

TEST(RunProgram, ExitStatusOutputAndNoInput) {
    const auto both = run_program({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(both.exit_status, 3);
    // The command writes err to standard error, yet it is expected here after out: both streams
    // land in one text, in the order written.
    EXPECT_EQ(both.output, "out\nerr\n");
    // Standard input is empty: cat ends at once instead of waiting.
    const auto cat = run_program({"cat"});
    EXPECT_EQ(cat.exit_status, 0);
    EXPECT_EQ(cat.output, "");
    // The shell kills itself, so there is no exit code to hand back; -1 lies outside the 0 to 255
    // a program can exit with.
    EXPECT_EQ(run_program({"/bin/sh", "-c", "kill -9 $$"}).exit_status, -1);
    EXPECT_THROW(run_program({"/nonexistent/program"}), std::system_error);
    EXPECT_THROW(run_program({}), std::invalid_argument);
}

// test::run_command takes the program's full path.
std::string tool(const std::string& name) {
    const auto path = test::find_program(name);
    return path ? path->string() : name;
}

class BrowserTrust : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::find_program("certutil"))
            GTEST_SKIP() << "scripts/install-deps installs certutil";
    }
    static void make_database(const fs::path& dir) {
        fs::create_directories(dir);
        // ASSERT_EQ needs a function that returns void; make_ca returns a path and so uses
        // EXPECT_EQ.
        ASSERT_EQ(
            test::run_command(
                {tool("certutil"), "-d", "sql:" + dir.string(), "-N", "--empty-password"}, {}),
            0);
    }
    static fs::path make_ca(const fs::path& dir, const std::string& name) {
        const fs::path pem = dir / (name + ".pem");
        // The key goes to /dev/null because only the certificate is imported, and -nodes keeps
        // openssl from asking for a passphrase.
        EXPECT_EQ(test::run_command({tool("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:P-256", "-nodes", "-keyout", "/dev/null",
                                     "-subj", "/CN=" + name, "-days", "2", "-out", pem.string()},
                                    {}),
                  0);
        return pem;
    }
    // The certificates the database holds under our nickname, as PEM.
    static std::string listed(const fs::path& db) {
        // The exit status is not checked: a database without the nickname is a valid answer and is
        // seen by the callers as an empty string.
        std::string out;
        test::run_command(
            {tool("certutil"), "-d", "sql:" + db.string(), "-L", "-n", kNickname, "-a"}, {}, &out);
        return out;
    }
    static int copies(const std::string& pem) {
        int n = 0;
        // The END line does not contain this text, so each certificate counts once.
        for (auto at = pem.find("BEGIN CERTIFICATE"); at != std::string::npos;
             at = pem.find("BEGIN CERTIFICATE", at + 1))
            ++n;
        return n;
    }
    // Drops line ends, so that the same certificate matches even if two programs break or end its
    // lines differently.
    static std::string flat(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c != '\n' && c != '\r') out += c;
        }
        return out;
    }

    test::TempDir home;
};

TEST_F(BrowserTrust, EveryExistingDatabaseGetsTheCaOnceAndAStaleOneIsReplaced) {
    const fs::path chromium = home / ".pki/nssdb";
    const fs::path firefox = home / ".mozilla/firefox/abcd.default-esr";
    const fs::path snap = home / "snap/chromium/current/.pki/nssdb";
    make_database(chromium);
    make_database(firefox);
    make_database(snap);
    fs::create_directories(home / ".mozilla/firefox/no-database-yet");
    const fs::path ca = make_ca(home.path(), "machine-ca");
    const fs::path old_ca = make_ca(home.path(), "older-machine-ca");
    // The Firefox profile still trusts the CA of an earlier installation.
    ASSERT_EQ(test::run_command({tool("certutil"), "-d", "sql:" + firefox.string(), "-A", "-n",
                                 kNickname, "-t", "C,,", "-i", old_ca.string()},
                                {}),
              0);

    auto changed = trust_installation_ca(ca, kNickname, home.path());
    // The comparison includes the order: chromium, snap, then firefox, unlike the order in which
    // they were created.
    EXPECT_EQ(changed, (std::vector<fs::path>{chromium, snap, firefox}));
    for (const fs::path& db : {chromium, firefox, snap}) {
        SCOPED_TRACE(db.string());
        const std::string pem = listed(db);
        EXPECT_EQ(copies(pem), 1) << pem;
        // Together with the single copy above, this shows that the older CA is gone from the
        // Firefox profile.
        EXPECT_NE(flat(pem).find(flat(test::read_file(ca))), std::string::npos) << pem;
    }
    EXPECT_FALSE(fs::exists(home / ".mozilla/firefox/no-database-yet/cert9.db"))
        << "no database is created";
    EXPECT_FALSE(fs::exists(home / "snap/firefox")) << "nor a folder";

    // The next start finds everything in place and changes nothing.
    EXPECT_TRUE(trust_installation_ca(ca, kNickname, home.path()).empty());
    EXPECT_EQ(copies(listed(chromium)), 1);
}

TEST_F(BrowserTrust, NothingWithoutTheInstallationsCaOrADatabase) {
    make_database(home / ".pki/nssdb");
    EXPECT_TRUE(trust_installation_ca(home / "no-ca.pem", kNickname, home.path()).empty());
    EXPECT_EQ(listed(home / ".pki/nssdb"), "");
    // A second home is needed because the fixture's own already has a database; here the CA exists
    // and the database is what is absent.
    test::TempDir empty_home;
    EXPECT_TRUE(
        trust_installation_ca(make_ca(empty_home.path(), "ca"), kNickname, empty_home.path())
            .empty());
    EXPECT_FALSE(fs::exists(empty_home / ".pki"));
}

}  // namespace
}  // namespace tandril::trust
