// The file-server endpoints as the agent calls them: content download and
// upload with versions, metadata, device tracking, the online check, the
// settings, and the OAuth check on every call.

#include "sandbox_harness.h"

namespace tandril::sandbox_test {
namespace {

// Runs the file server's HTTP endpoints end to end and checks status codes, reply bodies and what
// the admin calls and the request journal report afterwards. The fixture never hands its sandbox
// to a test: the instance is there to be alive while the static SandboxProcess functions make
// their calls. GoogleTest builds a new fixture object per test, so versions, device counts and
// settings are asserted as absolute values. A typical test seeds a file, calls an endpoint with a
// token, then compares the reply with the stored state.
class CfsEndpoints : public ::testing::Test {
  protected:
    SandboxProcess sandbox;
};

// The seeded content is version 1, the upload through "api" makes version 2 and the one through
// "public-api" version 3. Both prefixes must therefore reach the same stored file, which the
// single entry in the file list confirms.
TEST_F(CfsEndpoints, UploadsBecomeVersionsAndDownloadGivesTheNewest) {
    SandboxProcess::seed("/Shared/Docs/Plan%20A.docx", "first");
    for (const char* api : {"api", "public-api"}) {
        std::string path = std::string("/") + api + "/v1/fs-content/Shared/Docs/Plan%20A.docx";
        HttpReply up = SandboxProcess::call(
            "POST", path,
            {"Authorization: OAUTH oauth_token=token-alice,oauth_version=2.0",
             "Content-Type: "
             "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
             "Accept: application/json"},
            std::string("second via ") + api);
        ASSERT_EQ(up.status, 200) << up.body;
        HttpReply down = SandboxProcess::authed("GET", path, "token-alice");
        EXPECT_EQ(down.status, 200);
        EXPECT_EQ(down.body, std::string("second via ") + api);
    }
    json files = SandboxProcess::admin_json("GET", "/files");
    ASSERT_EQ(files.size(), 1u);
    // The store keeps the decoded path, so the %20 of the URL shows up here as a space.
    EXPECT_EQ(files[0]["path"], "/Shared/Docs/Plan A.docx");
    EXPECT_EQ(files[0]["version"], 3);
    HttpReply first = SandboxProcess::authed(
        "GET", "/api/v1/fs-content/Shared/Docs/Plan%20A.docx?version=1", "token-alice");
    EXPECT_EQ(first.body, "first");
}

TEST_F(CfsEndpoints, EmptyAndBinaryBodiesRoundTrip) {
    std::string binary;
    // 7 shares no factor with 256, so the sequence runs through all 256 byte values, starting with
    // NUL at i = 0. Code that treats the body as a C string would cut it short.
    for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>(i * 7 % 256));
    // Both contents go to the same path, so the second pass also shows that a binary upload
    // replaces an empty one as the newest version.
    for (const std::string& content : {std::string(), binary}) {
        HttpRequest req;
        req.method = "POST";
        // %2B and %23 stand for + and #. A bare # would begin the URL fragment and never reach the
        // server as part of the path.
        req.url = SandboxProcess::url("/api/v1/fs-content/bin/x%2By%23z.bin");
        req.headers = {"Authorization: Bearer token-bob", "Content-Type: application/octet-stream"};
        req.body = content;
        req.ca_file = test::devkit("ca.pem").string();
        HttpReply stored = test::http(req);
        ASSERT_EQ(stored.status, 200) << stored.body;
        EXPECT_EQ(parse(stored)["size"], content.size());
        HttpReply down =
            SandboxProcess::authed("GET", "/api/v1/fs-content/bin/x%2By%23z.bin", "token-bob");
        EXPECT_EQ(down.body, content);
    }
}

// Uploads with the curl command line: chunked framing, and a large body
// behind "Expect: 100-continue" that an early 401 never asks for.
TEST_F(CfsEndpoints, StreamedUploadsFromTheCurlCommandLine) {
    test::TempDir scratch;
    std::string content(3 * 1024 * 1024 + 5, '\0');
    // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two
    // buffer sizes. A dropped or swapped block then changes the digest.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    test::write_file(scratch / "big.bin", content);
    std::string sha;
    test::run_command({"/usr/bin/sha224sum", (scratch / "big.bin").string()}, {}, &sha);
    // sha224sum prints the digest followed by the file name; 224 bits are 56 hex digits.
    sha = sha.substr(0, 56);
    // Returns the reply body, a newline and the status code, because -w appends the last two.
    // Callers split at the last newline, which works even if the body contains newlines itself. -X
    // POST is needed since -T alone would send PUT. Without --fail curl exits with 0 on a 401 too,
    // so the exit code check only catches transport errors.
    auto curl = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {"/usr/bin/curl",
                                         "-sS",
                                         "--cacert",
                                         test::devkit("ca.pem").string(),
                                         "-X",
                                         "POST",
                                         "-T",
                                         (scratch / "big.bin").string(),
                                         "-w",
                                         "\n%{http_code}"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(SandboxProcess::url("/api/v1/fs-content/up/big.bin"));
        std::string out, err;
        EXPECT_EQ(test::run_command(argv, {}, &out, &err), 0) << err;
        return out;
    };
    // Taken before the first upload, so that the journal read below holds just the three curl
    // requests, in the order they were made.
    const uint64_t since = SandboxProcess::last_seq();
    std::string refused = curl({});
    EXPECT_EQ(refused.substr(refused.rfind('\n') + 1), "401");
    std::string chunked =
        curl({"-H", "Authorization: Bearer token-alice", "-H", "Transfer-Encoding: chunked"});
    ASSERT_EQ(chunked.substr(chunked.rfind('\n') + 1), "200") << chunked;
    EXPECT_EQ(json::parse(chunked.substr(0, chunked.rfind('\n')))["sha224"], sha);
    std::string sized = curl({"-H", "Authorization: Bearer token-alice"});
    ASSERT_EQ(sized.substr(sized.rfind('\n') + 1), "200") << sized;
    // Version 2 shows two things: the refused upload stored nothing, and sending identical content
    // again still creates a new version.
    EXPECT_EQ(json::parse(sized.substr(0, sized.rfind('\n')))["version"], 2);

    auto journal = SandboxProcess::journal(since);
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["status"], 401);
    // The 401 went out before the body had been read to its end.
    EXPECT_EQ(journal[0]["body_complete"], false);
    EXPECT_EQ(journal[1]["chunked"], true);
    EXPECT_EQ(journal[1]["body_sha224"], sha);
    // The sized upload announces its full length of 3 * 1048576 + 5 = 3145733 bytes.
    EXPECT_EQ(journal[2]["declared_length"], content.size());
    EXPECT_EQ(SandboxProcess::authed("GET", "/api/v1/fs-content/up/big.bin", "token-alice").body,
              content);
}

// One request that must succeed with a valid token and fail without one. The body has to be
// complete enough for a 200, otherwise a 400 would hide the result of the token check.
struct AuthCase {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
};

constexpr std::array kAuthCases = {
    AuthCase{"download", "GET", "/api/v1/fs-content/a.txt", ""},
    AuthCase{"upload", "POST", "/api/v1/fs-content/a.txt", "x"},
    AuthCase{"lock", "POST", "/api/v1/fs/a.txt",
             R"({"action": "lock", "lock_timeout": 660, "lock_token": ""})"},
    AuthCase{"metadata", "POST", "/rest/public/1.0/fsi", R"({"_method": "GET", "path": "/a.txt"})"},
    AuthCase{
        "tracking", "POST", "/rest/public/1.0/device/dev-1",
        R"({"deviceType": "ZPT", "clientType": "ZPT", "clientVersion": "2.4.8.66", "clientOs": "Linux 6", "description": "host"})"},
    AuthCase{"settings", "GET", "/v5/settings", ""},
};

TEST_F(CfsEndpoints, EveryCallNeedsAValidTokenAndRevocationTakesEffectAtOnce) {
    SandboxProcess::seed("/a.txt", "content");
    // A token issued for this test alone can be revoked without touching the ones other calls use.
    json issued = SandboxProcess::admin_json("POST", "/tokens", {{"user", "carol"}});
    const std::string token = issued["access_token"];
    for (const auto& c : kAuthCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> json_type = {"Content-Type: application/json"};
        // Three attempts per endpoint: no Authorization header, an unknown token, then the issued
        // one. The last proves that the request itself is sound, so the two 401 replies come from
        // the token check.
        EXPECT_EQ(SandboxProcess::call(c.method, c.path, json_type, c.body).status, 401);
        auto bad = json_type;
        bad.push_back("Authorization: OAUTH oauth_token=nope,oauth_version=2.0");
        EXPECT_EQ(SandboxProcess::call(c.method, c.path, bad, c.body).status, 401);
        EXPECT_EQ(SandboxProcess::authed(c.method, c.path, token, c.body).status, 200);
    }
    SandboxProcess::admin_json("DELETE", "/tokens/" + token);
    // The same requests with the same token string succeeded a moment ago; the revocation is the
    // only change in between.
    for (const auto& c : kAuthCases) {
        SCOPED_TRACE(c.name);
        HttpReply reply = SandboxProcess::authed(c.method, c.path, token, c.body);
        EXPECT_EQ(reply.status, 401);
        EXPECT_TRUE(reply.header("WWW-Authenticate").has_value());
    }
}

TEST_F(CfsEndpoints, MissingFilesAndBadRequestsAreRefused) {
    const std::string alice = "token-alice";
    EXPECT_EQ(SandboxProcess::authed("GET", "/api/v1/fs-content/none.txt", alice).status, 404);
    // %zz is not a valid percent escape, so the request is malformed (400) rather than aimed at a
    // missing file (404).
    EXPECT_EQ(SandboxProcess::authed("GET", "/api/v1/fs-content/bad%zz", alice).status, 400);
    EXPECT_EQ(SandboxProcess::authed("POST", "/rest/public/1.0/fsi", alice,
                                     R"({"_method": "GET", "path": "/none.txt"})")
                  .status,
              404);
    // Without a path the request is incomplete and gets 400, whereas the well-formed request for a
    // missing file above gets 404.
    EXPECT_EQ(SandboxProcess::authed("POST", "/rest/public/1.0/fsi", alice, R"({"_method": "GET"})")
                  .status,
              400);
    EXPECT_EQ(SandboxProcess::authed("POST", "/rest/public/1.0/device/d1", alice,
                                     R"({"deviceType": "ZPT"})")
                  .status,
              400);
    EXPECT_EQ(SandboxProcess::authed("POST", "/rest/public/1.0/fsi", alice, "not json").status,
              400);
    HttpReply wrong_method = SandboxProcess::authed("PUT", "/v5/settings", alice);
    EXPECT_EQ(wrong_method.status, 405);
    EXPECT_EQ(wrong_method.header("Allow").value_or(""), "GET");
    // Sent without a token, yet the answer is 404 and not 401: an unknown path is reported as such
    // even to an unauthenticated caller.
    EXPECT_EQ(SandboxProcess::call("GET", "/no/such/endpoint").status, 404);
}

TEST_F(CfsEndpoints, ReadOnlyFileRefusesUploadAsProhibited) {
    // The third argument makes the seeded file read-only, which shows in three places: the refused
    // upload, the metadata and the unchanged content.
    SandboxProcess::seed("/locked/ro.txt", "keep", true);
    HttpReply up =
        SandboxProcess::authed("POST", "/api/v1/fs-content/locked/ro.txt", "token-alice", "new");
    EXPECT_EQ(up.status, 403);
    EXPECT_EQ(up.header("X-Brolda-ErrorCode").value_or(""), "prohibited");
    json meta = parse(SandboxProcess::authed("POST", "/rest/public/1.0/fsi", "token-alice",
                                             R"({"_method": "GET", "path": "/locked/ro.txt"})"));
    EXPECT_EQ(meta["canUserLockFile"], false);
    EXPECT_EQ(SandboxProcess::authed("GET", "/api/v1/fs-content/locked/ro.txt", "token-alice").body,
              "keep");
}

TEST_F(CfsEndpoints, MetadataTakesTheUnencodedPathFromTheBody) {
    SandboxProcess::seed("/Caf%C3%A9/r%C3%A9sum%C3%A9.txt", "abc");
    HttpReply reply =
        SandboxProcess::authed("POST", "/rest/public/1.0/fsi", "token-alice",
                               R"({"_method": "GET", "path": "/Caf\u00e9/r\u00e9sum\u00e9.txt"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    json meta = parse(reply);
    EXPECT_EQ(meta["size"], 3);
    EXPECT_EQ(meta["canUserLockFile"], true);
    EXPECT_EQ(meta["locked"], false);
}

TEST_F(CfsEndpoints, DeviceTrackingIsRecordedPerDevice) {
    const std::string record =
        R"({"deviceType": "ZPT", "clientType": "ZPT", "clientVersion": "2.4.8.66", "clientOs": "Linux 6.1", "description": "desk"})";
    // The same record is sent twice to show that a repeat raises the count of the existing entry.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            SandboxProcess::authed("POST", "/rest/public/1.0/device/uuid-1", "token-bob", record)
                .status,
            200);
    }
    json devices = SandboxProcess::admin_json("GET", "/devices");
    EXPECT_EQ(devices["uuid-1"]["count"], 2);
    // The record names no user; the server derives it from the token.
    EXPECT_EQ(devices["uuid-1"]["user"], "bob");
    EXPECT_EQ(devices["uuid-1"]["record"]["clientVersion"], "2.4.8.66");
}

TEST_F(CfsEndpoints, OnlineCheckNeedsNoTokenAndSettingsFollowTheAdminSwitch) {
    // No Authorization header is sent here, unlike in the settings calls below.
    HttpReply ping = SandboxProcess::call("GET", "/downloads/test/br-client-check.txt",
                                          {"Connection: close", "Accept-Encoding: *"});
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, "Brolda Connect\n");
    json settings = parse(SandboxProcess::authed("GET", "/v5/settings", "token-alice"));
    EXPECT_EQ(settings["settings"]["sentrySampleRate"], 1.0);
    // The change must show in the next settings reply of the running server, without a restart.
    // 0.25 is exact in binary, so comparing with EXPECT_EQ is sound.
    SandboxProcess::admin_json("POST", "/settings", {{"sentrySampleRate", 0.25}});
    settings = parse(SandboxProcess::authed("GET", "/v5/settings", "token-alice"));
    EXPECT_EQ(settings["settings"]["sentrySampleRate"], 0.25);
}

// Uses plain TEST because the option has to be passed when the sandbox is constructed, and the
// fixture constructs its own without arguments.
TEST(CfsSettingsOption, SampleRateComesFromTheCommandLine) {
    SandboxProcess sandbox({"--sentry-sample-rate", "0.125"});
    json settings = parse(SandboxProcess::authed("GET", "/v5/settings", "token-alice"));
    EXPECT_EQ(settings["settings"]["sentrySampleRate"], 0.125);
}

}  // namespace
}  // namespace tandril::sandbox_test
