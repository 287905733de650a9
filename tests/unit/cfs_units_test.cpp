// The file server API object without a network: the URL it builds for each
// call (prefix word, device identity, percent-encoded cloud path, scheme),
// its common headers, the cookie map, the token read from a real keystore,
// and the per-pair cache under two threads.

#include <gtest/gtest.h>

#include <barrier>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cfs.h"
#include "cloud/identity.h"
#include "cloud/url_encoding.h"
#include "core/config/config.h"
#include "core/config/folders.h"
#include "core/log/log.h"
#include "memory_credential_store.h"
#include "scoped_env.h"
#include "storage/db.h"
#include "storage/db_token_rows.h"
#include "storage/keystore.h"
#include "test_support.h"

namespace tandril::cloud {
namespace {

using test::TempDir;

// Exercises Brolda, its cache, the path quoting and the settings on top of a real database and
// keystore in a temporary home. The device identity in alice's row ties the parts together: it
// appears in the device URL and the client header, and it is the key under which her token is
// stored. Users without a row, such as carol, show what happens when that identity is absent.
// Tests put the rows or cookies they need into the database before they build the object that uses
// them.
constexpr const char* kDevice = "6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b";
constexpr const char* kCfs = "https://acme.localhost:18443";

// A private HOME with an optional configuration text, a real database file
// with alice's row, a keystore over it and logging into the HOME's logs.
class CfsUnits : public ::testing::Test {
  protected:
    CfsUnits() {
        log::Options options;
        // Leaves standard error alone, so the test runner's own messages still reach the terminal.
        options.redirect_stderr = false;
        log::init(log::DEBUG_LEVEL, get_log_folder(), options);
        db.create();
        db.add_cfs_user("alice", kCfs, kDevice);
    }
    // The body runs before the members are destroyed, so logging stops while its folder still
    // exists.
    ~CfsUnits() override { log::shutdown(); }

    Brolda make(const std::string& user, const std::string& cfs_url, bool development = false) {
        return Brolda(user, cfs_url, development, db, reader(), {});
    }
    TokenReader reader() {
        // The lambda captures the fixture, so no object built with it may outlive the test. It
        // asks the keystore at each call and holds no token itself.
        return [this](const std::string& id) { return keystore.get_access_token(id); };
    }
    std::string error_log() { return test::read_file(get_log_folder() / "error.log"); }

    // The order of these members matters: the folder must exist before HOME names it, HOME must be
    // set before get_db_path() runs for the database, and the keystore refers to the store and
    // rows above it. Destruction runs the other way round.
    TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    storage::Database db{get_db_path(), "2.4.8"};
    storage::MemoryCredentialStore store;
    storage::DbTokenRows rows{db};
    storage::Keystore keystore{store, rows, "tandril.localhost"};
};

struct UrlCase {
    const char* what;
    const char* cfs_url;
    bool development;
    const char* url_template;
    // Without a value the URL template takes no cloud path at all.
    std::optional<const char*> cfs_path;
    const char* expected;
};

TEST_F(CfsUnits, UrlOfEachCall) {
    db.add_cfs_user("alice", "http://plain.localhost", kDevice);
    db.add_cfs_user("alice", "acme.localhost:18443", kDevice);
    // The path's leading slash is not doubled: "/a+b.txt" ends as "fs/a%2Bb.txt". Development
    // turns "api" into "public-api" for file content, while the online check, also run with
    // development on, shows no such prefix.
    const std::vector<UrlCase> cases = {
        {"blank", kCfs, false, URL_LOCK_UNLOCK, "/Shared/Docs/Plan A.docx",
         "https://acme.localhost:18443/api/v1/fs/Shared/Docs/Plan%20A.docx"},
        {"plus", kCfs, false, URL_LOCK_UNLOCK, "/a+b.txt",
         "https://acme.localhost:18443/api/v1/fs/a%2Bb.txt"},
        {"hash", kCfs, false, URL_LOCK_UNLOCK, "/a#b.txt",
         "https://acme.localhost:18443/api/v1/fs/a%23b.txt"},
        {"question mark and percent", kCfs, false, URL_LOCK_UNLOCK, "/50%?.txt",
         "https://acme.localhost:18443/api/v1/fs/50%25%3F.txt"},
        {"two-byte UTF-8", kCfs, false, URL_UPLOAD_DOWNLOAD, "/\xc3\xa9t\xc3\xa9.txt",
         "https://acme.localhost:18443/api/v1/fs-content/%C3%A9t%C3%A9.txt"},
        {"unreserved kept", kCfs, false, URL_UPLOAD_DOWNLOAD, "/a~b_c-d.e/F9",
         "https://acme.localhost:18443/api/v1/fs-content/a~b_c-d.e/F9"},
        {"development prefix", kCfs, true, URL_UPLOAD_DOWNLOAD, "/x.txt",
         "https://acme.localhost:18443/public-api/v1/fs-content/x.txt"},
        {"metadata has no path", kCfs, false, URL_FILE_METADATA, std::nullopt,
         "https://acme.localhost:18443/rest/public/1.0/fsi"},
        {"device identity", kCfs, false, URL_DEVICE_TRACKING, std::nullopt,
         "https://acme.localhost:18443/rest/public/1.0/device/6f1c2a3e-8b4d-4e5f-9a6b-"
         "7c8d9e0f1a2b"},
        {"online check", kCfs, true, URL_ONLINE_CHECK, std::nullopt,
         "https://acme.localhost:18443/downloads/test/br-client-check.txt"},
        {"http base unchanged", "http://plain.localhost", false, URL_LOCK_UNLOCK, "/a b",
         "http://plain.localhost/api/v1/fs/a%20b"},
        {"no scheme gets https", "acme.localhost:18443", false, URL_SERVER_SETTINGS, std::nullopt,
         "https://acme.localhost:18443/v5/settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Brolda brolda = make("alice", c.cfs_url, c.development);
        std::optional<std::string_view> path;
        if (c.cfs_path) path = *c.cfs_path;
        EXPECT_EQ(brolda.get_url(c.url_template, path), c.expected);
    }
}

TEST(QuotePath, EveryByteOutsideTheKeptSetIsEncoded) {
    std::string all;
    // Starts at 1, so the zero byte is not covered; the other 255 values are, including those that
    // are not valid UTF-8 on their own.
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
    const std::string quoted = quote_path(all);
    std::string decoded;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '%') {
            // Both digits must lie inside the text. This is fatal because std::stoi below would
            // throw on an empty piece.
            ASSERT_LE(i + 2, quoted.size() - 1);
            const std::string hex = quoted.substr(i + 1, 2);
            EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
            // For example "%C3" gives "C3", which is 195, the original byte.
            decoded.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
            // Skips the two digits; the loop's own step skips the percent sign.
            i += 2;
        } else {
            const char c = quoted[i];
            // The cast matters because std::isalnum is undefined for a negative char.
            const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
                              c == '-' || c == '~' || c == '/';
            EXPECT_TRUE(kept) << "left unencoded: " << c;
            decoded.push_back(c);
        }
    }
    // The checks above only judge the form of the output; this one shows that no byte was lost,
    // changed or moved.
    EXPECT_EQ(decoded, all);
}

TEST_F(CfsUnits, CommonHeadersInWireOrder) {
    Brolda known = make("alice", kCfs);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Pairs are compared as a list, so an extra, repeated or reordered header fails the test.
    EXPECT_EQ(known.get_common_headers().pairs(), (Pairs{{"User-Agent", get_user_agent_string()},
                                                         {"Brolda-Client-Id", kDevice},
                                                         {"X-Brolda-Action-Source", "TANDRIL"},
                                                         {"Connection", "Keep-Alive"}}));
    // No device identity: nothing to name the client by.
    Brolda stranger = make("carol", kCfs);
    EXPECT_EQ(stranger.uuid(), std::nullopt);
    EXPECT_EQ(stranger.get_common_headers().pairs(), (Pairs{{"User-Agent", get_user_agent_string()},
                                                            {"X-Brolda-Action-Source", "TANDRIL"},
                                                            {"Connection", "Keep-Alive"}}));
}

TEST_F(CfsUnits, TokenComesFromTheStoreAtEveryRead) {
    Brolda brolda = make("alice", kCfs);
    // A token that was never stored is no exception: the caller gets no value and the reason goes
    // to the error log.
    EXPECT_EQ(brolda.get_access_token(), std::nullopt);
    EXPECT_NE(error_log().find("Cannot read 'alice' access token for "
                               "'https://acme.localhost:18443': Access token not found"),
              std::string::npos)
        << error_log();
    // Stored under the device identity, not the user name. The same object must then see each new
    // token without being built again.
    keystore.set_access_token(kDevice, "token-one");
    EXPECT_EQ(brolda.get_access_token(), "token-one");
    keystore.set_access_token(kDevice, "token-two");
    EXPECT_EQ(brolda.get_access_token(), "token-two");

    Brolda stranger = make("carol", kCfs);
    EXPECT_EQ(stranger.get_access_token(), std::nullopt);
    EXPECT_NE(error_log().find("Cannot read 'carol' access token"), std::string::npos);
}

TEST_F(CfsUnits, CookiesFromTheDatabaseAndFromText) {
    auto id = db.get_cfs_local_user_id("alice", kCfs);
    ASSERT_TRUE(id);
    // The number 7 is expected back as the text "7", since cookie values are strings.
    db.set_cookies(*id, R"({"sid": "s1", "lang": "en", "n": 7})");
    Brolda brolda = make("alice", kCfs);
    EXPECT_EQ(brolda.cookies(), (http::Cookies{{"sid", "s1"}, {"lang", "en"}, {"n", "7"}}));

    brolda.set_cookies(R"({"other": "x"})");
    // New text replaces the whole map: sid, lang and n are gone, not merged.
    EXPECT_EQ(brolda.cookies(), (http::Cookies{{"other", "x"}}));
    // The first two are valid JSON but not objects, the third is not JSON. Each must throw and
    // leave the earlier cookies untouched.
    for (const char* bad : {"[1, 2]", "\"text\"", "{not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(brolda.set_cookies(bad), nlohmann::json::exception);
        EXPECT_EQ(brolda.cookies(), (http::Cookies{{"other", "x"}}));
    }

    // Unreadable stored cookies cost the cookies, not the object.
    db.set_cookies(*id, "{broken");
    Brolda fresh = make("alice", kCfs);
    EXPECT_TRUE(fresh.cookies().empty());
    EXPECT_EQ(fresh.uuid(), kDevice);
}

TEST_F(CfsUnits, CacheGivesOneObjectPerPair) {
    BroldaCache cache(db, reader(), {});
    auto first = cache.get_brolda_obj("alice", kCfs);
    // Shared pointers compare by address, so this means the very same object, not an equal one.
    EXPECT_EQ(cache.get_brolda_obj("alice", kCfs), first);
    EXPECT_NE(cache.get_brolda_obj("alice", "https://beta.localhost"), first);
    EXPECT_NE(cache.get_brolda_obj("bob", kCfs), first);
    EXPECT_EQ(first->api(), API_PRIVATE);
    cache.remove_from_cfs_cache("alice", kCfs);
    auto second = cache.get_brolda_obj("alice", kCfs);
    // The old object is still held by first, so its address cannot be reused and a different
    // pointer proves a new object.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->uuid(), kDevice);
}

TEST_F(CfsUnits, CacheHandsItsDevelopmentSettingToEveryObject) {
    BroldaCache cache(db, reader(), {true, {}});
    EXPECT_EQ(cache.get_brolda_obj("alice", kCfs)->api(), API_PUBLIC);
    EXPECT_EQ(cache.get_brolda_obj("bob", kCfs)->api(), API_PUBLIC);
}

struct SettingsCase {
    const char* name;
    // A null pointer means no configuration file, which differs from an empty one.
    const char* config_text;
    CfsSettings expected;
};

// What start-up hands the file server objects, from the configuration file.
TEST_F(CfsUnits, SettingsFromTheConfiguration) {
    // A proxy needs both its host and its port; with either one alone the expected settings are
    // the defaults.
    const std::vector<SettingsCase> cases = {
        {"no file", nullptr, {}},
        {"development", "development = yes\n", {true, {}}},
        {"CA bundle", "ca_bundle = /etc/ca.pem\n", {false, {"/etc/ca.pem", std::nullopt}}},
        {"proxy",
         "proxy_host = proxy.example\nproxy_port = 3128\n",
         {false, {std::nullopt, http::HttpProxy{"proxy.example", 3128}}}},
        {"proxy host alone", "proxy_host = proxy.example\n", {}},
        {"proxy port alone", "proxy_port = 3128\n", {}},
        {"all",
         "development = 1\nca_bundle = ca.pem\nproxy_host = p\nproxy_port = 8080\n",
         {true, {"ca.pem", http::HttpProxy{"p", 8080}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file so that no setting carries over; a file that is not
        // there is no error.
        std::filesystem::remove(get_config_file_path());
        if (c.config_text) test::write_file(get_config_file_path(), c.config_text);
        const CfsSettings settings = cfs_settings(LocalConfigReader()());
        EXPECT_EQ(settings.development, c.expected.development);
        EXPECT_EQ(settings.transport.ca_bundle, c.expected.transport.ca_bundle);
        EXPECT_EQ(settings.transport.proxy, c.expected.transport.proxy);
    }
}

TEST_F(CfsUnits, TwoThreadsAskingForANewPairGetTheSameObject) {
    BroldaCache cache(db, reader(), {});
    // Only the first request for a pair can race, so each round uses a new user name.
    for (int round = 0; round < 20; ++round) {
        const std::string user = "user" + std::to_string(round);
        // Holds both threads until the second arrives, so that their lookups are likely to
        // overlap.
        std::barrier start(2);
        std::shared_ptr<Brolda> seen[2];
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            // The index is captured by value because the loop changes it while the thread runs.
            // Each thread writes only its own slot, which is read after the join.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = cache.get_brolda_obj(user, kCfs);
            });
        }
        for (auto& t : threads) t.join();
        // Two null pointers would compare equal, so one is ruled out first.
        ASSERT_TRUE(seen[0]);
        EXPECT_EQ(seen[0], seen[1]) << user;
    }
}

}  // namespace
}  // namespace tandril::cloud
