// Client identity: the Windows release table, the user-agent text, locale
// and revision clean-up, the host information and the domain of a CFS address.

#include "cloud/identity.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <array>
#include <optional>
#include <string>
#include <thread>

#include "core/config/version.h"
#include "core/log/log.h"
#include "scoped_env.h"
#include "test_support.h"

namespace tandril::cloud {
namespace {

using platform::WindowsVersion;

// ---- Windows release names ------------------------------------------------

struct WindowsCase {
    // Label for the failure trace only; it takes no part in the check.
    const char* what;
    // The values run product type, major, minor, build: {1, 10, 0, 22621} is a workstation at
    // 10.0.22621.
    WindowsVersion system;
    const char* expected;
};

// Major, minor and build decide together, and a system between two releases takes the older one.
// 10.0.21999 is one build short of 22000 and so is still "10"; 6.3.9200 is below the 9600 of "8.1"
// and drops to "8". Servers have names of their own, so the same 6.3.9600 is "8.1" for type 1 and
// "Server 2012 R2" for type 2.
TEST(WindowsVersionName, FirstRowNotNewerThanTheSystemNamesIt) {
    // A text that no release is called, so getting it back proves that the lookup found no row and
    // returned the caller's fallback.
    static constexpr const char* RELEASE = "release-name";
    // Keep the count equal to the number of rows. With too few rows the rest would be zero-filled,
    // and the comparison below would read a null expected text.
    const std::array<WindowsCase, 18> cases{{
        {"first build of 10", {1, 10, 0, 10240}, "10"},
        {"last build before 11", {1, 10, 0, 21999}, "10"},
        {"first build of 11", {1, 10, 0, 22000}, "11"},
        {"later build of 11", {1, 10, 0, 22621}, "11"},
        {"8.1", {1, 6, 3, 9600}, "8.1"},
        {"8.1 before its release build", {1, 6, 3, 9200}, "8"},
        {"7 with service pack", {1, 6, 1, 7601}, "7 (SP1)"},
        {"7", {1, 6, 1, 7600}, "7"},
        {"Vista is older than every row", {1, 6, 0, 6002}, RELEASE},
        {"not Windows", {0, 0, 0, 0}, RELEASE},
        {"Server 2019", {2, 10, 0, 17763}, "Server 2019"},
        {"Server 2022", {2, 10, 0, 20348}, "Server 2022"},
        {"server between 2019 and 2022", {2, 10, 0, 19000}, "Server 2019"},
        {"server between 2012 R2 and 2016", {2, 6, 3, 9600}, "Server 2012 R2"},
        {"Server 2008 R2 without service pack", {2, 6, 1, 7600}, "Server 2008 R2"},
        // A member server (product type 3) runs the same releases as a
        // domain controller; an old server is never named after a
        // workstation release.
        {"member server 2019", {3, 10, 0, 17763}, "Server 2019"},
        {"member server 2016", {3, 10, 0, 14393}, "Server 2016"},
        {"Server 2003 is older than every server row", {2, 5, 2, 3790}, RELEASE},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(windows_version_name(c.system, RELEASE), c.expected);
    }
}

TEST(WindowsVersionName, OffWindowsTheSystemIsTheEmptyRelease) {
    EXPECT_EQ(get_windows_version(), "");
}

// ---- user agent -----------------------------------------------------------

UserAgentParts linux_parts() {
    // Filled by position: version, product, revision, locale, platform, distribution, bitness,
    // model. The neighbours are all texts, so a swapped pair still compiles and shows up only in
    // the formatted result.
    return {"2.4.8.66", "Tandril", "66", "en_US", "Linux", "", "64bit", ""};
}

// Empty parts keep their separators. The missing distribution leaves "; ;" and the missing model
// leaves "; )", so a reader of the text can still count fields by position.
TEST(UserAgent, WholeText) {
    EXPECT_EQ(format_user_agent(linux_parts()),
              "Brolda/2.4.8.66 (Tandril; 66; en_US; Linux; ; 64bit; )");
}

TEST(UserAgent, FieldsInOrderAndAnEmptyModelLast) {
    struct Case {
        const char* what;
        UserAgentParts parts;
        const char* expected;
    };
    const std::array<Case, 3> cases{{
        {"Windows",
         {"1.2.3.4", "Tandril", "4", "de_DE", "Windows", "10 10.0.19041 SP0", "64bit", ""},
         "Brolda/1.2.3.4 (Tandril; 4; de_DE; Windows; 10 10.0.19041 SP0; 64bit; )"},
        {"Mac",
         {"1.2.3.4", "Tandril", "4", "en_ZZ", "Mac", "23.4.0", "64bit", ""},
         "Brolda/1.2.3.4 (Tandril; 4; en_ZZ; Mac; 23.4.0; 64bit; )"},
        {"32-bit with empty revision",
         {"0.0.0.0", "Tandril", "", "fr_FR", "Linux", "", "32bit", ""},
         "Brolda/0.0.0.0 (Tandril; ; fr_FR; Linux; ; 32bit; )"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = format_user_agent(c.parts);
        EXPECT_EQ(text, c.expected);
        // The model is empty in each row, so the text must close with the last separator and its
        // space.
        EXPECT_TRUE(text.ends_with("; )"));
    }
}

// Compares against the running build instead of fixed texts where it can. The locale is left out
// because it depends on the environment; the next test covers it with controlled variables.
TEST(UserAgent, PartsOfThisAgent) {
    const UserAgentParts parts = current_user_agent_parts();
    EXPECT_EQ(parts.version, meta::get_version_display());
    EXPECT_EQ(parts.product, "Tandril");
    // The mark of a modified build must not reach the user agent, so the expected value goes
    // through the same stripping.
    EXPECT_EQ(parts.revision, strip_revision(meta::BUILD));
    EXPECT_EQ(parts.platform, "Linux");
    EXPECT_EQ(parts.distribution, "");
    EXPECT_EQ(parts.bitness, sizeof(void*) == 8 ? "64bit" : "32bit");
    EXPECT_EQ(parts.model, "");
}

TEST(UserAgent, LocaleComesFromTheFirstSetVariable) {
    struct Case {
        const char* what;
        // An absent value means the variable is unset, while "" means it is set but empty. The
        // lookup must pass over both.
        std::optional<std::string> lc_all, lc_ctype, lang;
        const char* expected;
    };
    // The first non-empty variable decides, even when its value turns out useless: "C" in LC_ALL
    // is chosen and becomes en_ZZ, and the de_DE in LANG is not consulted.
    const std::array<Case, 6> cases{{
        {"LC_ALL wins", "de_DE.UTF-8", "fr_FR.UTF-8", "it_IT", "de_DE"},
        {"then LC_CTYPE", std::nullopt, "fr_FR.UTF-8", "it_IT", "fr_FR"},
        {"then LANG", std::nullopt, std::nullopt, "pt_BR.ISO-8859-1", "pt_BR"},
        {"empty values are skipped", "", "", "sv_SE", "sv_SE"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, "en_ZZ"},
        {"C in LC_ALL hides LANG", "C", std::nullopt, "de_DE", "en_ZZ"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All three are controlled in each round, so a locale variable from the shell that runs
        // the tests cannot decide a case.
        test::ScopedEnv lc_all("LC_ALL", c.lc_all);
        test::ScopedEnv lc_ctype("LC_CTYPE", c.lc_ctype);
        test::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(current_user_agent_parts().locale, c.expected);
    }
}

// The only test that calls get_user_agent_string(), so the first call (and
// its log entry) happens here.
TEST(UserAgent, ComputedOnceForAllThreadsAndLoggedOnce) {
    // The log has to be open before the first call, since the entry is written just once and would
    // otherwise miss this folder.
    test::TempDir logs;
    log::init(log::INFO_LEVEL, logs.path(), {.redirect_stderr = false});
    std::string first, second;
    // Two threads compete for the first call. Each writes to its own string, and the strings are
    // read only after both joins, so the test itself needs no lock.
    std::thread a([&first] { first = get_user_agent_string(); });
    std::thread b([&second] { second = get_user_agent_string(); });
    a.join();
    b.join();
    // Closed before the file is read back, when no thread can still be logging.
    log::shutdown();

    EXPECT_EQ(first, second);
    // The cached text must equal one built afresh, which holds as long as the locale variables do
    // not change between the two.
    EXPECT_EQ(first, format_user_agent(current_user_agent_parts()));
    EXPECT_TRUE(first.starts_with("Brolda/" + meta::get_version_display() + " (Tandril; "));
    // Equal addresses show that callers get a reference to one stored string, not a copy for each
    // call.
    EXPECT_EQ(&get_user_agent_string(), &get_user_agent_string());

    const std::string log_text = test::read_file(logs / "error.log");
    const std::string entry = "User-Agent: " + first;
    const size_t at = log_text.find(entry);
    ASSERT_NE(at, std::string::npos) << log_text;
    // Searching again from one past the first hit finds a second entry if both threads had
    // computed and logged the text.
    EXPECT_EQ(log_text.find(entry, at + 1), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("UTIL"), std::string::npos) << log_text;
}

TEST(UserAgent, BitnessFollowsTheAddressSize) {
    EXPECT_EQ(is_64bits(), sizeof(size_t) == 8);
}

// ---- locale ---------------------------------------------------------------

TEST(NormalizeLocale, LanguageAndRegionOrTheUnknownLocale) {
    struct Case {
        const char* in;
        const char* expected;
    };
    // An encoding or modifier is cut off first, then the rest must be a language, alone or with a
    // region of letters. "ca_ES.UTF-8@valencia" leaves ca_ES, ".UTF-8" leaves nothing, and
    // "es_419" fails on its numeric region. Whatever fails becomes en_ZZ, so callers never get an
    // empty locale.
    const std::array<Case, 14> cases{{
        {"de_DE", "de_DE"},
        {"en_US.UTF-8", "en_US"},
        {"sr_RS@latin", "sr_RS"},
        {"ca_ES.UTF-8@valencia", "ca_ES"},
        {"en", "en"},
        {"", "en_ZZ"},
        // The portable default locale says nothing about the user.
        {"C", "en_ZZ"},
        {"C.UTF-8", "en_ZZ"},
        {"POSIX", "en_ZZ"},
        {"de-DE", "en_ZZ"},
        {"es_419", "en_ZZ"},
        {"_", "en_ZZ"},
        {".UTF-8", "en_ZZ"},
        {"en US", "en_ZZ"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_locale(c.in), c.expected);
    }
}

// ---- revision -------------------------------------------------------------

TEST(Revision, ModifiedMarksAreStrippedFromBothEnds) {
    struct Case {
        const char* in;
        const char* expected;
    };
    // Only marks at the ends go: "MM66MM" gives "66" but "6M6" stays whole. A revision made of
    // marks alone becomes empty, with no fallback.
    const std::array<Case, 7> cases{{
        {"66", "66"},
        {"66M", "66"},
        {"M66M", "66"},
        {"MM66MM", "66"},
        {"6M6", "6M6"},
        {"MM", ""},
        {"", ""},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(strip_revision(c.in), c.expected);
    }
}

TEST(Revision, ClientRevisionOfThisBuild) {
    EXPECT_EQ(revision(), "66");
    EXPECT_EQ(get_client_revision(), "ZPT/66");
    EXPECT_EQ(version_text(), "2.4.8.66");
}

// ---- host information -----------------------------------------------------

TEST(HostInfo, NodeNameProductCodeAndKernel) {
    struct utsname names {};
    // Stops here on failure, because the checks below take their expected values from this
    // structure.
    ASSERT_EQ(::uname(&names), 0);
    const HostInfo info = get_host_info();
    EXPECT_EQ(info.host_name, names.nodename);
    EXPECT_EQ(info.product_code, "ZPT");
    EXPECT_EQ(info.product_code, SHORT_APP_NAME);
    EXPECT_TRUE(info.os.starts_with("Linux ")) << info.os;
    // The release differs between machines, so it comes from the same system call: a release of
    // 6.1.0 would give "Linux 6.1.0".
    EXPECT_EQ(info.os, std::string("Linux ") + names.release);
}

// ---- customer domain ------------------------------------------------------

TEST(BroldaDomain, TextBeforeTheFirstDotOfTheNetworkLocation) {
    struct Case {
        const char* url;
        // No value means the address has no usable network location, which is kept apart from an
        // empty domain.
        std::optional<std::string> expected;
    };
    // The location starts after "//" and ends at the first "/", "?" or "#", so the dot in
    // "#frag.x" is not seen. The cut then falls at the first dot: a user part before it stays,
    // letter case is kept, and without a dot the port stays too, as in "localhost:443". Leading
    // blanks and inner line breaks are dropped. No "//", nothing after it, or an unclosed bracket
    // gives no value.
    const std::array<Case, 17> cases{{
        {"https://acme.localhost:8443/x", "acme"},
        {"https://acme.example.com", "acme"},
        {"HTTPS://Acme.Example.com/path", "Acme"},
        {"https://localhost:443", "localhost:443"},
        {"https://localhost", "localhost"},
        {"https://user:pw@acme.example.com/", "user:pw@acme"},
        {"//host.x/y", "host"},
        {"https://acme.example.com?q=a.b", "acme"},
        {"https://acme#frag.x", "acme"},
        {" \thttps://ac\nme.example.com", "acme"},
        {"https://[::1]:8443/", "[::1]:8443"},
        {"acme.example.com", std::nullopt},
        {"acme.example.com:8443/x", std::nullopt},
        {"https://", std::nullopt},
        {"https:acme.example.com", std::nullopt},
        {"", std::nullopt},
        {"https://[::1/", std::nullopt},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(get_brolda_domain(c.url), c.expected);
    }
}

}  // namespace
}  // namespace tandril::cloud
