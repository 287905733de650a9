// The request journal (one JSON line per request, headers in arrival order,
// bodies or their SHA-224) and every fault switch of the admin API.

#include "sandbox_harness.h"

namespace tandril::sandbox_test {
namespace {

// Sends requests to a running sandbox over HTTPS, then reads its journal back through the admin
// API, and installs fault rules to see what a client gets when they fire. Both fixtures hold the
// sandbox as a member, so each test starts with an empty rule list and a journal of its own. The
// harness functions are static and reach the sandbox through a process-wide port, so that member
// has to exist before they are called. Where a test counts lines, it either takes last_seq() just
// before its requests and passes it to journal(), or clears the journal first.
class Journal : public ::testing::Test {
  protected:
    SandboxProcess sandbox;
    test::TempDir scratch;
};

// The journal stores headers as an array of [name, value] arrays, not as an object, so their order
// and repeated names survive. The vector of pairs keeps both for comparison.
std::vector<std::pair<std::string, std::string>> headers_of(const json& line) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : line["headers"]) out.emplace_back(h[0], h[1]);
    return out;
}

TEST_F(Journal, RecordsHeadersInArrivalOrderAndTheBody) {
    SandboxProcess::seed("/Shared/Plan%20A.docx", "v1");
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"User-Agent", "Brolda/2.4.8.66 (Tandril; 66; en_US; Linux; ; 64bit; )"},
        {"Brolda-Client-Id", "3f1c-uuid"},
        {"X-Brolda-Action-Source", "TANDRIL"},
        {"Connection", "Keep-Alive"},
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"X-Brolda-Request-Id", "req-1"},
        {"Authorization", "OAUTH oauth_token=token-alice,oauth_version=2.0"}};
    std::vector<std::string> lines;
    for (const auto& [name, value] : sent) lines.push_back(name + ": " + value);
    const std::string body = R"({"action": "lock", "lock_timeout": 660, "lock_token": ""})";
    // Taken after the seeding and right before the request, so that the journal read below holds
    // this one request.
    const uint64_t since = SandboxProcess::last_seq();
    ASSERT_EQ(SandboxProcess::call("POST", "/api/v1/fs/Shared/Plan%20A.docx", lines, body).status,
              200);

    auto journal = SandboxProcess::journal(since);
    // An assertion that ends the test, because journal[0] on an empty vector would be undefined
    // behaviour.
    ASSERT_EQ(journal.size(), 1u);
    const json& line = journal[0];
    EXPECT_EQ(line["method"], "POST");
    EXPECT_EQ(line["path"], "/api/v1/fs/Shared/Plan%20A.docx");
    EXPECT_EQ(line["host"], "acme.localhost");
    EXPECT_EQ(line["status"], 200);
    EXPECT_EQ(line["body"], body);
    EXPECT_EQ(line["body_length"], body.size());
    std::vector<std::pair<std::string, std::string>> ours;
    // The client adds headers of its own, Host among them, so the journal is filtered down to the
    // names that were sent, in journal order. A header that is missing, changed, repeated or moved
    // then breaks the equality. Names in `sent` must stay unique: a name listed twice would be
    // pushed twice for one journal header.
    for (const auto& h : headers_of(line)) {
        for (const auto& s : sent) {
            if (s.first == h.first) ours.push_back(h);
        }
    }
    EXPECT_EQ(ours, sent);
    EXPECT_EQ(headers_of(line).front().first, "Host");
}

TEST_F(Journal, LargeAndBinaryBodiesAreSummarised) {
    std::string large(200 * 1024, 'x');
    // Puts a letter at every 97th byte, for example 't' at index 97 (97 % 26 = 19), so the digest
    // also depends on the order of the body's parts.
    for (size_t i = 0; i < large.size(); i += 97) large[i] = static_cast<char>('a' + i % 26);
    // The explicit length is needed: the literal starts with a zero byte, and without the 4 the
    // string would be empty.
    const std::string binary("\x00\xff\xfe\x01", 4);
    const uint64_t since = SandboxProcess::last_seq();
    for (const auto& content : {large, binary}) {
        ASSERT_EQ(SandboxProcess::call("POST", "/api/v1/fs-content/blob",
                                       {"Authorization: Bearer token-alice"}, content)
                      .status,
                  200);
    }
    auto journal = SandboxProcess::journal(since);
    ASSERT_EQ(journal.size(), 2u);
    // The expected digest comes from the system's sha224sum run on the same bytes, independent of
    // the sandbox's own hashing.
    test::write_file(scratch / "large", large);
    std::string out;
    test::run_command({"/usr/bin/sha224sum", (scratch / "large").string()}, {}, &out);
    // sha224sum prints the digest before the file name, and 224 bits make 56 hex digits.
    EXPECT_EQ(journal[0]["body_sha224"], out.substr(0, 56));
    EXPECT_EQ(journal[0]["body_length"], large.size());
    EXPECT_FALSE(journal[0].contains("body"));
    // The bytes 00 ff fe encode to "AP/+" and the remaining 01 to "AQ==".
    EXPECT_EQ(journal[1]["body_base64"], "AP/+AQ==");
}

TEST_F(Journal, EveryCallIsJournaledButAdminCallsAreNot) {
    // Clearing first lets journal() be read from sequence 0 and still hold just the calls below.
    SandboxProcess::admin_json("DELETE", "/journal");
    SandboxProcess::call("GET", "/v5/settings");                         // 401
    SandboxProcess::call("GET", "/downloads/test/br-client-check.txt");  // 200
    // This admin call, like the journal read after it, must leave no line, or the size would not
    // be 2.
    SandboxProcess::admin_json("GET", "/faults");
    auto journal = SandboxProcess::journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["status"], 401);
    EXPECT_EQ(journal[1]["path"], "/downloads/test/br-client-check.txt");
    EXPECT_LT(journal[0]["seq"].get<int>(), journal[1]["seq"].get<int>());
}

class Faults : public ::testing::Test {
  protected:
    void SetUp() override { SandboxProcess::seed("/data.bin", std::string(64 * 1024, 'd')); }
    // Returns the rule as the sandbox stored it, including the id needed to delete it.
    static json add(const json& rule) {
        return SandboxProcess::admin_json("POST", "/faults", rule);
    }
    static HttpReply download(long timeout_ms = 10000) {
        HttpRequest req;
        req.url = SandboxProcess::url("/api/v1/fs-content/data.bin");
        req.headers = {"Authorization: Bearer token-alice"};
        req.ca_file = test::devkit("ca.pem").string();
        req.timeout_ms = timeout_ms;
        return test::http(req);
    }
    SandboxProcess sandbox;
};

TEST_F(Faults, FixedStatusForTheNextNCalls) {
    // With a count of 2 the rule is used up by the loop below: the third download succeeds and the
    // rule list is empty again.
    add({{"action", "status"},
         {"status", 503},
         {"path", "/api/v1/fs-content/data.bin"},
         {"count", 2},
         {"body", "busy"},
         {"headers", {{"Retry-After", "7"}}}});
    const uint64_t since = SandboxProcess::last_seq();
    for (int i = 0; i < 2; ++i) {
        HttpReply r = download();
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body, "busy");
        EXPECT_EQ(r.header("Retry-After").value_or(""), "7");
    }
    EXPECT_EQ(download().status, 200);
    EXPECT_EQ(SandboxProcess::admin_json("GET", "/faults").size(), 0u);
    auto journal = SandboxProcess::journal(since);
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["fault"], "status");
    // A request that met no fault has no "fault" key at all, not an empty one.
    EXPECT_FALSE(journal[2].contains("fault"));
}

TEST_F(Faults, RulesMatchMethodHostAndPrefixAndCanBeRemoved) {
    // No action is named, and the rule still answers with its status. No count is given either, so
    // it stays until it is deleted.
    json rule = add({{"status", 500},
                     {"host", "beta.localhost"},
                     {"method", "GET"},
                     {"path_prefix", "/downloads/"}});
    const char* ping = "/downloads/test/br-client-check.txt";
    EXPECT_EQ(SandboxProcess::call("GET", ping, {}, "", "beta.localhost").status, 500);
    // This call differs from the rule in the host alone and the next one in the method alone, so
    // each condition is shown to matter.
    EXPECT_EQ(SandboxProcess::call("GET", ping, {}, "", "acme.localhost").status, 200);
    EXPECT_EQ(SandboxProcess::call("HEAD", ping, {}, "", "beta.localhost").status, 200);
    // The admin API itself is never faulted.
    add({{"status", 500}, {"path_prefix", "/"}});
    EXPECT_EQ(SandboxProcess::admin("GET", "/faults").status, 200);
    // Deleting by id removes the first rule and leaves the catch-all, hence the one rule counted
    // next.
    SandboxProcess::admin_json("DELETE", "/faults/" + std::to_string(rule["id"].get<int>()));
    EXPECT_EQ(SandboxProcess::admin_json("GET", "/faults").size(), 1u);
    SandboxProcess::admin_json("DELETE", "/faults");
    // Either rule would have turned this into a 500, so the 200 shows that both are gone.
    EXPECT_EQ(SandboxProcess::call("GET", ping, {}, "", "beta.localhost").status, 200);
    // admin() is used here because admin_json() reports a failure for any status but 200.
    EXPECT_EQ(SandboxProcess::admin("DELETE", "/faults/999").status, 404);
    EXPECT_EQ(SandboxProcess::admin("POST", "/faults", R"({"action": "explode"})").status, 400);
}

struct TransportFault {
    const char* name;
    const char* rule;
    int curl_code;  // what the client sees
};

// The rules are kept as JSON text because a constexpr table cannot hold json objects. The test
// adds the path and the count to each.
constexpr std::array kTransportFaults = {
    TransportFault{"delay", R"({"action": "delay", "delay_ms": 200})", 0},
    TransportFault{"stall", R"({"action": "stall", "after_bytes": 1000, "stall_ms": 30000})",
                   28},  // timeout
    TransportFault{"truncate", R"({"action": "truncate", "after_bytes": 1000})",
                   18},                                                             // partial file
    TransportFault{"drop", R"({"action": "drop"})", 52},                            // empty reply
    TransportFault{"drop with reset", R"({"action": "drop", "reset": true})", 56},  // recv failure
};

TEST_F(Faults, TransportFaultsReachTheClientOnceEach) {
    for (const auto& c : kTransportFaults) {
        SCOPED_TRACE(c.name);
        json rule = json::parse(c.rule);
        rule["count"] = 1;
        rule["path"] = "/api/v1/fs-content/data.bin";
        add(rule);
        const uint64_t since = SandboxProcess::last_seq();
        // The 1.5 s limit lies between the 200 ms delay, which must still succeed, and the 30 s
        // stall, which must time out.
        HttpReply faulty = download(1500);
        EXPECT_EQ(faulty.curl_code, c.curl_code) << faulty.error;
        // A delayed download arrives whole, 65536 bytes. Stall and truncate deliver exactly their
        // after_bytes, and for the two drops no size is checked.
        if (c.curl_code == 0) {
            EXPECT_EQ(faulty.body.size(), 64u * 1024);
        } else if (c.curl_code == 28 || c.curl_code == 18) {
            EXPECT_EQ(faulty.body.size(), 1000u);
        }
        auto journal = SandboxProcess::journal(since);
        ASSERT_EQ(journal.size(), 1u);
        // Compared with the rule's action, not the case's name: "drop with reset" is journaled as
        // "drop".
        EXPECT_EQ(journal[0]["fault"], rule["action"]);
        // The count of 1 is spent, so the same download now succeeds and the next case starts
        // without a leftover rule.
        HttpReply next = download();
        EXPECT_EQ(next.curl_code, 0);
        EXPECT_EQ(next.status, 200);
    }
}

}  // namespace
}  // namespace tandril::sandbox_test
