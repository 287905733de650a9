// The trust endpoints: the signed domain statement checked with the openssl
// command line against the development public key, and the certificate
// renewal endpoint with ETag / If-None-Match and its 410 switch.

#include "sandbox_harness.h"

namespace tandril::sandbox_test {
namespace {

// The tests below expect a statement for revision 1; revision 2 and a missing revision are
// expected to give 404.
const char* kStatement = "/rest/public/1.0/workgroup/signature?revision=1";

// Both parts are cut out of the reply as text. The signature covers exact bytes, so parsing the
// subject and writing it out again could break a good signature.
struct Statement {
    std::string subject;    // raw bytes as sent
    std::string signature;  // Base64
};

// Cuts the body at fixed text instead of parsing it. For {"subject":{"a":1},"signature":"QUJD"}
// the opening is 11 characters long and the split is found at 18, so the subject is the 7
// characters {"a":1} and the signature is QUJD. A body of another shape fails the test and gives
// two empty strings.
Statement fetch_statement(const std::string& host) {
    HttpReply reply =
        SandboxProcess::call("GET", kStatement, {"Accept: application/json"}, "", host);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string open = "{\"subject\":", mid = ",\"signature\":\"";
    // The opening must stand at position 0. The separator is searched from the end, so the same
    // text inside the subject would not cut it short.
    size_t start = reply.body.find(open), split = reply.body.rfind(mid);
    if (start != 0 || split == std::string::npos) {
        ADD_FAILURE() << "unexpected body " << reply.body;
        return {};
    }
    std::string sig = reply.body.substr(split + mid.size());
    return {reply.body.substr(open.size(), split - open.size()), sig.substr(0, sig.find('"'))};
}

// Runs openssl dgst -verify over `message`; true when the signature holds.
bool openssl_verifies(const test::TempDir& dir, const std::string& message,
                      const std::string& b64) {
    test::write_file(dir / "msg", message);
    test::write_file(dir / "sig.b64", b64);
    std::string out, err;
    // The -A option reads the Base64 as one line whatever its length. The decoded bytes go to a
    // file because dgst takes a binary signature file.
    int rc = test::run_command({"/usr/bin/openssl", "base64", "-d", "-A", "-in",
                                (dir / "sig.b64").string(), "-out", (dir / "sig.der").string()},
                               {}, &out, &err);
    EXPECT_EQ(rc, 0) << err;
    // No expectation on this exit code: a mismatch is a normal answer here, since callers also
    // check that changed statements fail.
    rc = test::run_command(
        {"/usr/bin/openssl", "dgst", "-sha384", "-verify", test::devkit("signing-pub.pem").string(),
         "-signature", (dir / "sig.der").string(), (dir / "msg").string()},
        {}, &out, &err);
    return rc == 0 && out.find("Verified OK") != std::string::npos;
}

// googletest builds the fixture anew for each test, so a clock, signature or certificate changed
// through the admin calls belongs to that test's own sandbox process.
class Trust : public ::testing::Test {
  protected:
    SandboxProcess sandbox{{"--access-host", "beta.localhost=gamma.localhost"}};
    test::TempDir scratch;
};

TEST_F(Trust, StatementVerifiesAndFailsWhenOneSubjectByteChanges) {
    for (const char* host : {"acme.localhost", "beta.localhost"}) {
        SCOPED_TRACE(host);
        Statement st = fetch_statement(host);
        json subject = json::parse(st.subject);
        // The ordered parse keeps the keys as they were sent; the default json type sorts them and
        // could not show which one came first.
        auto ordered = nlohmann::ordered_json::parse(st.subject);
        EXPECT_EQ(ordered.begin().key(), "expiration");
        EXPECT_EQ(subject["url"], host);
        EXPECT_GT(subject["expiration"].get<int64_t>(), std::time(nullptr) + 3600);
        EXPECT_TRUE(openssl_verifies(scratch, st.subject, st.signature));
        std::string changed = st.subject;
        size_t at = changed.find(host);
        // Swaps one letter for another, so the length and the JSON form stay the same and only the
        // signature can tell: acme becomes bcme, beta becomes aeta.
        changed[at] = changed[at] == 'a' ? 'b' : 'a';
        EXPECT_FALSE(openssl_verifies(scratch, changed, st.signature));
    }
    EXPECT_EQ(json::parse(fetch_statement("beta.localhost").subject)["accessUrl"],
              "gamma.localhost");
    EXPECT_EQ(json::parse(fetch_statement("acme.localhost").subject)["accessUrl"], "");
}

TEST_F(Trust, UnknownHostOrRevisionHasNoStatement) {
    EXPECT_EQ(SandboxProcess::call("GET", kStatement, {}, "", "evil.localhost").status, 404);
    EXPECT_EQ(SandboxProcess::call("GET", "/rest/public/1.0/workgroup/signature?revision=2").status,
              404);
    EXPECT_EQ(SandboxProcess::call("GET", "/rest/public/1.0/workgroup/signature").status, 404);
}

TEST_F(Trust, AdminSubjectIsSignedInItsCompactFormAndTamperBreaksIt) {
    // The ordered type keeps url, expiration, accessUrl, note in this order through dump(); sorted
    // keys would put accessUrl first and the comparison below would fail.
    nlohmann::ordered_json subject;
    subject["url"] = "evil.localhost";
    subject["expiration"] = 4102444800;
    subject["accessUrl"] = "";
    subject["note"] = "caf\u00e9 a/b";
    nlohmann::ordered_json request;
    request["host"] = "evil.localhost";
    request["subject"] = subject;
    ASSERT_EQ(SandboxProcess::admin("POST", "/signature", request.dump()).status, 200);
    Statement st = fetch_statement("evil.localhost");
    EXPECT_EQ(
        st.subject,
        R"({"url":"evil.localhost","expiration":4102444800,"accessUrl":"","note":"caf\u00e9 a/b"})");
    EXPECT_TRUE(openssl_verifies(scratch, st.subject, st.signature));

    SandboxProcess::admin_json("POST", "/signature",
                               {{"host", "acme.localhost"}, {"tamper", true}});
    st = fetch_statement("acme.localhost");
    EXPECT_FALSE(openssl_verifies(scratch, st.subject, st.signature));
    // Takes back the tampering, so the same host must verify again without a restart.
    SandboxProcess::admin_json("DELETE", "/signature");
    st = fetch_statement("acme.localhost");
    EXPECT_TRUE(openssl_verifies(scratch, st.subject, st.signature));
}

TEST_F(Trust, ExpirationFollowsTheSandboxClock) {
    int64_t before = json::parse(fetch_statement("acme.localhost").subject)["expiration"];
    SandboxProcess::admin_json("POST", "/clock", {{"advance", 86400}});
    int64_t after = json::parse(fetch_statement("acme.localhost").subject)["expiration"];
    // At least a day, not exactly one, since real seconds may also pass between the two fetches.
    EXPECT_GE(after - before, 86400);
}

std::string md5_of(const test::TempDir& dir, const std::string& bytes) {
    test::write_file(dir / "cert", bytes);
    std::string out;
    test::run_command({"/usr/bin/md5sum", (dir / "cert").string()}, {}, &out);
    // md5sum prints 32 hex digits and then the file name; the cut keeps the digits.
    return out.substr(0, 32);
}

TEST_F(Trust, CertificateEndpointAnswersByETag) {
    const std::string path = "/tandril/2.X/cert";
    HttpReply first = SandboxProcess::call(
        "GET", path,
        {"If-None-Match: \"\"", "Cache-Control: max-age=0", "Connection: Close", "Accept: */*"});
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, test::read_file(test::devkit("agent-chain.pem")));
    const std::string etag = first.header("ETag").value_or("");
    // The tag is the MD5 of the body inside double quotes, 34 characters in all, and is sent back
    // below with its quotes.
    EXPECT_EQ(etag, "\"" + md5_of(scratch, first.body) + "\"");
    EXPECT_TRUE(first.header("Last-Modified").has_value());

    HttpReply same = SandboxProcess::call("GET", path, {"If-None-Match: " + etag});
    EXPECT_EQ(same.status, 304);
    EXPECT_TRUE(same.body.empty());
    EXPECT_EQ(SandboxProcess::call("GET", path, {"If-None-Match: \"0123\""}).status, 200);

    test::write_file(scratch / "new-chain.pem",
                     "-----BEGIN CERTIFICATE-----\nnew\n-----END CERTIFICATE-----\n");
    SandboxProcess::admin_json("POST", "/cert", {{"file", (scratch / "new-chain.pem").string()}});
    // The old tag no longer fits the replaced file, so the answer is a full 200 with a new tag,
    // not 304.
    HttpReply renewed = SandboxProcess::call("GET", path, {"If-None-Match: " + etag});
    EXPECT_EQ(renewed.status, 200);
    EXPECT_NE(renewed.header("ETag").value_or(""), etag);

    SandboxProcess::admin_json("POST", "/cert", {{"gone", true}});
    EXPECT_EQ(SandboxProcess::call("GET", path, {"If-None-Match: " + etag}).status, 410);
}

// Outside the fixture because the switch is a start option, and the fixture starts its sandbox
// with other ones.
TEST(TrustOptions, CertGoneFromTheStart) {
    SandboxProcess sandbox({"--cert-gone"});
    EXPECT_EQ(SandboxProcess::call("GET", "/tandril/2.X/cert").status, 410);
}

}  // namespace
}  // namespace tandril::sandbox_test
