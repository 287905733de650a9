// The Host and Origin headers as the request tools read them: only the forms
// browsers send for the agent's own pages pass; a repeated header, a name
// that a URL parser would read as a local one, escapes and NULs are refused
// before anything else looks at them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/host_guard.h"
#include "api/origin_check.h"
#include "tandril/build_config.h"

namespace tandril::api {
namespace {

using namespace std::string_literals;

// Pins which Host and Origin values get through, first on the plain predicates and then on the
// request tools built around them. The tools are called directly with a hand-made httplib request,
// so no server runs. A tool that returns true has answered the request itself, while false lets it
// go on. The tables pair accepted forms with near misses, so loosening a parser shows up as a
// named value.
TEST(HostHeader, OnlyTheLocalNamesWithAnOptionalDecimalPort) {
    const std::string local = build::kLocalHost;
    // Case doesn't matter for names, the IPv6 address needs its brackets, and the ports run up to
    // the limit of 65535.
    const std::vector<std::string> served = {
        local,
        local + ":9404",
        "TANDRIL.LOCALHOST",
        "127.0.0.1",
        "127.0.0.1:9404",
        "localhost",
        "localhost:1",
        "[::1]",
        "[::1]:9404",
        "LocalHost:65535",
    };
    for (const auto& host : served) EXPECT_TRUE(is_local_host_header(host)) << host;
    // Each value differs from a served one by a detail that must count. 99999 has five digits but
    // exceeds 65535; "127.1" and the long IPv6 form are other spellings of loopback and are still
    // refused. The s suffix keeps the NUL and what follows it: without it the literal would end at
    // the NUL and the sum would be just the local name, which is served.
    const std::vector<std::string> refused = {
        "",
        "evil.example",
        local + ":9404.evil.com",
        "evil.com@" + local,
        "user:pw@127.0.0.1",
        local + "#x",
        local + "\0evil.com"s,
        "[::1]evil",
        "[::1]:9404evil",
        local + "/x",
        local + "?x",
        local + ".",
        local + ":",
        local + ":99999",
        local + ":123456",
        local + ":9404:9404",
        local + ":+9404",
        local + ": 9404",
        " " + local,
        local + " ",
        "127.0.0.1.evil.com",
        "127.1",
        "[0:0:0:0:0:0:0:1]",
        "localhost%2eevil.com",
        local + "\\@evil.com",
        "evil.example:9404",
        local + ".evil",
    };
    for (const auto& host : refused) EXPECT_FALSE(is_local_host_header(host)) << host;
}

// The tool's return value together with the status it left. The status means something only when
// answered is true.
struct ToolRun {
    bool answered;
    int status;
};

ToolRun run(const RequestTool& tool,
            const std::vector<std::pair<std::string, std::string>>& headers,
            const std::string& method = "POST") {
    httplib::Request req;
    req.method = method;
    req.path = "/tandril/status";
    // httplib keeps headers in a multimap, so emplace adds a second entry for a repeated name
    // instead of dropping it. The repeated-header cases depend on that.
    for (const auto& [name, value] : headers) req.headers.emplace(name, value);
    httplib::Response res;
    const bool answered = tool.fn(req, res);
    return {answered, res.status};
}

TEST(HostGuard, ARepeatedHostIs400AndAForeignOne421) {
    const RequestTool guard = host_guard_tool();
    const std::string local = build::kLocalHost;
    auto r = run(guard, {{"Host", local}});
    EXPECT_FALSE(r.answered);
    // Both orders are tried, so a guard that looks at only the first or only the last Host would
    // let one of them through. With the foreign name first the answer is still 400 and not 421, so
    // repetition is judged before the name.
    r = run(guard, {{"Host", local}, {"Host", "evil.example"}});
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.status, 400);
    r = run(guard, {{"Host", "evil.example"}, {"Host", local}});
    EXPECT_EQ(r.status, 400);
    r = run(guard, {{"Host", local}, {"Host", local}});
    EXPECT_EQ(r.status, 400) << "even twice the same";
    r = run(guard, {{"Host", "evil.com@" + local}});
    EXPECT_EQ(r.status, 421);
    r = run(guard, {{"Host", local + "\0evil.example"s}});
    EXPECT_EQ(r.status, 421) << "the whole value, not the text up to the NUL";
    r = run(guard, {});
    EXPECT_EQ(r.status, 421) << "no Host";
}

TEST(OriginForm, OnlyTheSerializedFormBrowsersSend) {
    // Serialized means lower case, no path, and a port only where it isn't the scheme's default.
    // An internationalised name appears in its xn-- form.
    const std::vector<std::string> serialized = {
        "https://acme.localhost",     "https://acme.localhost:8443",
        "https://files.acme.example", "https://xn--bcher-kva.example",
        "https://127.0.0.1:9",        "https://[::1]:8443",
        "https://[fe80::1]",          "http://acme.example",
        "https://a_b.example",
    };
    for (const auto& o : serialized) EXPECT_TRUE(is_serialized_origin(o)) << o;
    // Several of these would name an accepted host after URL parsing: %61 decodes to "a", upper
    // case folds, :443 is the https default and 08443 reads as 8443. They are refused because the
    // text is judged as it stands. "null" is what browsers send for an opaque origin.
    const std::vector<std::string> refused = {
        "https://%61cme.localhost",
        "https://%61cme.localhost:8443",
        "https://acme.localhost%00",
        "https://acme.localhost\0.evil.example"s,
        "https://acme.localhost\0"s,
        "https://Acme.localhost",
        "HTTPS://acme.localhost",
        "https://acme.localhost/",
        "https://acme.localhost/x",
        "https://acme.localhost?x",
        "https://acme.localhost#x",
        "https://user@acme.localhost",
        "https://evil.example@acme.localhost",
        "https://acme.localhost:",
        "https://acme.localhost:08443",
        "https://acme.localhost:443",
        "http://acme.localhost:80",
        "https://acme.localhost:65536",
        "https://acme.localhost:8443:1",
        "https://",
        "https://:8443",
        "https://[::1",
        "https://[::G]",
        "https://acme.localhost ",
        " https://acme.localhost",
        "https://acme .localhost",
        "https:/acme.localhost",
        "://acme.localhost",
        "null",
        "",
    };
    for (const auto& o : refused) EXPECT_FALSE(is_serialized_origin(o)) << o;
}

TEST(CorsTool, OnlyOneOriginInTheSerializedFormReachesTheDomainCheck) {
    // Records each origin handed to the domain check, which agrees to everything. A refusal below
    // can therefore come only from the header's form or count, and an empty list shows that the
    // check was never reached.
    std::vector<std::string> asked;
    const RequestTool cors = cors_tool(
        [&](const std::optional<std::string>&, const std::string& name, std::optional<bool>, bool) {
            asked.push_back(name);
            return true;  // every domain is signed here
        });
    const std::string good = "https://acme.localhost";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        bool checked;
    };
    const std::vector<Case> cases = {
        {"one origin", {{"Origin", good}}, true},
        {"two origins", {{"Origin", good}, {"Origin", good}}, false},
        {"two origins, the first empty", {{"Origin", ""}, {"Origin", good}}, false},
        {"escaped", {{"Origin", "https://%61cme.localhost"}}, false},
        {"cut by a NUL", {{"Origin", good + "\0.evil.example"s}}, false},
        {"escaped NUL", {{"Origin", good + "%00"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        httplib::Request req;
        req.method = "POST";
        for (const auto& [name, value] : c.headers) req.headers.emplace(name, value);
        httplib::Response res;
        const bool answered = cors.fn(req, res);
        EXPECT_EQ(asked.size(), c.checked ? 1u : 0u);
        // An accepted origin returns false so the request goes on to its handler, with the status
        // still at httplib's initial -1. A refused one is answered here with 403.
        EXPECT_EQ(answered, !c.checked);
        EXPECT_EQ(res.status, c.checked ? -1 : 403);
        EXPECT_EQ(res.has_header("Access-Control-Allow-Origin"), c.checked);

        // The preflight of the same origin: answered, but nothing echoed
        // unless the origin passed.
        req.method = "OPTIONS";
        // A new response, so a header set by the POST can't be mistaken for one set by the
        // preflight. The status is 204 either way; only the echoed header tells the browser
        // whether the origin passed.
        httplib::Response preflight;
        EXPECT_TRUE(cors.fn(req, preflight));
        EXPECT_EQ(preflight.status, 204);
        EXPECT_EQ(preflight.has_header("Access-Control-Allow-Origin"), c.checked);
    }
}

}  // namespace
}  // namespace tandril::api
