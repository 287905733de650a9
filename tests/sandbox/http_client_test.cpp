// The outgoing HTTPS client against the real sandbox server over TLS: what a
// call puts on the wire (request identifier, our headers in order,
// authorisation, cookies, bodies, as the sandbox journal recorded them), how
// bodies come back (in memory, spilled, streamed, into a download file), that
// an HTTP status never raises, and which exception each transport failure
// raises, with the failing call's own request and response attached and the
// error written to the log.
//
// One sandbox serves the whole suite. Each test has a private HOME for its
// logs; its clients trust the development CA through their transport
// settings, as start-up builds them from `ca_bundle`.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/http_client/auth.h"
#include "cloud/http_client/client.h"
#include "cloud/http_client/exceptions.h"
#include "core/config/folders.h"
#include "core/files/checksum.h"
#include "core/files/unique_fd.h"
#include "core/log/log.h"
#include "sandbox_harness.h"
#include "scoped_env.h"

namespace tandril::sandbox_test {
namespace {

namespace fs = std::filesystem;
using http::Body;
using http::Cookies;
using http::Headers;
using http::HTTPClient;
using http::RequestOptions;
using http::Response;

// The token is repeated inside kAuthorization, which tests compare as a whole header value, so the
// two constants have to change together.
constexpr const char* kToken = "token-alice";
constexpr const char* kAuthorization = "OAUTH oauth_token=token-alice,oauth_version=2.0";
constexpr const char* kIdHeader = "X-Brolda-Request-Id";

// The path is appended as it stands, so it must start with a slash: "/stall.bin" gives
// "/api/v1/fs-content/stall.bin", the same string the fault rules name in "path".
std::string content_url(const std::string& path) {
    return SandboxProcess::url("/api/v1/fs-content" + path);
}

// Bytes of every value, not a repeating short pattern, so a dropped or
// reordered chunk shows.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    // The start value is fixed, so two calls with the same size give the same bytes, and a shorter
    // pattern is the beginning of a longer one. It must not be zero: the shifts and XORs below
    // would then yield zero for ever.
    std::uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of the 32-bit state goes out. The state itself carries on to the next
        // round, so equal neighbouring bytes do not make the sequence repeat.
        c = static_cast<char>(x & 0xff);
    }
    return out;
}

// Our header names in the order the journal recorded them (libcurl's own
// Host and Accept-Encoding left out).
std::vector<std::string> header_names(const json& line) {
    // The journal keeps headers as a list of name and value pairs, not as an object, so order and
    // duplicates survive. The names are compared and returned exactly as they were sent, letter
    // case included.
    std::vector<std::string> names;
    for (const auto& pair : line["headers"]) {
        const std::string name = pair[0].get<std::string>();
        if (name != "Host" && name != "Accept-Encoding") names.push_back(name);
    }
    return names;
}

// Finds the first header of that name whatever its letter case. An absent header gives nullopt
// rather than an empty string, so a test can compare the result directly with an optional and tell
// "not sent" from "sent empty".
std::optional<std::string> journal_header(const json& line, const std::string& name) {
    for (const auto& pair : line["headers"]) {
        if (http::lower_ascii(pair[0].get<std::string>()) == http::lower_ascii(name))
            return pair[1].get<std::string>();
    }
    return std::nullopt;
}

// The most derived class of a client exception, by name.
std::string class_of(const http::RequestException& e) {
    using namespace http;
    // The order of the casts matters, because a cast to a base class also matches the classes
    // derived from it. Time-outs, proxy errors and TLS errors are connection errors too, as
    // FailureMapping checks, so they must be tried before ConnectionError or they would be
    // reported under that name.
    if (dynamic_cast<const ConnectTimeout*>(&e)) return "ConnectTimeout";
    if (dynamic_cast<const ProxyError*>(&e)) return "ProxyError";
    if (dynamic_cast<const SSLError*>(&e)) return "SSLError";
    if (dynamic_cast<const ConnectionError*>(&e)) return "ConnectionError";
    if (dynamic_cast<const TooManyRedirects*>(&e)) return "TooManyRedirects";
    if (dynamic_cast<const InvalidURL*>(&e)) return "InvalidURL";
    if (dynamic_cast<const HTTPClientError*>(&e)) return "HTTPClientError";
    return "RequestException";
}

// A free TCP port on 127.0.0.1 that nothing listens on.
int closed_port() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port. The socket is bound but listen() is not called on
    // it, so the number comes from the system and no server is started behind it.
    addr.sin_port = 0;
    // A failed bind still has to give the caller some port to try, so 1 is returned instead of
    // raising an error.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    // getsockname() reads back the port the kernel chose. Its length argument is read as well as
    // written, so it must hold the size of the address before the call. The port comes in network
    // byte order, hence ntohs().
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A plain TCP listener that answers every connection with text that is not
// TLS and closes it.
class GarbageServer {
  public:
    // Binds to a port of the kernel's choice, listens, and only then starts the accepting thread.
    // When the constructor returns, port() is known and clients can already connect. If the set-up
    // fails, the port stays 0 and no thread runs.
    GarbageServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_.get(), 4) != 0) {
            // A constructor cannot use the fatal ASSERT macros, so the failure is recorded and the
            // constructor returns early; the test goes on and is reported as failed.
            ADD_FAILURE() << "cannot listen";
            return;
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts last because it uses fd_, which has to be listening by then.
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // The accepted socket belongs to one pass of the loop, so it is let go of right
                // after the reply, before the next accept().
                UniqueFd client(::accept(fd_.get(), nullptr, nullptr));
                // accept() fails once the destructor has shut the listening socket down, and this
                // return ends the thread. Without it the loop would depend on the stop request
                // alone, which cannot wake a blocked call.
                if (!client.valid()) return;
                // The reply is sent without waiting for the client's first bytes. One is
                // subtracted from its size so that the closing NUL of the literal is not sent.
                static constexpr char kReply[] = "HELLO this is not TLS at all\r\n\r\n";
                (void)!::write(client.get(), kReply, sizeof kReply - 1);
            }
        });
    }
    // The stop request comes first, so that a thread woken by the shutdown also finds the loop
    // condition false. The join itself happens afterwards, when the jthread member is destroyed.
    ~GarbageServer() {
        thread_.request_stop();
        // Wakes the blocked accept().
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
    int port() const { return port_; }

  private:
    UniqueFd fd_;
    int port_ = 0;
    // Declared last, so it is destroyed first: the jthread joins while fd_ is still a valid
    // member. Placed above fd_, the thread could still be using the socket while it is being
    // destroyed.
    std::jthread thread_;
};

// Fixture shared by the tests below. The server process lives as long as the suite, while HOME,
// the logs and the work folder are new for each test. Tests normally note last_seq(), make one
// call and then read what the journal recorded after that point, so traffic from earlier tests
// does not count.
class HttpClientSandbox : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sandbox_ = std::make_unique<SandboxProcess>(); }
    static void TearDownTestSuite() { sandbox_.reset(); }

    // The members are built before this body runs, so HOME already points at the test's own folder
    // when the log folder is asked for.
    HttpClientSandbox() {
        log::init(log::DEBUG_LEVEL, get_log_folder(), {.redirect_stderr = false});
        // Fault rules live in the shared server and outlast a test, so they are removed here as
        // well as in the destructor. A rule left by an earlier test would otherwise answer this
        // one's calls.
        SandboxProcess::admin("DELETE", "/faults");
    }
    ~HttpClientSandbox() override {
        SandboxProcess::admin("DELETE", "/faults");
        // Runs before the members are destroyed, so the log is shut down while its temporary
        // folder still exists.
        log::shutdown();
    }

    // Outgoing HTTPS that trusts the development CA, as start-up builds it
    // from a configuration naming that CA in `ca_bundle`.
    static http::TransportSettings dev_ca() {
        return {test::devkit("ca.pem").string(), std::nullopt};
    }

    // Takes the rule by value because it may add the host. A rule without a host is limited to
    // acme.localhost, and a host given by the test is kept.
    static void fault(json rule) {
        if (!rule.contains("host")) rule["host"] = "acme.localhost";
        SandboxProcess::admin_json("POST", "/faults", rule);
    }

    // The one journal line of the call made after `since`.
    static json only_line(uint64_t since) {
        // `since` must be read just before the call under test, otherwise older lines are counted
        // too. The check is an EXPECT because a function that returns a value cannot use ASSERT.
        // If there are several lines, the last one is returned so the test can go on.
        auto lines = SandboxProcess::journal(since);
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? json::object() : lines.back();
    }

    // Reads the log from the current test's HOME. Text from earlier calls in the same test is
    // still in it, so a check has to look for something that belongs to its own call.
    std::string log_text(const char* name = "error.log") {
        return test::read_file(get_log_folder() / name);
    }

    static std::shared_ptr<http::OAuth2> alice() {
        return std::make_shared<http::OAuth2>(std::string(kToken));
    }

    // Static because the suite's set-up and tear-down run without a fixture object; a new fixture
    // is built for each test, but they share this one server.
    static inline std::unique_ptr<SandboxProcess> sandbox_;
    test::TempDir home;
    // Must stay below `home`, since members are initialised in the order of their declaration and
    // this one reads the path of that folder.
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::TempDir work;
};

// ---- identifiers and headers ---------------------------------------------------

TEST_F(HttpClientSandbox, EveryCallGetsAFreshRequestId) {
    HTTPClient client(dev_ca(), alice());
    // The same map is used for both calls on purpose. The client writes the identifier into it, so
    // the second call starts with the first call's value and has to replace it.
    Headers headers{{"Accept", "application/json"}};
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        const uint64_t since = SandboxProcess::last_seq();
        auto response = client.get(SandboxProcess::url("/v5/settings"), headers);
        EXPECT_EQ(response->status_code, 200);
        const auto id = headers.get(kIdHeader);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->size(), 36u);
        // The identifier has to agree in three places: the caller's map, the request on the wire
        // and the request object the client remembers.
        EXPECT_EQ(journal_header(only_line(since), kIdHeader), id);
        EXPECT_EQ(client.last_request()->headers().get(kIdHeader), id);
        EXPECT_EQ(client.last_response(), response);
        ids.push_back(*id);
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(HttpClientSandbox, HeadersGoOutInTheCallersOrderAuthorizationLast) {
    // An authorisation source that exists but has no token to give. It differs from having no
    // source at all, and a call that uses it goes out without the header instead of failing.
    auto none = std::make_shared<http::OAuth2>(
        http::OAuth2::TokenSource([] { return std::optional<std::string>(); }));
    struct Case {
        const char* name;
        std::shared_ptr<const http::AuthBase> client_auth;
        RequestOptions options;
        bool authorized;
    };
    RequestOptions no_auth;
    no_auth.use_auth = false;
    RequestOptions per_call;
    per_call.auth = alice();
    RequestOptions per_call_none;
    // A source given for one call replaces the client's own, even when it yields no token. The
    // call must not fall back to the client's token, so this case expects no Authorization
    // although the client holds one.
    per_call_none.auth = none;
    const std::vector<Case> cases = {
        {"client token", alice(), {}, true},
        {"use_auth false", alice(), no_auth, false},
        {"source without token", none, {}, false},
        {"per-call source", nullptr, per_call, true},
        {"per-call source without token", alice(), per_call_none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPClient client(dev_ca(), c.client_auth);
        Headers headers{{"X-Zeta", "1"}, {"Accept", "application/json"}, {"X-Alpha", "2"}};
        const uint64_t since = SandboxProcess::last_seq();
        auto response = client.get(SandboxProcess::url("/v5/settings"), headers, c.options);
        const json line = only_line(since);
        // The caller's three names are deliberately not in alphabetical order, so a client that
        // sorted them would fail here. The identifier is added after them, and the authorisation,
        // if there is one, comes last.
        std::vector<std::string> expected = {"X-Zeta", "Accept", "X-Alpha", kIdHeader};
        if (c.authorized) expected.push_back("Authorization");
        EXPECT_EQ(header_names(line), expected) << line["headers"].dump();
        EXPECT_EQ(journal_header(line, "Authorization"),
                  c.authorized ? std::optional<std::string>(kAuthorization) : std::nullopt);
        // The server's answer confirms the journal from the other side: the settings call gives
        // 200 with the token and 401 without it.
        EXPECT_EQ(response->status_code, c.authorized ? 200 : 401);
        // The caller's map gets the identifier but never the token.
        EXPECT_FALSE(headers.get("Authorization"));
    }
}

// ---- cookies -------------------------------------------------------------------

TEST_F(HttpClientSandbox, CookiesGoToTheRequestedHostOnly) {
    HTTPClient client(dev_ca(), alice());
    RequestOptions options;
    // The cookies are joined into one header in the order given here, so the expected text is
    // "sid=abc; x=1" and not the reverse.
    options.cookies = Cookies{{"sid", "abc"}, {"x", "1"}};
    {
        Headers headers;
        const uint64_t since = SandboxProcess::last_seq();
        client.get(SandboxProcess::url("/v5/settings"), headers, options);
        EXPECT_EQ(journal_header(only_line(since), "Cookie"), "sid=abc; x=1");
    }
    {
        // Followed on the same host: the cookies go along.
        fault({{"action", "status"},
               {"status", 302},
               {"path", "/here"},
               {"body", ""},
               {"headers", {{"Location", "/downloads/test/br-client-check.txt"}}}});
        Headers headers;
        const uint64_t since = SandboxProcess::last_seq();
        auto response = client.get(SandboxProcess::url("/here"), headers, options);
        // The rule on /here has an empty body, so this text can only come from the redirect's
        // target.
        EXPECT_EQ(response->content(), "Brolda Connect\n");
        const auto lines = SandboxProcess::journal(since);
        // Fatal, because the next line indexes the second entry. The first is the call to /here
        // that got the 302, and the second is the request the client made to follow it.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(journal_header(lines[1], "Cookie"), "sid=abc; x=1");
    }
}

// ---- response bodies ------------------------------------------------------------

TEST_F(HttpClientSandbox, BodiesOfEverySizeComeBackWhole) {
    HTTPClient client(dev_ca(), alice());
    // An empty body, exactly 1 MiB (1048576 bytes) and one byte more, so that both sides of that
    // size are covered, as well as the case where no data arrives at all.
    for (std::size_t size : {std::size_t{0}, std::size_t{1048576}, std::size_t{1048577}}) {
        SCOPED_TRACE(size);
        const std::string bytes = pattern(size);
        const std::string path = "/body-" + std::to_string(size) + ".bin";
        SandboxProcess::seed(path, bytes);
        {
            Headers headers;
            auto response = client.get(content_url(path), headers);
            ASSERT_EQ(response->status_code, 200);
            const std::string& first = response->content();
            EXPECT_EQ(first.size(), size);
            // Compared inside EXPECT_TRUE so that a failure does not print two strings of a
            // megabyte each. The size check above already gives the useful number.
            EXPECT_TRUE(first == bytes);
            // A body that was not streamed can be read repeatedly: content() twice, and then once
            // more in chunks, each time with the same bytes.
            EXPECT_TRUE(response->content() == bytes);
            std::string again;
            response->iter_content([&](std::string_view chunk) { again.append(chunk); });
            EXPECT_TRUE(again == bytes);
            if (size == 0) {
                try {
                    (void)response->json();
                    ADD_FAILURE() << "no exception";
                } catch (const http::HTTPClientError& e) {
                    EXPECT_STREQ(e.what(), "Response is not JSON serializable");
                }
            }
        }
        {
            Headers headers;
            RequestOptions options;
            // With streaming, the body is handed over once. After the first iter_content() has
            // run, both content() and a second iter_content() must raise, also for the empty body.
            options.stream = true;
            auto response = client.get(content_url(path), headers, options);
            ASSERT_EQ(response->status_code, 200);
            std::string joined;
            std::size_t largest = 0;
            // No chunk may be empty or longer than 10240 bytes. For the empty body the callback
            // has nothing to receive, so `largest` stays 0 and `joined` equals the empty pattern.
            response->iter_content([&](std::string_view chunk) {
                largest = std::max(largest, chunk.size());
                EXPECT_FALSE(chunk.empty());
                joined.append(chunk);
            });
            EXPECT_LE(largest, 10240u);
            EXPECT_TRUE(joined == bytes);
            EXPECT_THROW((void)response->content(), http::HTTPClientError);
            EXPECT_THROW(response->iter_content([](std::string_view) {}), http::HTTPClientError);
        }
    }
}

TEST_F(HttpClientSandbox, DownloadToPath) {
    HTTPClient client(dev_ca(), alice());
    const std::string bytes = pattern(200000);
    SandboxProcess::seed("/download.bin", bytes);
    struct Case {
        const char* name;
        std::string path;
        std::optional<json> rule;
        long status;
        std::string expected_class;  // empty: no exception
    };
    const std::vector<Case> cases = {
        {"whole", "/download.bin", std::nullopt, 200, ""},
        {"missing", "/missing.bin", std::nullopt, 404, ""},
        // The server announces the length and closes early: libcurl's
        // CURLE_PARTIAL_FILE (18), a code the table does not name.
        {"truncated", "/download.bin",
         json{{"action", "truncate"},
              {"after_bytes", 5000},
              {"path", "/api/v1/fs-content/download.bin"}},
         200, "HTTPClientError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the rule of the case before, because the cases share one server and two of them
        // ask for the same path.
        SandboxProcess::admin("DELETE", "/faults");
        if (c.rule) fault(*c.rule);
        const fs::path target = work.path() / (std::string(c.name) + ".bin");
        Headers headers;
        RequestOptions options;
        options.download_to_path = target;
        std::shared_ptr<Response> response;
        try {
            response = client.get(content_url(c.path), headers, options);
            // Reached only when nothing was raised, so a case that expects an exception fails
            // here. In the handler the reverse holds: class_of() does not return an empty name, so
            // an unexpected exception fails its comparison.
            EXPECT_EQ(c.expected_class, "");
        } catch (const http::RequestException& e) {
            EXPECT_EQ(class_of(e), c.expected_class) << e.what();
            // A failed transfer still carries its response, so the checks below on status, file
            // and checksum run for the truncated case too.
            response = e.response();
        }
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status_code, c.status);
        // The temporary name must be gone however the call ended. Even the truncated transfer
        // leaves what it received under the final name, so the caller cannot take the file's
        // existence as proof of a whole download.
        EXPECT_FALSE(fs::exists(target.string() + ".downloading"));
        ASSERT_TRUE(fs::exists(target));
        // The checksum taken on the way is that of what reached the disk.
        EXPECT_EQ(response->download_checksum(), get_checksum(target));
        const std::string stored = test::read_file(target);
        // An error status is not an exception, and its body goes into the target like any other.
        // For the missing file, the file on disk therefore holds the server's error text, and
        // callers have to look at the status first.
        if (c.status == 404) {
            EXPECT_NE(stored.find("404"), std::string::npos) << stored;
        } else if (c.expected_class.empty()) {
            EXPECT_TRUE(stored == bytes);
        } else {
            // The rule closes the connection after 5000 of the 200000 bytes, and exactly those
            // first 5000 must be on disk.
            EXPECT_EQ(stored.size(), 5000u);
            EXPECT_TRUE(stored == bytes.substr(0, 5000));
        }
        // A body written to a file is not kept for content(), so asking for it raises, whether the
        // download succeeded or not.
        EXPECT_THROW((void)response->content(), http::HTTPClientError);
    }
}

// ---- request bodies ---------------------------------------------------------------

TEST_F(HttpClientSandbox, StreamBodyUploadsTheWholeFile) {
    const fs::path file = work.path() / "upload.bin";
    const std::string bytes = pattern(3 * 1024 * 1024);
    test::write_file(file, bytes);
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    // Stops the test if the file could not be opened, because an unreadable stream would otherwise
    // show up later as a puzzling length mismatch.
    ASSERT_TRUE(*stream);
    HTTPClient client(dev_ca(), alice());
    Headers headers{{"Content-Type", "application/octet-stream"}};
    const uint64_t since = SandboxProcess::last_seq();
    auto response = client.post(content_url("/upload.bin"), http::StreamBody{stream}, headers);
    EXPECT_EQ(response->status_code, 200) << response->content();
    const json line = only_line(since);
    // The declared length is what the client announced and the body length is what arrived. Both
    // must be 3145728, so the client has to find the size of the stream before it sends it.
    EXPECT_EQ(line["declared_length"], bytes.size());
    EXPECT_EQ(line["body_length"], bytes.size());
    // The checksum is taken from the file on disk and compared with the journal and with the
    // server's answer, so a chunk lost or swapped on the way shows even if the length is right.
    const std::string sha = get_checksum(file, "SHA-224");
    EXPECT_EQ(line["body_sha224"], sha);
    EXPECT_EQ(response->json()["sha224"], sha);
}

TEST_F(HttpClientSandbox, JsonAndTextBodiesAsSent) {
    Json map;
    map["a"] = 1;
    map["b"] = "\xc3\xa9";
    struct Case {
        const char* name;
        Body body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"json map", map, R"({"a": 1, "b": "\u00e9"})"},
        {"text unchanged", std::string("{\"k\":[1,2],  \"z\" : null}"),
         "{\"k\":[1,2],  \"z\" : null}"},
    };
    HTTPClient client(dev_ca(), alice());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers{{"Content-Type", "application/json"}};
        const uint64_t since = SandboxProcess::last_seq();
        client.post(SandboxProcess::url("/rest/public/1.0/fsi"), c.body, headers);
        const json line = only_line(since);
        EXPECT_EQ(line["body"], c.expected);
        // The length is counted on the serialised text. The text case has uneven spacing and 24
        // bytes, and any parsing and rewriting of it would change both the body and this number.
        EXPECT_EQ(line["declared_length"], c.expected.size());
        EXPECT_EQ(line["method"], "POST");
    }
}

// ---- redirects ---------------------------------------------------------------------

// A file server's redirect is followed only to https on its own host and
// port: elsewhere the agent's client identity, token and cookies would go
// along, and the server could point the agent at plain http, loopback or
// intranet addresses. A refused one fails the call before anything is sent
// to the target.
TEST_F(HttpClientSandbox, RedirectsAreFollowedOnlyToHttpsOnTheSameHost) {
    const std::string port = std::to_string(SandboxProcess::port());
    const std::string check = "/downloads/test/br-client-check.txt";
    struct Case {
        const char* name;
        std::string location;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"same host", SandboxProcess::url(check), true},
        {"relative", check, true},
        {"another host of the same server", SandboxProcess::url(check, "beta.localhost"), false},
        {"plain http on the same host", "http://acme.localhost:" + port + check, false},
        {"loopback address", "https://127.0.0.1:" + port + check, false},
        {"same host, another port",
         "https://acme.localhost:" + std::to_string(closed_port()) + check, false},
        {"credentials", "https://u:p@acme.localhost:" + port + check, false},
    };
    HTTPClient client(dev_ca(), alice());
    RequestOptions options;
    options.cookies = Cookies{{"sid", "abc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxProcess::admin("DELETE", "/faults");
        // Only the Location differs between the cases; the first request is the same each time.
        // The old rule was removed just above, so /moved has one answer at a time.
        fault({{"action", "status"},
               {"status", 302},
               {"path", "/moved"},
               {"body", ""},
               {"headers", {{"Location", c.location}}}});
        Headers headers{{"Brolda-Client-Id", "device-1"}};
        const uint64_t since = SandboxProcess::last_seq();
        try {
            auto response = client.get(SandboxProcess::url("/moved"), headers, options);
            // A refused redirect must raise and not hand back the 302, so getting here with a case
            // that is not to be followed is a failure.
            EXPECT_TRUE(c.followed);
            EXPECT_EQ(response->status_code, 200);
            EXPECT_EQ(response->content(), "Brolda Connect\n");
        } catch (const http::RequestException& e) {
            EXPECT_FALSE(c.followed) << e.what();
            EXPECT_EQ(class_of(e), "HTTPClientError") << e.what();
            EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
            // Not a connection failure: the editing code must not go offline.
            EXPECT_EQ(dynamic_cast<const http::ConnectionError*>(&e), nullptr);
        }
        const auto lines = SandboxProcess::journal(since);
        // A followed redirect leaves two lines, /moved and the target. A refused one leaves only
        // /moved, which shows that nothing reached this server at the target.
        ASSERT_EQ(lines.size(), c.followed ? 2u : 1u);
        for (const auto& line : lines) EXPECT_EQ(line["host"], "acme.localhost") << line.dump();
    }
    // Checked once after the loop, so it shows that the reason was logged at least once, not that
    // each refused case logged it.
    EXPECT_NE(log_text().find("refused: only https on the same host is followed"),
              std::string::npos);
}

// ---- body limits ---------------------------------------------------------------------

// An answer that is not a download takes at most MAX_BODY_SIZE bytes, and a
// download at most its caller's ceiling, both counted after decompression:
// a server that sends without end, or a small gzip body that inflates to
// gigabytes, is stopped there and the call fails.
TEST_F(HttpClientSandbox, BodiesPastTheirLimitStopTheTransfer) {
    const std::string content = pattern(200000);
    SandboxProcess::seed("/limit.bin", content);
    const std::string settings = "/v5/settings";
    const std::string download = "/api/v1/fs-content/limit.bin";
    // The sizes in the cases assume that the default limit lies between 1 MiB, which is accepted,
    // and 9 MiB, which is refused. If MAX_BODY_SIZE moves out of that range, the cases have to
    // move with it.
    constexpr std::uint64_t mib = 1024 * 1024;
    struct Case {
        const char* name;
        std::string path;
        json rule;  // null: none
        bool to_file;
        // Without a value the default limit applies. The ceiling is inclusive: the 200000-byte
        // file passes with a ceiling of 200000 and is refused with 100000.
        std::optional<std::uint64_t> max_body;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"answer longer than the default limit", settings,
         json{{"action", "endless"}, {"body_bytes", 9 * mib}}, false, std::nullopt, true},
        {"gzip answer inflating past the default limit", settings,
         json{{"action", "bomb"}, {"inflated_bytes", 64 * mib}}, false, std::nullopt, true},
        {"gzip answer inflating within the default limit", settings,
         json{{"action", "bomb"}, {"body", "{}"}, {"inflated_bytes", mib}}, false, std::nullopt,
         false},
        {"download without an announced length past its ceiling", download,
         json{{"action", "endless"}, {"body_bytes", 32 * mib}}, true, mib, true},
        {"download announced longer than its ceiling", download, nullptr, true, 100000, true},
        {"gzip download inflating past its ceiling", download,
         json{{"action", "bomb"}, {"inflated_bytes", 64 * mib}}, true, mib, true},
        {"download exactly at its ceiling", download, nullptr, true, 200000, false},
    };
    HTTPClient client(dev_ca(), alice());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxProcess::admin("DELETE", "/faults");
        // A null rule means that the server answers normally, so the seeded file comes with its
        // real length announced. A rule is copied before its path is added, because the case
        // itself is const.
        if (!c.rule.is_null()) {
            json rule = c.rule;
            rule["path"] = c.path;
            fault(rule);
        }
        const fs::path target = work.path() / "limit.out";
        Headers headers;
        RequestOptions options;
        options.max_body = c.max_body;
        if (c.to_file) options.download_to_path = target;
        try {
            auto response = client.get(SandboxProcess::url(c.path), headers, options);
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(response->status_code, 200);
            if (c.to_file) {
                EXPECT_TRUE(test::read_file(target) == content);
            }
        } catch (const http::RequestException& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_EQ(class_of(e), "HTTPClientError") << e.what();
            // The message names the limit that was in force: 1048576 for a ceiling of 1 MiB, and
            // MAX_BODY_SIZE when the call set none.
            const std::uint64_t limit = c.max_body.value_or(http::MAX_BODY_SIZE);
            EXPECT_EQ(std::string(e.what()),
                      "The answer is larger than the " + std::to_string(limit) + " bytes accepted");
            // What reached the disk stays within the limit.
            if (c.to_file) {
                // file_size() raises if the file is not there, so this also requires that a
                // refused download leaves its target in place, even when the announced length was
                // already too long.
                EXPECT_LE(fs::file_size(target), limit);
            }
        }
        // The cases share one target name; removing it keeps the file of one case from satisfying
        // the checks of the next.
        fs::remove(target);
    }
}

// ---- statuses -------------------------------------------------------------------

TEST_F(HttpClientSandbox, ErrorStatusesReturnAndWarn) {
    HTTPClient client(dev_ca(), alice());
    // The log grows through the loop, but each expected warning contains its own status, so the
    // lines for 400 and 503 cannot be mistaken for a warning about 404.
    for (int status : {400, 503, 404}) {
        SCOPED_TRACE(status);
        SandboxProcess::admin("DELETE", "/faults");
        // The answer carries an identifier of its own, "srv-400" for instance. The warning must
        // show that one and not the identifier the client sent, so a log line can be matched with
        // the server's side.
        fault({{"action", "status"},
               {"status", status},
               {"body", "busy"},
               {"path", "/v5/settings"},
               {"headers", {{kIdHeader, "srv-" + std::to_string(status)}}}});
        Headers headers;
        auto response = client.get(SandboxProcess::url("/v5/settings"), headers);
        EXPECT_EQ(response->status_code, status);
        EXPECT_EQ(response->content(), "busy");
        const std::string warning =
            "Request failed (" + std::to_string(status) + ", request_id = srv-";
        const std::string log = log_text();
        // 404 is the caller's business, not worth a warning.
        EXPECT_EQ(log.find(warning) != std::string::npos, status != 404) << log;
    }
}

// ---- transport failures -------------------------------------------------------------

struct FailureCase {
    // The last two arguments can be left out. A case then runs with the normal time-outs and an
    // empty message part, which is found in any text and so checks nothing.
    FailureCase(const char* name_, std::function<std::string()> prepare_,
                std::string expected_class_, bool connection_,
                http::RequestTimeout limits_ = http::REQUEST_TIMEOUT,
                std::string message_part_ = "")
        : name(name_),
          prepare(std::move(prepare_)),
          expected_class(std::move(expected_class_)),
          connection(connection_),
          limits(limits_),
          message_part(std::move(message_part_)) {}
    const char* name;
    // A function and not a plain string, because it may also set up the fault or the file the case
    // needs. It is called after the old faults are cleared; the other way round, its own rule
    // would be deleted.
    std::function<std::string()> prepare;  // gives the URL
    std::string expected_class;
    // Whether the exception can be caught as ConnectionError. This is separate from the class
    // name, because ConnectTimeout, ProxyError and SSLError are expected to count as connection
    // errors, while HTTPClientError is not.
    bool connection;
    http::RequestTimeout limits;
    std::string message_part;
};

TEST_F(HttpClientSandbox, FailureMapping) {
    auto garbage = std::make_shared<GarbageServer>();
    // The rule for this address redirects to itself. That is https on the same host and port, so
    // the redirect is allowed and the call ends at the limit on their number instead of being
    // refused.
    const std::string loop = SandboxProcess::url("/loop");
    const std::vector<FailureCase> cases = {
        {"unresolvable host (6)", [] { return std::string("https://no-such-host.invalid/"); },
         "ProxyError", true},
        {"refused port (7)",
         [] { return "https://127.0.0.1:" + std::to_string(closed_port()) + "/"; },
         "ConnectionError", true},
        {"TLS to a plain TCP port (35)",
         [garbage] { return "https://127.0.0.1:" + std::to_string(garbage->port()) + "/"; },
         "SSLError", true},
        {"certificate does not name the host (60)",
         [] { return SandboxProcess::url("/v5/settings", "wrong-name.localhost"); },
         "HTTPClientError", false, http::REQUEST_TIMEOUT, "SSL"},
        {"stalled body (28)",
         [] {
             SandboxProcess::seed("/stall.bin", pattern(100000));
             // Ten bytes arrive and then nothing for ten seconds. The stall has to last longer
             // than the short limits of this case, or the transfer would finish instead of timing
             // out.
             fault({{"action", "stall"},
                    {"after_bytes", 10},
                    {"stall_ms", 10000},
                    {"path", "/api/v1/fs-content/stall.bin"}});
             return content_url("/stall.bin");
         },
         "ConnectTimeout", true, http::RequestTimeout{30, 2}},
        {"redirect loop (47)",
         [loop] {
             fault({{"action", "status"},
                    {"status", 302},
                    {"body", ""},
                    {"path", "/loop"},
                    {"headers", {{"Location", loop}}}});
             return loop;
         },
         "TooManyRedirects", false},
        {"malformed URL (3)", [] { return std::string("http://[::1"); }, "InvalidURL", false},
        {"empty reply (52, not in the table)",
         [] {
             // No reset is asked for here, unlike in the fault matrix, where a reset connection
             // counts as a connection error. A connection closed without an answer is expected as
             // a plain HTTPClientError.
             fault({{"action", "drop"}, {"path", "/v5/settings"}});
             return SandboxProcess::url("/v5/settings");
         },
         "HTTPClientError", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxProcess::admin("DELETE", "/faults");
        const std::string url = c.prepare();
        for (bool skip_logs : {false, true}) {
            SCOPED_TRACE(skip_logs ? "skip_logs" : "logged");
            // Each pass needs an empty error.log. The first pass writes the line that the second
            // expects to be absent, so the log is closed, its file removed and logging started
            // again.
            log::shutdown();
            fs::remove(get_log_folder() / "error.log");
            log::init(log::DEBUG_LEVEL, get_log_folder(), {.redirect_stderr = false});
            HTTPClient client(dev_ca(), alice(), c.limits);
            Headers headers{{"Accept", "application/json"}};
            RequestOptions options;
            options.skip_logs = skip_logs;
            try {
                client.get(url, headers, options);
                ADD_FAILURE() << "no exception";
                // Without an exception there is nothing to look for in the log, so the rest of
                // this pass is skipped.
                continue;
            } catch (const http::RequestException& e) {
                EXPECT_EQ(class_of(e), c.expected_class) << e.what();
                // What the editing code's connection handlers would take.
                EXPECT_EQ(dynamic_cast<const http::ConnectionError*>(&e) != nullptr, c.connection);
                EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                    << e.what();
                // The failing call's own request and response.
                ASSERT_TRUE(e.request());
                EXPECT_EQ(e.request(), client.last_request());
                // A response object exists even when no answer came, as with a refused port, so a
                // handler can read it without a special case.
                EXPECT_EQ(e.response(), client.last_response());
                EXPECT_EQ(e.request()->headers().get(kIdHeader), headers.get(kIdHeader));
                EXPECT_EQ(e.response()->request(), e.request());
            }
            const std::string log = log_text();
            const std::string line = "Error occurred while processing a request. Url: " + url;
            // Both sides are true or false together: the line with the URL must be there in the
            // first pass and missing when skip_logs is set.
            EXPECT_EQ(log.find(line) != std::string::npos, !skip_logs) << log;
        }
    }
}

// Both kinds of handler see the same call's request on a connection failure.
TEST_F(HttpClientSandbox, ConnectionFailureCarriesItsOwnCall) {
    HTTPClient client(dev_ca(), alice());
    const std::string url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    Headers first;
    Headers second;
    std::shared_ptr<const http::Request> first_request;
    try {
        client.get(url, first);
    } catch (const http::ConnectionError& e) {
        // Keeping this pointer also keeps the first request alive. Its address therefore cannot be
        // used again for the second one, which is what makes the comparison of the two pointers
        // below meaningful.
        first_request = e.request();
    }
    try {
        client.get(url, second);
        ADD_FAILURE() << "no exception";
    } catch (const http::ConnectionError& e) {
        ASSERT_TRUE(e.request() && e.response());
        EXPECT_NE(e.request(), first_request);
        EXPECT_EQ(e.request()->headers().get(kIdHeader), second.get(kIdHeader));
        EXPECT_NE(first.get(kIdHeader), second.get(kIdHeader));
        // No answer was received, so the status stays 0, which cannot be confused with a real HTTP
        // status.
        EXPECT_EQ(e.response()->status_code, 0);
    }
}

struct ProxyCase {
    const char* name;
    http::HttpProxy proxy;
    const char* expected_class;
};

// The proxy of the transport settings carries every call: a proxy that
// can't be reached fails the call, and the server never sees it.
TEST_F(HttpClientSandbox, ProxyOfTheTransportSettingsIsUsed) {
    // The two failures have different classes: a proxy whose address refuses the connection gives
    // ConnectionError, and one whose name cannot be resolved gives ProxyError.
    const std::vector<ProxyCase> cases = {
        {"nothing listens", {"127.0.0.1", closed_port()}, "ConnectionError"},
        {"unknown host", {"no-such-proxy.invalid", 3128}, "ProxyError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::TransportSettings transport = dev_ca();
        transport.proxy = c.proxy;
        HTTPClient client(transport, alice());
        Headers headers;
        const uint64_t since = SandboxProcess::last_seq();
        try {
            client.get(SandboxProcess::url("/v5/settings"), headers);
            ADD_FAILURE() << "no exception";
        } catch (const http::RequestException& e) {
            EXPECT_EQ(class_of(e), c.expected_class) << e.what();
        }
        // The server itself is running and reachable, so an empty journal shows that the client
        // did not go around the broken proxy and connect directly.
        EXPECT_TRUE(SandboxProcess::journal(since).empty());
    }
    // The same client settings without the proxy reach the server.
    HTTPClient direct(dev_ca(), alice());
    Headers headers;
    EXPECT_EQ(direct.get(SandboxProcess::url("/v5/settings"), headers)->status_code, 200);
}

struct InjectionCase {
    const char* name;
    // A std::string, because the NUL case needs its length given: 11 characters of token, the NUL
    // and 15 more make 27. Built from a plain literal, it would end at the NUL and become the
    // valid token.
    std::string token;
};

// An access token is one header value. One that could end its line (CR, LF)
// or cut it short (NUL) is refused by the client's own error before a byte
// is sent: no request reaches the server, so neither can a header of the
// token's choosing. The failure is logged without the token.
TEST_F(HttpClientSandbox, TokenThatCouldAddHeadersIsNeverSent) {
    const std::vector<InjectionCase> cases = {
        {"CR LF", "token-alice\r\nX-Injected: crlf"},
        {"LF", "token-alice\nX-Injected: lf"},
        {"CR", "token-alice\rX-Injected: cr"},
        {"NUL", std::string("token-alice\0X-Injected: nul", 27)},
    };
    // Noted before the first case, so that the check after the loop covers all the calls together,
    // while `since` covers one call at a time.
    const uint64_t start = SandboxProcess::last_seq();
    for (const auto& c : cases) {
        // Both methods are tried, so the refusal does not depend on whether the request has a
        // body.
        for (const char* method : {"get", "post"}) {
            SCOPED_TRACE(std::string(c.name) + " " + method);
            HTTPClient client(dev_ca(), std::make_shared<http::OAuth2>(c.token));
            Headers headers{{"Accept", "application/json"}};
            const uint64_t since = SandboxProcess::last_seq();
            try {
                if (std::string(method) == "get") {
                    client.get(SandboxProcess::url("/v5/settings"), headers);
                } else {
                    client.post(SandboxProcess::url("/rest/public/1.0/fsi"),
                                Json{{"_method", "GET"}, {"path", "/a.txt"}}, headers);
                }
                ADD_FAILURE() << "no exception";
            } catch (const http::RequestException& e) {
                EXPECT_EQ(class_of(e), "HTTPClientError") << e.what();
                // Not a network failure: no handler should take the agent offline.
                EXPECT_FALSE(dynamic_cast<const http::ConnectionError*>(&e));
                ASSERT_TRUE(e.request());
                EXPECT_EQ(e.request(), client.last_request());
                EXPECT_EQ(e.response(), client.last_response());
                // The request attached to the exception does not hold the refused token either, so
                // a handler that prints its headers cannot reveal it.
                EXPECT_FALSE(e.request()->headers().get("Authorization"));
            }
            EXPECT_TRUE(SandboxProcess::journal(since).empty());
        }
    }
    for (const json& line : SandboxProcess::journal(start)) {
        EXPECT_EQ(line["headers"].dump().find("X-Injected"), std::string::npos) << line.dump();
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("Error occurred while processing a request. Url: "), std::string::npos)
        << log;
    // The tokens with extra text all contain this name, so one search covers every case. The line
    // checked above shows that the failures were logged at all, without which this would pass on
    // an empty log.
    EXPECT_EQ(log.find("X-Injected"), std::string::npos) << log;
    // A printable token still goes out.
    HTTPClient client(dev_ca(), alice());
    Headers headers;
    const uint64_t since = SandboxProcess::last_seq();
    EXPECT_EQ(client.get(SandboxProcess::url("/v5/settings"), headers)->status_code, 200);
    EXPECT_EQ(journal_header(only_line(since), "Authorization"), kAuthorization);
}

// The ca_bundle setting is what makes the development CA trusted.
TEST_F(HttpClientSandbox, WithoutTheCaBundleTheServerIsNotTrusted) {
    // Empty transport settings name no CA bundle, so the development CA is unknown to this client
    // and the server's certificate cannot be verified.
    HTTPClient client({}, alice());
    Headers headers;
    const uint64_t since = SandboxProcess::last_seq();
    try {
        client.get(SandboxProcess::url("/v5/settings"), headers);
        ADD_FAILURE() << "no exception";
    } catch (const http::ConnectionError& e) {
        ADD_FAILURE() << class_of(e) << ": " << e.what();
    } catch (const http::HTTPClientError& e) {
        EXPECT_NE(std::string(e.what()).find("SSL certificate problem"), std::string::npos)
            << e.what();
    }
    // 60 is libcurl's code for a peer certificate that could not be verified. The log keeps it,
    // although the exception class is a general one.
    EXPECT_NE(log_text().find("Original error (60, "), std::string::npos) << log_text();
    // The handshake fails before any HTTP is sent, so neither the token nor the request line
    // reaches the server.
    EXPECT_TRUE(SandboxProcess::journal(since).empty());

    // This client differs only in its CA bundle, so its success shows that the failure above came
    // from the missing bundle and not from the server or the address.
    HTTPClient trusting(dev_ca(), alice());
    EXPECT_EQ(trusting.get(SandboxProcess::url("/v5/settings"), headers)->status_code, 200);
}

}  // namespace
}  // namespace tandril::sandbox_test
