// The file server API object (Brolda) against the real sandbox server: what
// each call puts on the wire (method, raw target, our headers in order, body
// bytes, authorisation and cookies, as the sandbox journal recorded them),
// how every status reaches the caller or is judged by the housekeeping calls,
// the development prefix, addresses without a scheme, a missing token, and
// that neither the access token nor a cookie value is left in any file of the
// agent's home afterwards.
//
// Each test has a private HOME whose configuration trusts the development
// CA (read into the cache's settings as start-up does), a real database file there, a real keystore
// over it (with the in-memory credential store standing in for the OS keychain) and logging into
// the HOME's log folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cfs.h"
#include "cloud/http_client/exceptions.h"
#include "cloud/identity.h"
#include "core/config/config.h"
#include "core/config/folders.h"
#include "core/files/checksum.h"
#include "core/log/log.h"
#include "memory_credential_store.h"
#include "sandbox_harness.h"
#include "scoped_env.h"
#include "storage/db.h"
#include "storage/db_keystore_cipher.h"
#include "storage/db_token_rows.h"
#include "storage/keystore.h"
#include "tandril/build_config.h"

namespace tandril::sandbox_test {
namespace {

namespace fs = std::filesystem;
using cloud::Brolda;

// The file server's address: the sandbox of the running test (its port is
// picked when it starts).
std::string cfs() {
    return SandboxProcess::url("");
}
// The one device id of these tests. The user rows are added with it, the access token is stored
// under it, and the wire shows it twice: as Brolda-Client-Id and as the last segment of the
// tracking path.
constexpr const char* kDevice = "6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b";
// kAuthorization and revoke_alice() spell this token out again, so the three have to change
// together.
constexpr const char* kToken = "token-alice";
constexpr const char* kAuthorization = "OAUTH oauth_token=token-alice,oauth_version=2.0";
// Stored as a JSON object. On the wire the same data is expected as one Cookie header holding the
// pairs sid=s1 and lang=en.
constexpr const char* kCookies = R"({"sid": "s1", "lang": "en"})";
// "/Docs/Plan A é.docx"
constexpr const char* kDocPath = "/Docs/Plan A \xc3\xa9.docx";
// Each space becomes %20 and the two UTF-8 bytes of the accented letter become %C3%A9, while the
// slashes stay as they are because they separate the path's segments.
constexpr const char* kDocEncoded = "/Docs/Plan%20A%20%C3%A9.docx";
constexpr const char* kDocxType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
// Any value: the header must be there, its value is checked elsewhere.
constexpr const char* kAny = "<any>";

// What a derived fixture may change before the home is set up. The defaults give the production
// prefix and a stored token.
struct HomeOptions {
    bool development = false;
    bool store_token = true;
};

// A complete agent setup for one test: sandbox, home, database, keystore and cache. The members
// are built in the order of their declaration and later ones use earlier ones, so that order is
// part of the setup and not a matter of taste.
class CfsApi : public ::testing::Test {
  protected:
    // The cache gets a function instead of a token, so a token put into the keystore after
    // construction can still be found. start_up_settings() runs in the initialiser list, when HOME
    // already points to the temporary folder but the body below has not run yet.
    explicit CfsApi(HomeOptions options = {})
        : cache{db, [this](const std::string& id) { return keystore.get_access_token(id); },
                start_up_settings(options)} {
        log::Options log_options;
        log_options.redirect_stderr = false;
        log::init(log::DEBUG_LEVEL, get_log_folder(), log_options);

        // The cipher is set before the cookies are written, so that they pass through it on their
        // way into the database. The user row has to exist before set_cookies(), which needs its
        // id.
        db.create();
        db.set_value_cipher(std::make_shared<storage::KeystoreCipher>(keystore));
        // If the row can't be added the id stays -1, the same value the member starts with.
        local_user_id = db.add_cfs_user("alice", cfs(), kDevice).value_or(-1);
        if (options.store_token) keystore.set_access_token(kDevice, kToken);
        db.set_cookies(local_user_id, kCookies);
    }
    // The body of a destructor runs before the members are destroyed, so the log closes while its
    // folder still exists. Two tests shut the log down themselves before searching the files,
    // which makes this a second call for them.
    ~CfsApi() override { log::shutdown(); }

    // The settings start-up hands the cache, read from a configuration file
    // in the HOME that trusts the development CA.
    static cloud::CfsSettings start_up_settings(HomeOptions options) {
        // The file has to be written before LocalConfigReader reads it. The function is static
        // because it is called while the fixture is still being built, and it depends on HOME
        // alone.
        std::string config = "ca_bundle = " + test::devkit("ca.pem").string() + "\n";
        if (options.development) config += "development = true\n";
        test::write_file(get_config_file_path(), config);
        return cloud::cfs_settings(LocalConfigReader()());
    }

    // Goes through the cache on each call, with the address exactly as cfs() gives it. The same
    // user under another spelling of the address is another object.
    std::shared_ptr<Brolda> alice() { return cache.get_brolda_obj("alice", cfs()); }

    std::string log_text(const char* name) { return test::read_file(get_log_folder() / name); }
    // Searches the whole log of the running test, so a line written by an earlier case of the same
    // test matches too. Texts that carry the status or the path tell the cases apart.
    void expect_logged(const std::string& text, const char* name = "error.log") {
        const std::string content = log_text(name);
        EXPECT_NE(content.find(text), std::string::npos) << name << ":\n" << content;
    }

    // The one journal line of the call made after `since`.
    static json only_line(uint64_t since) {
        // A function that returns a value can't use ASSERT, so a wrong count is recorded and the
        // test goes on. The empty object avoids calling back() on an empty vector; with several
        // lines the latest one is returned.
        auto lines = SandboxProcess::journal(since);
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? json::object() : lines.back();
    }
    // Takes the rule by value, so the host can be added without touching the caller's copy. A rule
    // with a count of 1 is used up by one matching request, after which the server answers for
    // itself again.
    static void fault(json rule) {
        rule["host"] = "acme.localhost";
        SandboxProcess::admin_json("POST", "/faults", rule);
    }
    // Nothing here gives the token back, so within a test the cases that revoke it have to come
    // after those that need it.
    static void revoke_alice() { SandboxProcess::admin("DELETE", "/tokens/token-alice"); }

    // The sandbox comes first because cfs() needs its address. HOME must be redirected before db
    // asks for its path, and the keystore is built over store and rows, which are therefore
    // declared above it.
    SandboxProcess sandbox;
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::TempDir work;  // local files of the transfers, outside the home
    storage::Database db{get_db_path(), "2.4.8"};
    storage::MemoryCredentialStore store;
    storage::DbTokenRows rows{db};
    storage::Keystore keystore{store, rows, "tandril.localhost"};
    std::int64_t local_user_id = -1;
    // Declared last: its token function reads the keystore, and its settings come from a file in
    // the HOME. Being last it is also destroyed first, while the keystore and the database are
    // still there.
    cloud::BroldaCache cache;
};

class CfsApiDevelopment : public CfsApi {
  protected:
    CfsApiDevelopment() : CfsApi({.development = true}) {}
};

// The user row and the cookies exist as usual; just the keystore has no token for the device.
class CfsApiWithoutToken : public CfsApi {
  protected:
    CfsApiWithoutToken() : CfsApi({.store_token = false}) {}
};

// ---- journal helpers ---------------------------------------------------------

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The journal keeps the headers as an array of [name, value] arrays, so their order and any
// repeated name survive, which a JSON object would lose. A line without headers gives an empty
// list.
HeaderList headers_of(const json& line) {
    HeaderList out;
    for (const auto& pair : line.value("headers", json::array()))
        out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    return out;
}

// Names are compared byte for byte, so the spelling the client sent counts as well. All values are
// returned, which lets a comparison with a one-element vector also prove that the header was sent
// once.
std::vector<std::string> values_of(const json& line, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers_of(line)) {
        if (n == name) out.push_back(v);
    }
    return out;
}

// The headers of `line` whose names are among `expected`, in arrival order,
// must be exactly `expected` (kAny matches any value).
void expect_our_headers(const json& line, const HeaderList& expected) {
    // Headers outside the expected names, such as those libcurl adds by itself, are left out of
    // the comparison. A name that arrives twice makes the list longer than expected and fails the
    // size check. A header that must be absent can't be tested this way, because its name is not
    // in the set.
    std::set<std::string> ours;
    for (const auto& [name, value] : expected) ours.insert(name);
    HeaderList seen;
    for (const auto& [name, value] : headers_of(line)) {
        if (ours.count(name)) seen.emplace_back(name, value);
    }
    // This has to stop the function, because the loop below indexes `seen` by the positions of
    // `expected`. It leaves this helper alone; the calling test continues.
    ASSERT_EQ(seen.size(), expected.size()) << line["headers"].dump();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].first, expected[i].first) << "position " << i;
        if (expected[i].second != kAny) {
            EXPECT_EQ(seen[i].second, expected[i].second) << expected[i].first;
        }
    }
}

// The pairs of a Cookie header ("a=1; b=2"), sorted: libcurl's cookie engine
// orders them by name length, longest first, not in the order they were set.
using CookiePairs = std::set<std::pair<std::string, std::string>>;
// For "lang=en; sid=s1" (15 characters) the first separator is found at 7, giving "lang=en" and a
// new start at 9. No further separator is found, so the end is 15, the item is "sid=s1", and the
// next start of 17 ends the loop.
CookiePairs cookie_pairs(const std::string& header) {
    CookiePairs out;
    size_t pos = 0;
    while (pos <= header.size()) {
        size_t end = header.find("; ", pos);
        if (end == std::string::npos) end = header.size();
        const std::string item = header.substr(pos, end - pos);
        const size_t eq = item.find('=');
        EXPECT_NE(eq, std::string::npos) << header;
        // The split is at the first '=', so a value may contain further ones.
        if (eq != std::string::npos) out.emplace(item.substr(0, eq), item.substr(eq + 1));
        pos = end + 2;
    }
    return out;
}

// Uses the system's tool, so the expected digest doesn't depend on the program's own checksum
// code. The tool prints the digest followed by the path; 224 bits at 4 bits per hex digit are the
// 56 characters kept.
std::string sha224_of(const fs::path& path) {
    std::string out;
    EXPECT_EQ(test::run_command({"/usr/bin/sha224sum", path.string()}, {}, &out), 0);
    return out.substr(0, 56);
}

// After a replacement the search resumes one character further on, inside the inserted text. `to`
// must therefore not contain `from` beyond its first character, or the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + 1))
        text.replace(pos, from.size(), to);
    return text;
}

// ---- what each call puts on the wire -------------------------------------------

struct Session {
    std::shared_ptr<Brolda> brolda;
    fs::path upload;
    fs::path download;
    // Empty until the "first lock" case fills it. The renewal and unlock cases send it, and it
    // replaces <TOKEN> in the bodies they are expected to send.
    std::string lock_token;
};

// One call and everything its journal line must show. The call runs first, the fixed expectations
// are compared next, and `more` runs last with the same line.
struct WireCase {
    const char* name;
    std::function<void(Session&)> call;
    const char* method;
    std::string target;
    // The expected headers in their order of arrival. Names that are not listed here are not
    // checked by this member.
    HeaderList ours;
    // Exact body bytes; "<TOKEN>" stands for the lock token of the session.
    std::optional<std::string> body;
    // Whether exactly one Authorization header is expected, or none.
    bool authorization;
    bool cookie;
    std::function<void(const json& line, Session&)> more = nullptr;
};

// The headers shared by the calls, in the order they are sent. The connection value is a parameter
// because the settings call closes its connection where the others keep it.
HeaderList common(const char* connection = "Keep-Alive") {
    return {{"User-Agent", cloud::get_user_agent_string()},
            {"Brolda-Client-Id", kDevice},
            {"X-Brolda-Action-Source", "TANDRIL"},
            {"Connection", connection}};
}

// Builds the order the client uses: the shared headers, the call's own, the request id, then the
// authorisation. For the upload this gives four shared ones, Content-Type, Accept,
// X-Brolda-Request-Id and Authorization, eight in all.
HeaderList with(HeaderList head, const HeaderList& own, bool authorization = true) {
    head.insert(head.end(), own.begin(), own.end());
    head.emplace_back("X-Brolda-Request-Id", kAny);
    if (authorization) head.emplace_back("Authorization", kAuthorization);
    return head;
}

// The nine cases share one session and run in this order for a reason: the download reads what the
// upload stored, the renewal and the unlock need the token of the first lock, and the metadata is
// asked while that lock is held.
TEST_F(CfsApi, EveryCallOnTheWire) {
    Session session{alice(), work / "upload.docx", work / "download.docx", ""};
    // Above libcurl's 1 MiB threshold for "Expect: 100-continue", with every
    // byte value, NUL included.
    std::string content(1200 * 1024 + 3, '\0');
    // 131 is odd and so has no common factor with 256, which means that every run of 256 bytes
    // holds each value once: 0, 131, 6, 137 and so on. The size is 1,228,803 bytes against a
    // threshold of 1,048,576.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 256);
    test::write_file(session.upload, content);
    const cloud::HostInfo host = cloud::get_host_info();
    const std::string version = std::string(build::kVersion) + "." + build::kBuild;
    // File contents and locks live under different routes, with the same encoded path after them.
    const std::string fs_content = std::string("/api/v1/fs-content") + kDocEncoded;
    const std::string fs_lock = std::string("/api/v1/fs") + kDocEncoded;
    const HeaderList json_post = {{"Content-Type", "application/json"},
                                  {"Accept", "application/json"}};

    const std::vector<WireCase> cases = {
        {"upload",
         [](Session& s) { EXPECT_EQ(s.brolda->post_file(kDocPath, s.upload)->status_code, 200); },
         "POST", fs_content,
         with(common(), {{"Content-Type", kDocxType}, {"Accept", "application/json"}}),
         std::nullopt, true, true,
         [](const json& line, Session& s) {
             // The journal offers a digest of the body, so the large upload is compared without
             // carrying its bytes in JSON. The declared length is checked separately, against the
             // size of the local file.
             EXPECT_EQ(line["body_sha224"], sha224_of(s.upload));
             EXPECT_EQ(line["declared_length"], fs::file_size(s.upload));
             // libcurl adds this header by itself, so it is not in the expected list, which covers
             // the client's own headers.
             EXPECT_EQ(values_of(line, "Expect"), std::vector<std::string>{"100-continue"});
         }},
        {"download",
         [&](Session& s) {
             EXPECT_EQ(s.brolda->get_file(kDocPath, s.download)->status_code, 200);
             // The bytes come back from the server as the previous case sent them, so this also
             // proves that the upload was stored unchanged.
             EXPECT_EQ(test::read_file(s.download), content);
             EXPECT_FALSE(fs::exists(s.download.string() + ".downloading"));
         },
         "GET", fs_content, with(common(), {}), std::nullopt, true, true},
        {"first lock",
         [](Session& s) {
             auto response = s.brolda->lock_file(kDocPath);
             // ASSERT inside a lambda leaves just the lambda. If the lock fails, the token stays
             // empty and the later cases still run, with failures of their own.
             ASSERT_EQ(response->status_code, 200) << response->content();
             s.lock_token = response->json().at("lock_token").get<std::string>();
             EXPECT_FALSE(s.lock_token.empty());
         },
         "POST", fs_lock, with(common(), json_post),
         R"({"action": "lock", "lock_timeout": 660, "lock_token": ""})", true, true},
        {"lock renewal",
         [](Session& s) {
             auto response = s.brolda->lock_file(kDocPath, s.lock_token);
             ASSERT_EQ(response->status_code, 200) << response->content();
             // A renewal keeps the token, which is why the one from the first lock is still good
             // for the unlock two cases later.
             EXPECT_EQ(response->json().at("lock_token"), s.lock_token);
         },
         "POST", fs_lock, with(common(), json_post),
         R"({"action": "lock", "lock_timeout": 660, "lock_token": "<TOKEN>"})", true, true},
        {"metadata",
         [](Session& s) {
             auto response = s.brolda->get_file_metadata(kDocPath);
             ASSERT_EQ(response->status_code, 200) << response->content();
             const auto meta = response->json();
             EXPECT_EQ(meta.at("path"), kDocPath);
             EXPECT_EQ(meta.at("locked"), true);
             EXPECT_EQ(meta.at("lockedBy"), "alice");
         },
         "POST", "/rest/public/1.0/fsi", with(common(), json_post),
         R"({"_method": "GET", "path": "/Docs/Plan A \u00e9.docx"})", true, true},
        {"unlock",
         [](Session& s) {
             auto response = s.brolda->unlock_file(kDocPath, s.lock_token);
             EXPECT_EQ(response->status_code, 200) << response->content();
         },
         "POST", fs_lock, with(common(), json_post),
         R"({"action": "unlock", "lock_timeout": 660, "lock_token": "<TOKEN>"})", true, true},
        {"device tracking", [](Session& s) { s.brolda->post_device_tracking_info(); }, "POST",
         std::string("/rest/public/1.0/device/") + kDevice,
         with(common(), {{"Content-Type", "application/json"}}),
         R"({"deviceType": "ZPT", "clientType": "ZPT", "clientVersion": ")" + version +
             R"(", "clientOs": ")" + host.os + R"(", "description": ")" + host.host_name + R"("})",
         true, false,
         [&](const json&, Session&) {
             // The expected body was built from the same HostInfo, so a wrong or empty value would
             // match itself. These two checks make sure that it holds something real.
             EXPECT_EQ(host.os.rfind("Linux ", 0), 0u) << host.os;
             EXPECT_FALSE(host.host_name.empty());
             // Asks the server for its devices, which shows that it registered the device and did
             // not merely answer 200.
             json devices = SandboxProcess::admin_json("GET", "/devices");
             EXPECT_NE(devices.dump().find(kDevice), std::string::npos) << devices.dump();
         }},
        {"online check", [](Session& s) { EXPECT_TRUE(s.brolda->is_online()); }, "GET",
         "/downloads/test/br-client-check.txt",
         with({{"Connection", "close"}, {"Accept-Encoding", "*"}}, {}, false), std::nullopt, false,
         false},
        {"server settings",
         [](Session& s) {
             auto settings = s.brolda->get_server_settings();
             ASSERT_TRUE(settings);
             EXPECT_TRUE(settings->contains("sentrySampleRate")) << settings->dump();
         },
         "GET", "/v5/settings",
         with(common("close"), {{"Brolda-Client-Revision", "ZPT/" + std::string(build::kBuild)},
                                {"Accept", "application/json"}}),
         std::nullopt, true, false,
         [](const json& line, Session&) {
             // The value has to replace the usual Keep-Alive; a second Connection header beside it
             // would fail.
             EXPECT_EQ(values_of(line, "Connection"), std::vector<std::string>{"close"});
         }},
    };

    // Shared by all the cases, because a request id has to be unique across calls and not just
    // well formed.
    std::set<std::string> request_ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken directly before the call, so that the journal lines after it belong to this call.
        const uint64_t since = SandboxProcess::last_seq();
        c.call(session);
        const json line = only_line(since);
        EXPECT_EQ(line["method"], c.method);
        EXPECT_EQ(line["target"], c.target);
        EXPECT_EQ(line["host"], "acme.localhost");
        EXPECT_EQ(line["status"], 200);
        expect_our_headers(line, c.ours);
        // Cases without an expected body skip this. The token is filled in after the call, when
        // the session already knows it.
        if (c.body) {
            EXPECT_EQ(line.value("body", ""), replace_all(*c.body, "<TOKEN>", session.lock_token));
        }
        // The expected headers accept any request id, so its form and its uniqueness are checked
        // here.
        for (const std::string& id : values_of(line, "X-Brolda-Request-Id")) {
            EXPECT_TRUE(test::is_uuid4(id)) << id;
            EXPECT_TRUE(request_ids.insert(id).second) << "request id used twice: " << id;
        }
        // The online check leaves Authorization out of its expected list, and expect_our_headers()
        // ignores names that are not listed. Counting the header is what proves its absence.
        EXPECT_EQ(values_of(line, "Authorization").size(), c.authorization ? 1u : 0u);
        // One set for each Cookie header. Both cookies must arrive in a single header; two headers
        // with one pair each would give two sets and fail.
        std::vector<CookiePairs> cookies;
        for (const std::string& header : values_of(line, "Cookie"))
            cookies.push_back(cookie_pairs(header));
        if (c.cookie) {
            EXPECT_EQ(cookies, (std::vector<CookiePairs>{{{"lang", "en"}, {"sid", "s1"}}}));
        } else {
            EXPECT_EQ(cookies, std::vector<CookiePairs>{});
        }
        // Last, because it may talk to the server again, while the line compared above has already
        // been fetched.
        if (c.more) c.more(line, session);
    }
}

struct ContentTypeCase {
    const char* cfs_path;
    const char* encoded;
    const char* content_type;
};

// The local file is called small.bin in all the cases, so the type must come from the path on the
// server. Upper case in the extension makes no difference to the type but stays in the target, and
// an unknown or absent extension falls back to application/octet-stream.
TEST_F(CfsApi, UploadContentTypeFollowsTheExtension) {
    const std::vector<ContentTypeCase> cases = {
        {"/a/Report.docx", "/a/Report.docx", kDocxType},
        {"/a/UPPER.DOCX", "/a/UPPER.DOCX", kDocxType},
        {"/a/notes.txt", "/a/notes.txt", "text/plain"},
        {"/a/data.zzqx", "/a/data.zzqx", "application/octet-stream"},
        {"/a/no extension", "/a/no%20extension", "application/octet-stream"},
    };
    const fs::path local = work / "small.bin";
    test::write_file(local, "small body");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfs_path);
        const uint64_t since = SandboxProcess::last_seq();
        EXPECT_EQ(alice()->post_file(c.cfs_path, local)->status_code, 200);
        const json line = only_line(since);
        EXPECT_EQ(line["target"], std::string("/api/v1/fs-content") + c.encoded);
        EXPECT_EQ(values_of(line, "Content-Type"), std::vector<std::string>{c.content_type});
        EXPECT_EQ(line["body"], "small body");
    }
    // A local file that can't be opened is reported as a system error, not as one of the HTTP
    // client's exceptions.
    EXPECT_THROW(alice()->post_file("/a/x.txt", work / "missing.txt"), std::system_error);
}

// ---- statuses --------------------------------------------------------------------

enum class Transfer { Download, Upload, Lock, Unlock, Metadata };

struct TransferCall {
    Transfer kind;
    const char* name;
};
// The entries must stay in the order of the enum, because a test below uses the enum's value as an
// index to find the name.
constexpr TransferCall kTransfers[] = {{Transfer::Download, "download"},
                                       {Transfer::Upload, "upload"},
                                       {Transfer::Lock, "lock"},
                                       {Transfer::Unlock, "unlock"},
                                       {Transfer::Metadata, "metadata"}};

// Expects the path already encoded. Metadata ignores it, since that call names the file in its
// body and uses one fixed target.
std::string raw_path(Transfer kind, const std::string& encoded) {
    switch (kind) {
        case Transfer::Download:
        case Transfer::Upload:
            return "/api/v1/fs-content" + encoded;
        case Transfer::Lock:
        case Transfer::Unlock:
            return "/api/v1/fs" + encoded;
        // Leaves the switch for the return below it, so that the function ends in a return
        // whichever way it is left.
        case Transfer::Metadata:
            break;
    }
    return "/rest/public/1.0/fsi";
}

struct StatusCase {
    std::string name;
    Transfer kind;
    const char* cfs_path;
    // Runs just before the call. An empty function means that the files prepared at the start are
    // enough.
    std::function<void()> arrange;
    long status;
};

// Builds 22 cases: 4 for a missing file, 3 for a lock held by bob, 2 statuses with 5 calls each
// for the faults, and 5 for the revoked token. The last group has to stay last because the
// revocation holds for the rest of the test.
TEST_F(CfsApi, TransferCallsHandEveryStatusBack) {
    SandboxProcess::seed("/held.txt", "held by bob");
    SandboxProcess::seed("/free.txt", "free");
    const std::string bob_lock = R"({"action": "lock", "lock_timeout": 660, "lock_token": ""})";
    // Bob's lock is taken with a direct request, so alice's client knows nothing of it. Without
    // the lock the 423 cases would have nothing to run into, hence the ASSERT.
    ASSERT_EQ(SandboxProcess::authed("POST", "/api/v1/fs/held.txt", "token-bob", bob_lock).status,
              200);
    const fs::path upload = work / "upload.txt";
    test::write_file(upload, "new text");
    const fs::path download = work / "download.txt";

    std::vector<StatusCase> cases;
    // The upload is missing from this list because storing to a path that does not exist yet
    // creates the file instead of answering 404.
    for (Transfer kind : {Transfer::Download, Transfer::Lock, Transfer::Unlock, Transfer::Metadata})
        cases.push_back({"missing file", kind, "/missing.txt", nullptr, 404});
    for (Transfer kind : {Transfer::Upload, Transfer::Lock, Transfer::Unlock})
        cases.push_back({"locked by bob", kind, "/held.txt", nullptr, 423});
    for (long status : {500L, 503L}) {
        for (const auto& t : kTransfers) {
            // The rule is set up later, when the case runs, so the lambda copies kind and status
            // instead of referring to loop variables that are gone by then.
            cases.push_back({"fault " + std::to_string(status), t.kind, "/free.txt",
                             [kind = t.kind, status] {
                                 fault({{"status", status},
                                        {"path", raw_path(kind, "/free.txt")},
                                        {"count", 1}});
                             },
                             status});
        }
    }
    for (const auto& t : kTransfers)
        cases.push_back({"revoked token", t.kind, "/free.txt", revoke_alice, 401});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + kTransfers[static_cast<int>(c.kind)].name);
        if (c.arrange) c.arrange();
        // Removes the result of the previous download, so that the non-empty file found below must
        // come from this call. Removing a file that doesn't exist is not an error.
        fs::remove(download);
        const uint64_t since = SandboxProcess::last_seq();
        auto brolda = alice();
        std::shared_ptr<http::Response> response;
        switch (c.kind) {
            case Transfer::Download:
                response = brolda->get_file(c.cfs_path, download);
                break;
            case Transfer::Upload:
                response = brolda->post_file(c.cfs_path, upload);
                break;
            case Transfer::Lock:
                response = brolda->lock_file(c.cfs_path);
                break;
            case Transfer::Unlock:
                response = brolda->unlock_file(c.cfs_path, "not-the-token");
                break;
            case Transfer::Metadata:
                response = brolda->get_file_metadata(c.cfs_path);
                break;
        }
        EXPECT_EQ(response->status_code, c.status);
        const json line = only_line(since);
        EXPECT_EQ(line["status"], c.status);
        // The paths of these cases hold nothing that needs encoding, so the plain path can stand
        // in the raw target.
        EXPECT_EQ(line["target"], raw_path(c.kind, c.cfs_path));
        // The token is sent even after its revocation: the client learns of that from the server's
        // 401 and not beforehand.
        EXPECT_EQ(values_of(line, "Authorization"), std::vector<std::string>{kAuthorization});
        // The journal marks the answers that came from a fault rule, so this tells an arranged
        // status from the server's own. It relies on the names of the cases: those that use a rule
        // must begin with "fault", and no others may.
        EXPECT_EQ(line.contains("fault"), c.name.starts_with("fault"));
        if (c.kind == Transfer::Download) {
            // The error body is the caller's to read, under the final name.
            EXPECT_FALSE(test::read_file(download).empty());
            EXPECT_FALSE(fs::exists(download.string() + ".downloading"));
            expect_logged("get_file failure: (" + std::to_string(c.status) + ")");
        } else if (c.status != 503 && c.status != 500) {
            // The server's own refusals carry a JSON body with an "error" member. The arranged 500
            // and 503 answers are left out, as nothing is assumed about their bodies.
            EXPECT_TRUE(response->json().contains("error")) << response->content();
        }
    }
}

TEST_F(CfsApi, MissingFileDownloadLeavesTheErrorBody) {
    const fs::path local = work / "missing.docx";
    auto response = alice()->get_file("/nowhere/missing.docx", local);
    EXPECT_EQ(response->status_code, 404);
    EXPECT_EQ(json::parse(test::read_file(local)).at("status"), 404);
    EXPECT_FALSE(fs::exists(local.string() + ".downloading"));
    // Counts the entries of the folder, which would also reveal a leftover under some name other
    // than ".downloading".
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);
}

struct HousekeepingCase {
    const char* name;
    std::function<void()> arrange;
    const char* log_line;
};

// Tracking, online check and settings judge the answer themselves: no throw,
// a log line, and a neutral result.
TEST_F(CfsApi, HousekeepingCallsJudgeFailuresThemselves) {
    // Returns the function that sets the rule, so the rule exists from the moment its case runs.
    // The values are captured by copy because the parameters are gone by then.
    auto status_fault = [](long status, const char* path) {
        return [=] { fault({{"status", status}, {"path", path}, {"count", 1}}); };
    };
    // Repeats kDevice. If the two differed, the rule would match no request and the server would
    // answer normally.
    const char* tracking = "/rest/public/1.0/device/6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b";
    const char* online = "/downloads/test/br-client-check.txt";
    const char* settings = "/v5/settings";
    struct Row {
        HousekeepingCase c;
        int call;  // 0 tracking, 1 online, 2 settings
    };
    // The two revocations come last, since they would turn the settings and tracking cases after
    // them into 401s. The text for the online check stops at the opening quote because the body of
    // the arranged 503 is not fixed here.
    const std::vector<Row> cases = {
        {{"tracking 500", status_fault(500, tracking), "Cannot post device tracking info: 500"}, 0},
        {{"tracking 503", status_fault(503, tracking), "Cannot post device tracking info: 503"}, 0},
        {{"online 503", status_fault(503, online),
          "Unexpected ping status code or content(first 50 bytes): 503 b'"},
         1},
        {{"settings 500", status_fault(500, settings), "Cannot get server settings: 500"}, 2},
        {{"settings 503", status_fault(503, settings), "Cannot get server settings: 503"}, 2},
        {{"tracking 401", revoke_alice, "Cannot post device tracking info: 401"}, 0},
        {{"settings 401", revoke_alice, "Cannot get server settings: 401"}, 2},
    };
    for (const auto& [c, call] : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const uint64_t since = SandboxProcess::last_seq();
        auto brolda = alice();
        switch (call) {
            case 0:
                EXPECT_NO_THROW(brolda->post_device_tracking_info());
                break;
            case 1:
                EXPECT_FALSE(brolda->is_online());
                break;
            default:
                EXPECT_EQ(brolda->get_server_settings(), std::nullopt);
                break;
        }
        // One line for each failure shows that these calls don't try again by themselves.
        EXPECT_EQ(SandboxProcess::journal(since).size(), 1u);
        expect_logged(c.log_line);
    }
    // The online check needs no token.
    EXPECT_TRUE(alice()->is_online());
}

struct OnlineCase {
    const char* name;
    std::function<void()> arrange;
    std::string cfs_url;
    bool online;
    const char* log_line;  // in error.log (warnings and above) or access-level info
};

TEST_F(CfsApi, OnlineCheck) {
    // A second row for the same user and device under another address. The .invalid domain is
    // reserved, so looking the name up fails without depending on a real host.
    db.add_cfs_user("alice", "https://no-such-host.invalid", kDevice);
    // The second case shows that a status of 200 is not enough: the body has to be the expected
    // one as well.
    const std::vector<OnlineCase> cases = {
        {"the check file", nullptr, cfs(), true, nullptr},
        {"another body",
         [] {
             fault({{"status", 200},
                    {"body", "nope"},
                    {"path", "/downloads/test/br-client-check.txt"},
                    {"count", 1}});
         },
         cfs(), false, "Unexpected ping status code or content(first 50 bytes): 200 b'nope'"},
        {"unresolvable host", nullptr, "https://no-such-host.invalid", false, "Failed ping: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) c.arrange();
        // Starts as the wrong answer, so if the call throws, the comparison below fails too and
        // can't pass on a leftover value.
        bool online = !c.online;
        EXPECT_NO_THROW(online = cache.get_brolda_obj("alice", c.cfs_url)->is_online());
        EXPECT_EQ(online, c.online);
        if (c.log_line) expect_logged(c.log_line);
    }
}

TEST_F(CfsApi, ServerSettings) {
    // Each rule serves one request, so the three arranged answers are used up in turn by the three
    // calls below, and the fourth call reaches the real settings.
    auto settings_fault = [](json rule) {
        rule["path"] = "/v5/settings";
        rule["count"] = 1;
        fault(rule);
    };
    // A 503 is judged: nothing, and a warning.
    settings_fault({{"status", 503}});
    EXPECT_EQ(alice()->get_server_settings(), std::nullopt);
    expect_logged("Cannot get server settings: 503");
    // A 200 that is not JSON, or JSON without "settings", is the caller's
    // problem.
    settings_fault({{"status", 200}, {"body", "not json"}});
    EXPECT_THROW(alice()->get_server_settings(), http::HTTPClientError);
    settings_fault({{"status", 200},
                    {"body", R"({"other": {"sentrySampleRate": 1}})"},
                    {"headers", {{"Content-Type", "application/json"}}}});
    // This is the exception that json::at() throws for a missing key; it passes through to the
    // caller unchanged.
    EXPECT_THROW(alice()->get_server_settings(), nlohmann::json::out_of_range);
    // The real answer, with a value changed through the admin API.
    SandboxProcess::admin_json("POST", "/settings", {{"sentrySampleRate", 0.25}});
    auto settings = alice()->get_server_settings();
    ASSERT_TRUE(settings);
    // 0.25 is exact in binary, so the comparison needs no tolerance after the trip through JSON.
    EXPECT_EQ(settings->at("sentrySampleRate"), 0.25);
}

// ---- addresses and identities -------------------------------------------------------

struct PrefixCase {
    const char* name;
    std::function<long(Brolda&, const fs::path&)> call;
    std::string target;
};

// The order of the cases matters: the download creates the local file and the upload sends it
// back. The content checked at the end is therefore the seeded one throughout.
TEST_F(CfsApiDevelopment, TransfersUseThePublicPrefix) {
    SandboxProcess::seed("/dev.txt", "development");
    const fs::path local = work / "dev.txt";
    const std::vector<PrefixCase> cases = {
        {"download",
         [](Brolda& b, const fs::path& p) { return b.get_file("/dev.txt", p)->status_code; },
         "/public-api/v1/fs-content/dev.txt"},
        {"upload",
         [](Brolda& b, const fs::path& p) { return b.post_file("/dev.txt", p)->status_code; },
         "/public-api/v1/fs-content/dev.txt"},
        {"lock", [](Brolda& b, const fs::path&) { return b.lock_file("/dev.txt")->status_code; },
         "/public-api/v1/fs/dev.txt"},
    };
    EXPECT_EQ(alice()->api(), "public-api");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t since = SandboxProcess::last_seq();
        EXPECT_EQ(c.call(*alice(), local), 200);
        EXPECT_EQ(only_line(since)["target"], c.target);
    }
    EXPECT_EQ(test::read_file(local), "development");
}

TEST_F(CfsApi, AddressWithoutSchemeGoesOverHttps) {
    const std::string bare = SandboxProcess::authority();
    // The row is stored under the bare address, since users are looked up by the address as it was
    // given and not by a normalised form.
    db.add_cfs_user("alice", bare, kDevice);
    SandboxProcess::seed("/bare.txt", "over TLS");
    auto brolda = cache.get_brolda_obj("alice", bare);
    // The same server, user and device, yet a separate object, because the cache tells the two
    // spellings of the address apart.
    EXPECT_NE(brolda, alice());
    const uint64_t since = SandboxProcess::last_seq();
    // The sandbox speaks TLS only: a plain-HTTP request would not be answered.
    EXPECT_EQ(brolda->get_file("/bare.txt", work / "bare.txt")->status_code, 200);
    EXPECT_EQ(test::read_file(work / "bare.txt"), "over TLS");
    const json line = only_line(since);
    EXPECT_EQ(line["target"], "/api/v1/fs-content/bare.txt");
    // The token belongs to the device, and this row has the same device id, so the token stored at
    // the start is found for this address too.
    EXPECT_EQ(values_of(line, "Authorization"), std::vector<std::string>{kAuthorization});
}

TEST_F(CfsApiWithoutToken, DownloadGoesOutWithoutAuthorization) {
    SandboxProcess::seed("/a.txt", "secret content");
    const uint64_t since = SandboxProcess::last_seq();
    const fs::path local = work / "a.txt";
    EXPECT_EQ(alice()->get_file("/a.txt", local)->status_code, 401);
    const json line = only_line(since);
    EXPECT_TRUE(values_of(line, "Authorization").empty()) << line["headers"].dump();
    // The client still says which device is asking; the authorisation is the one thing left out.
    EXPECT_EQ(values_of(line, "Brolda-Client-Id"), std::vector<std::string>{kDevice});
    EXPECT_EQ(line["status"], 401);
    // After the 401 the local file holds the error body, which must not contain what the token
    // would have given access to.
    EXPECT_NE(test::read_file(local), "secret content");
    expect_logged("Cannot read 'alice' access token for '" + cfs() + "': Access token not found");
    // A token stored meanwhile counts from the next request on.
    keystore.set_access_token(kDevice, kToken);
    EXPECT_EQ(alice()->get_file("/a.txt", local)->status_code, 200);
    EXPECT_EQ(test::read_file(local), "secret content");
}

TEST_F(CfsApi, TrackingNeedsAUserRow) {
    auto stranger = cache.get_brolda_obj("zoe", cfs());
    const uint64_t since = SandboxProcess::last_seq();
    stranger->post_device_tracking_info();
    // An unchanged sequence number proves that the call gave up before sending anything: without a
    // user row there is no device id to put into the path.
    EXPECT_EQ(SandboxProcess::last_seq(), since);
    expect_logged("uuid not found for user: zoe cfs: " + cfs());

    // The cache's round sends for every pair it knows that has a device.
    alice();
    // The cache now knows zoe and alice, but zoe has no device, so a single request is expected.
    // `since` is still valid because zoe's own call sent nothing.
    cache.post_device_tracking_info();
    const auto lines = SandboxProcess::journal(since);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["target"], std::string("/rest/public/1.0/device/") + kDevice);
    EXPECT_EQ(lines[0]["status"], 200);
}

// ---- the local file of an upload -------------------------------------------------------

// Descriptors of this process whose target lies under `folder` (a deleted
// file still shows, with " (deleted)" after its path).
std::vector<std::string> open_under(const fs::path& folder) {
    // The slash at the end of the prefix keeps out sibling folders whose names merely begin the
    // same way. Descriptors of sockets or pipes have targets that are not paths and don't match.
    std::vector<std::string> out;
    const std::string prefix = folder.string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can close between the listing and this read. The overload with an error
        // code then gives an empty path, which fails the prefix test, instead of throwing.
        std::error_code ignored;
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.rfind(prefix, 0) == 0) out.push_back(target);
    }
    return out;
}

struct UploadCase {
    const char* name;
    json fault;  // null: none
    // A token that can't be sent: the call is refused before the transfer.
    bool unusable_token;
    // Whether post_file has to end in an exception. In that case there is no response, and the
    // status of 0 is never compared.
    bool raises;
    long status;
};

// Once post_file is back, by an answer or by an exception, the agent holds
// nothing open in the edit folder: on Linux an open copy would keep a
// deleted folder's disk space, on Windows it would make the file count as
// open by an application (a lock after every save, a folder that can't be
// removed). The response and the exception are kept alive while looking.
TEST_F(CfsApi, UploadLetsGoOfTheLocalFile) {
    const fs::path edit_folder = work / "K7Q2ZD";
    const fs::path local = edit_folder / "report.docx";
    test::write_file(local, std::string(300 * 1024, 'r'));
    const std::string target = "/api/v1/fs-content/report.docx";
    const std::vector<UploadCase> cases = {
        {"accepted", nullptr, false, false, 200},
        {"server error", {{"status", 500}, {"path", target}, {"count", 1}}, false, false, 500},
        {"dropped connection",
         {{"action", "drop"}, {"path", target}, {"count", 1}},
         false,
         true,
         0},
        {"reset connection",
         {{"action", "drop"}, {"reset", true}, {"path", target}, {"count", 1}},
         false,
         true,
         0},
        {"stall cut short",
         {{"action", "truncate"}, {"after_bytes", 5}, {"path", target}, {"count", 1}},
         false,
         true,
         0},
        {"refused token", nullptr, true, true, 0},
    };
    // A second cache over the same database and settings, whose token holds a line break. In a
    // header that would begin a new line, so the request has to be refused before anything is
    // sent.
    cloud::BroldaCache bad_token_cache(
        db, [](const std::string&) { return std::string("token-alice\r\nX-Injected: 1"); },
        start_up_settings({}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused token has no rule of its own: no request would arrive to use it up.
        if (!c.fault.is_null()) fault(c.fault);
        auto brolda = c.unusable_token ? bad_token_cache.get_brolda_obj("alice", cfs()) : alice();
        const uint64_t since = SandboxProcess::last_seq();
        std::shared_ptr<http::Response> response;
        bool raised = false;
        try {
            response = brolda->post_file("/report.docx", local);
        } catch (const http::RequestException& e) {
            raised = true;
            // Checked inside the handler because the exception is destroyed at its end, and an
            // exception that held on to the request could also hold the file. The check after the
            // handler covers the calls that return.
            EXPECT_EQ(open_under(edit_folder), std::vector<std::string>{}) << e.what();
        }
        EXPECT_EQ(raised, c.raises);
        if (response) {
            EXPECT_EQ(response->status_code, c.status);
        }
        EXPECT_EQ(open_under(edit_folder), std::vector<std::string>{});
        // The client still has its last request, even after a refusal, so the checks above were
        // made while that request existed.
        ASSERT_TRUE(brolda->http_client().last_request());
        // A broken connection still leaves one journal line, because the request reached the
        // server. The refused token leaves none.
        EXPECT_EQ(SandboxProcess::journal(since).size(), c.unusable_token ? 0u : 1u);
    }
    // The folder goes, and nothing of it stays in use.
    fs::remove_all(edit_folder);
    EXPECT_EQ(open_under(edit_folder), std::vector<std::string>{});
}

// ---- nothing secret in the logs ---------------------------------------------------------

// A failed download logs the answer's headers at error level (which will
// also become an error report): the names all stay, the credential values
// never reach a file.
TEST_F(CfsApi, FailedDownloadLogsNoCredentialValue) {
    // Long, unusual values, so that finding one in a file can't be a coincidence.
    const std::string cookie_value = "srv-Zk29qLx7Wd";
    const std::string proxy_secret = "cHDyoXu9n1RlgdN0";
    for (long status : {401L, 500L}) {
        SCOPED_TRACE(status);
        fault({{"status", status},
               {"path", "/api/v1/fs-content/report.docx"},
               {"count", 1},
               {"headers",
                {{"Set-Cookie", "BRSESSION=" + cookie_value + "; Path=/; Secure; HttpOnly"},
                 {"Proxy-Authorization", "Basic " + proxy_secret},
                 {"X-Trace", "trace-1"}}}});
        auto response = alice()->get_file("/report.docx", work / "report.docx");
        EXPECT_EQ(response->status_code, status);
        // The caller still reads the real value.
        ASSERT_TRUE(response->headers().find("Set-Cookie"));
        // The masking applies to the log. The response that the caller holds is left as the server
        // sent it.
        EXPECT_NE(response->headers().find("Set-Cookie")->find(cookie_value), std::string::npos);
        expect_logged("get_file failure: (" + std::to_string(status) + ")");
        expect_logged("'Set-Cookie': '********'");
        expect_logged("'Proxy-Authorization': '********'");
        expect_logged("'X-Trace': 'trace-1'");
    }
    // The log is closed before the search, so that the files are read in their final state.
    log::shutdown();
    size_t files = 0;
    EXPECT_EQ(
        test::secrets_in_files(get_log_folder(),
                               {{"cookie", cookie_value}, {"proxy secret", proxy_secret}}, &files),
        std::vector<std::string>{});
    // A search that looked at no files would find no secrets either, so at least one must have
    // been read.
    EXPECT_GE(files, 1u);
}

// ---- the answers for the edit engine --------------------------------------------------

// What each status, header and member of the server's answers means for the
// edit engine (cloud/file_server.h). What the engine does with each answer
// is tried against a stand-in server (tests/unit/edit_policies_test.cpp).
TEST_F(CfsApi, AnswerCallsTellTheEditEngineWhatTheServerMeant) {
    using Up = cloud::UploadAnswer::Outcome;
    using Lock = cloud::LockAnswer::Outcome;
    using Unlock = cloud::UnlockAnswer::Outcome;
    using Down = cloud::DownloadAnswer::Outcome;
    for (const char* path : {"/free.txt", "/theirs.txt", "/mine.txt"})
        SandboxProcess::seed(path, "v1");
    test::write_file(work / "up.txt", "v2");
    auto brolda = alice();

    struct UploadAnswerCase {
        const char* name;
        json fault;  // on the upload; null: none
        Up outcome;
        long status;
    };
    const UploadAnswerCase uploads[] = {
        {"kept", nullptr, Up::Done, 200},
        {"401", {{"status", 401}}, Up::Unauthorised, 401},
        {"403", {{"status", 403}}, Up::Forbidden, 403},
        {"403 prohibited",
         {{"status", 403}, {"headers", {{"X-Brolda-ErrorCode", "prohibited"}}}},
         Up::Prohibited,
         403},
        {"403 another reason",
         {{"status", 403}, {"headers", {{"X-Brolda-ErrorCode", "quota"}}}},
         Up::Forbidden,
         403},
        {"404", {{"status", 404}}, Up::Failed, 404},
        {"500", {{"status", 500}}, Up::Failed, 500},
    };
    for (const UploadAnswerCase& c : uploads) {
        SCOPED_TRACE(c.name);
        if (!c.fault.is_null()) {
            // A copy of the case's rule, narrowed to one upload, so that it can't catch the lock
            // or download requests that follow.
            json rule = c.fault;
            rule["method"] = "POST";
            rule["path_prefix"] = "/api/v1/fs-content/";
            rule["count"] = 1;
            fault(rule);
        }
        const cloud::UploadAnswer answer = brolda->upload("/free.txt", work / "up.txt");
        // A 403 counts as prohibited when the X-Brolda-ErrorCode header says so; another code, or
        // none, leaves it a plain refusal. A 404 gets no outcome of its own here, unlike in a
        // download.
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.reply.status, c.status);
    }

    // Granted, renewed with its token, released; a second release finds no
    // lock (404), which is as good.
    const cloud::LockAnswer granted = brolda->lock("/free.txt", "");
    ASSERT_EQ(granted.outcome, Lock::Granted);
    EXPECT_FALSE(granted.token.empty());
    // Passing the token back renews the lock. An empty token would ask for a new one, as the first
    // call did.
    EXPECT_EQ(brolda->lock("/free.txt", granted.token).token, granted.token);
    EXPECT_EQ(brolda->unlock("/free.txt", granted.token).outcome, Unlock::Released);
    const cloud::UnlockAnswer again = brolda->unlock("/free.txt", granted.token);
    EXPECT_EQ(again.outcome, Unlock::Released);
    EXPECT_EQ(again.reply.status, 404);

    // Held by another user (423), and the metadata says whether alice may
    // edit it all the same: not when bob holds it, yes when she does
    // elsewhere.
    SandboxProcess::authed("POST", "/api/v1/fs/theirs.txt", "token-bob",
                           R"({"action": "lock", "lock_timeout": 600, "lock_token": ""})");
    // Taken with a direct request in alice's name, so the object under test never saw the token.
    // To it the lock is held elsewhere, although the holder is the same user.
    SandboxProcess::authed("POST", "/api/v1/fs/mine.txt", "token-alice",
                           R"({"action": "lock", "lock_timeout": 600, "lock_token": ""})");
    // Taken after the two locks above, so the journal lines counted below come from the lock()
    // call alone.
    const uint64_t before_theirs = SandboxProcess::last_seq();
    const cloud::LockAnswer theirs = brolda->lock("/theirs.txt", "");
    EXPECT_EQ(theirs.outcome, Lock::HeldElsewhere);
    EXPECT_EQ(theirs.user_may_lock, false);
    const auto asked = SandboxProcess::journal(before_theirs);
    ASSERT_EQ(asked.size(), 2u) << "the lock, then the question";
    EXPECT_EQ(asked[0]["target"], "/api/v1/fs/theirs.txt");
    EXPECT_EQ(asked[1]["target"], "/rest/public/1.0/fsi");
    const cloud::LockAnswer mine = brolda->lock("/mine.txt", "");
    EXPECT_EQ(mine.outcome, Lock::HeldElsewhere);
    EXPECT_EQ(mine.user_may_lock, true);
    // A lock that exists but doesn't belong to the token is a refusal, in contrast to the 404
    // above, where no lock was left.
    EXPECT_EQ(brolda->unlock("/theirs.txt", "not-the-token").outcome, Unlock::Refused);
    // A metadata answer without the member: nothing is known.
    fault({{"method", "POST"},
           {"path", "/rest/public/1.0/fsi"},
           {"status", 200},
           {"body", "{}"},
           {"count", 1}});
    // The lock request is still answered 423 by the server itself; the rule touches just the
    // question that follows. An answer without the member gives no value instead of a guessed yes
    // or no.
    const cloud::LockAnswer unknown = brolda->lock("/theirs.txt", "");
    EXPECT_EQ(unknown.outcome, Lock::HeldElsewhere);
    EXPECT_EQ(unknown.user_may_lock, std::nullopt);
    // The connection breaks on the metadata question: the lock call raises.
    fault({{"action", "drop"}, {"reset", true}, {"path", "/rest/public/1.0/fsi"}, {"count", 1}});
    // The 423 had already arrived, yet the call doesn't return half an answer: the failed question
    // ends it with an exception.
    EXPECT_THROW(brolda->lock("/theirs.txt", ""), http::ConnectionError);
    expect_logged("Connection Error while file metadata call: /theirs.txt");

    // Any other status is a refusal; a granted lock whose body is not JSON
    // was not understood and raises.
    fault({{"method", "POST"}, {"path_prefix", "/api/v1/fs/"}, {"status", 500}, {"count", 2}});
    const cloud::LockAnswer refused = brolda->lock("/free.txt", "");
    EXPECT_EQ(refused.outcome, Lock::Refused);
    EXPECT_EQ(refused.reply.status, 500);
    // Uses up the second of the two arranged 500s, so the next rule starts with nothing left over.
    EXPECT_EQ(brolda->unlock("/free.txt", "").outcome, Unlock::Refused);
    fault({{"method", "POST"},
           {"path_prefix", "/api/v1/fs/"},
           {"status", 200},
           {"body", "locked"},
           {"count", 1}});
    EXPECT_THROW(brolda->lock("/free.txt", ""), http::HTTPClientError);

    // Downloads: kept, missing, failed (the status goes with it), and an
    // access token the server no longer takes.
    const cloud::DownloadAnswer done = brolda->download("/free.txt", work / "down.txt");
    EXPECT_EQ(done.outcome, Down::Done);
    // The checksum in the answer must be that of the file as it lies on the disk after the
    // download.
    EXPECT_EQ(done.checksum, get_checksum(work / "down.txt"));
    const cloud::DownloadAnswer missing = brolda->download("/missing.txt", work / "down.txt");
    EXPECT_EQ(missing.outcome, Down::NotFound);
    EXPECT_EQ(missing.checksum, std::nullopt) << "no checksum for an error page";
    fault(
        {{"method", "GET"}, {"path_prefix", "/api/v1/fs-content/"}, {"status", 502}, {"count", 1}});
    const cloud::DownloadAnswer failed = brolda->download("/free.txt", work / "down.txt");
    EXPECT_EQ(failed.outcome, Down::Failed);
    EXPECT_EQ(failed.reply.status, 502);
    // Kept for the end, since every call after it is answered 401.
    revoke_alice();
    EXPECT_EQ(brolda->download("/free.txt", work / "down.txt").outcome, Down::Unauthorised);
    EXPECT_EQ(brolda->upload("/free.txt", work / "up.txt").outcome, Up::Unauthorised);
}

// ---- nothing secret at rest -----------------------------------------------------------

TEST_F(CfsApi, NoTokenOrCookieValueInAnyFileOfTheHome) {
    // A cookie value that can't turn up by chance in encrypted or binary
    // bytes (a two-letter one could).
    const std::string cookie_value = "s1-Vq7ZkR2m";
    // Replaces the cookies that the fixture stored. Removing the cached object afterwards makes
    // the next alice() build a new one, which reads the new value.
    db.set_cookies(local_user_id, R"({"sid": ")" + cookie_value + R"(", "lang": "en"})");
    cache.remove_from_cfs_cache("alice", cfs());
    auto brolda = alice();

    test::write_file(work / "up.docx", "document");
    const uint64_t since = SandboxProcess::last_seq();
    EXPECT_EQ(brolda->post_file(kDocPath, work / "up.docx")->status_code, 200);
    EXPECT_EQ(brolda->get_file(kDocPath, work / "down.docx")->status_code, 200);
    auto lock = brolda->lock_file(kDocPath);
    ASSERT_EQ(lock->status_code, 200);
    const std::string lock_token = lock->json().at("lock_token");
    EXPECT_EQ(brolda->lock_file(kDocPath, lock_token)->status_code, 200);
    EXPECT_EQ(brolda->get_file_metadata(kDocPath)->status_code, 200);
    EXPECT_EQ(brolda->unlock_file(kDocPath, lock_token)->status_code, 200);
    brolda->post_device_tracking_info();
    EXPECT_TRUE(brolda->is_online());
    EXPECT_TRUE(brolda->get_server_settings());
    // Failures log more.
    fault({{"status", 500}, {"path_prefix", "/api/"}, {"count", 2}});
    // The rule covers two requests under /api/, this download and the lock after it. The third
    // call reaches the server itself and gets a real 404.
    EXPECT_EQ(brolda->get_file(kDocPath, work / "down.docx")->status_code, 500);
    EXPECT_EQ(brolda->lock_file(kDocPath)->status_code, 500);
    EXPECT_EQ(brolda->get_file("/missing.docx", work / "missing.docx")->status_code, 404);
    const auto lines = SandboxProcess::journal(since);
    // Six calls on the document, then tracking, online check and settings, then the three
    // failures: twelve requests. The first line is the upload, whose cookies are checked next.
    ASSERT_EQ(lines.size(), 12u);
    // Proves that the new cookie was really in use. Otherwise its absence from the files would
    // mean nothing.
    const auto sent = values_of(lines[0], "Cookie");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(cookie_pairs(sent[0]), (CookiePairs{{"lang", "en"}, {"sid", cookie_value}}));

    log::shutdown();
    size_t files = 0;
    // Searches the whole home, the database included. The transferred files are in `work`, outside
    // it, and so are not part of the search.
    EXPECT_EQ(test::secrets_in_files(home.path(),
                                     {{"access token", kToken}, {"cookie", cookie_value}}, &files),
              std::vector<std::string>{});
    EXPECT_GE(files, 3u);  // at least config.txt, the database and error.log
    // The names are no secret: the log tells which cookies went along.
    const std::string info = test::read_file(get_log_folder() / "error.log");
    // The names appear in the order in which they were stored, which differs from the order
    // libcurl puts on the wire.
    EXPECT_NE(info.find("cookies ['sid', 'lang']"), std::string::npos) << info;
    // An empty database file would pass the search without proving that the stored values are
    // unreadable.
    EXPECT_NE(test::read_file(get_db_path()).size(), 0u);
}

}  // namespace
}  // namespace tandril::sandbox_test
