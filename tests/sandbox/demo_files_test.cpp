// The demo's files: the sample documents a --samples sandbox puts on an
// empty store (valid packages, never written over anything already there),
// and the demo page's upload endpoint (a plain name in /Uploads/, a size
// limit, no replacing an existing file).

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sandbox_harness.h"

namespace tandril::sandbox_test {
namespace {

// Each test starts its own sandbox process and drives it over HTTPS. The tests then check what the
// store holds through listed_files() and download(), so a wrong status code and a wrong effect on
// the files both show. Comparing the whole listing with an expected map also catches files that
// should not exist. The helpers name no instance, so a sandbox object has to be alive in the
// calling test.
const std::vector<std::string> kSamplePaths = {"/Samples/Letter.odt", "/Samples/Report.docx",
                                               "/Samples/Welcome.txt"};

// The store's paths with their newest versions, sorted by path.
std::map<std::string, uint64_t> listed_files() {
    // Keying by path makes comparisons independent of the order in which the server lists files.
    // Were a path listed twice, the later entry would win.
    std::map<std::string, uint64_t> out;
    for (const auto& f : SandboxProcess::admin_json("GET", "/files"))
        out[f["path"].get<std::string>()] = f["version"].get<uint64_t>();
    return out;
}

// The path goes into the URL as given, so callers percent-encode it and start it with a slash. A
// wrong status is recorded without stopping the test, and the error body is returned as if it were
// the content.
std::string download(const std::string& encoded_path) {
    HttpReply reply =
        SandboxProcess::authed("GET", "/api/v1/fs-content" + encoded_path, "token-alice");
    EXPECT_EQ(reply.status, 200) << encoded_path << ": " << reply.body;
    return reply.body;
}

// The name is not encoded here, which lets tests send sequences such as "%00" or "%2F" exactly.
// The reply is returned unchecked because many callers expect a refusal.
HttpReply upload(const std::string& encoded_name, const std::string& body) {
    return SandboxProcess::call("POST", "/demo/upload?name=" + encoded_name,
                                {"Content-Type: application/octet-stream"}, body);
}

TEST(DemoSamples, AnEmptyStoreGetsADocumentOfEachKindThatItsReaderAccepts) {
    SandboxProcess sandbox({"--samples"});
    std::map<std::string, uint64_t> expected;
    for (const auto& path : kSamplePaths) expected[path] = 1;
    ASSERT_EQ(listed_files(), expected);
    EXPECT_NE(sandbox.child().out().find("added 3 sample files under /Samples/"), std::string::npos)
        << sandbox.child().out();

    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(download("/Samples/Welcome.txt").rfind("Welcome to the Tandril sandbox\n", 0), 0u);
    const std::string checker =
        std::string(test::paths::kSourceDir) + "/tests/sandbox/office_package.py";
    for (const auto& [kind, path] :
         {std::pair{"odt", "/Samples/Letter.odt"}, std::pair{"docx", "/Samples/Report.docx"}}) {
        const test::fs::path file = sandbox.dir() / kind;
        test::write_file(file, download(path));
        std::string out, err;
        EXPECT_EQ(
            test::run_command({"/usr/bin/python3", checker, kind, file.string()}, {}, &out, &err),
            0)
            << path << ": " << out << err;
    }
}

TEST(DemoSamples, WithoutTheOptionTheStoreStaysEmpty) {
    SandboxProcess sandbox;
    EXPECT_TRUE(listed_files().empty());
}

TEST(DemoSamples, AStoreWithAnyFileIsLeftAsItIs) {
    test::TempDir data;
    {
        SCOPED_TRACE("a user's own file: no samples beside it");
        {
            // The inner block ends the first process before the second one starts on the same data
            // directory.
            SandboxProcess first({}, data.path());
            SandboxProcess::seed("/Mine.txt", "my words");
        }
        SandboxProcess second({"--samples"}, data.path());
        EXPECT_EQ(listed_files(), (std::map<std::string, uint64_t>{{"/Mine.txt", 1}}));
        EXPECT_EQ(download("/Mine.txt"), "my words");
        EXPECT_EQ(second.child().out().find("sample"), std::string::npos);
    }
    test::TempDir data2;
    {
        SCOPED_TRACE("the samples of an earlier start, one of them edited");
        {
            SandboxProcess first({"--samples"}, data2.path());
            ASSERT_EQ(SandboxProcess::authed("POST", "/api/v1/fs-content/Samples/Welcome.txt",
                                             "token-alice", "edited")
                          .status,
                      200);
        }
        SandboxProcess second({"--samples"}, data2.path());
        // Indexing this copy with a missing path would insert version 0, so the size is checked
        // before the lookups.
        auto files = listed_files();
        EXPECT_EQ(files.size(), 3u);
        // The upload above made version 2. Samples written again at the second start would show as
        // a higher version or as lost text.
        EXPECT_EQ(files["/Samples/Welcome.txt"], 2u);
        EXPECT_EQ(files["/Samples/Letter.odt"], 1u);
        EXPECT_EQ(download("/Samples/Welcome.txt"), "edited");
    }
}

TEST(DemoUpload, AFileGoesToUploadsAndIsNeverReplaced) {
    SandboxProcess sandbox;
    // The name decodes to "Büro notes+1.txt". The plus is sent as %2B because a bare one in a
    // query may be read as a space.
    HttpReply added = upload("B%C3%BCro%20notes%2B1.txt", "first");
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(parse(added)["path"], "/Uploads/Büro notes+1.txt");
    EXPECT_EQ(parse(added)["version"], 1);
    EXPECT_EQ(download("/Uploads/B%C3%BCro%20notes%2B1.txt"), "first");

    HttpReply again = upload("B%C3%BCro%20notes%2B1.txt", "second");
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_EQ(download("/Uploads/B%C3%BCro%20notes%2B1.txt"), "first");
    EXPECT_EQ(listed_files(), (std::map<std::string, uint64_t>{{"/Uploads/Büro notes+1.txt", 1}}));

    // The longest name allowed, and an empty file.
    HttpReply longest = upload(std::string(255, 'n'), "");
    EXPECT_EQ(longest.status, 200) << longest.body;
}

// Two uploads of one name at once: the one that finishes second must not
// become a second version of the first one's file. The slow one streams
// from a pipe, so the test decides when its body ends.
TEST(DemoUpload, OfTwoUploadsOfOneNameAtOnceTheSecondToFinishIsRefused) {
    SandboxProcess sandbox;
    test::TempDir scratch;
    const test::fs::path fifo = scratch / "body";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The shell receives the certificate, URL and pipe as $0, $1 and $2. Its redirection blocks
    // until the pipe has a writer, and exec makes the exit status curl's own. Reading from
    // standard input, curl knows no length in advance and sends the body as it arrives.
    test::ChildProcess slow(
        {"/bin/sh", "-c",
         "exec /usr/bin/curl -sS --cacert \"$0\" -X POST -T - -w '\\n%{http_code}' "
         "\"$1\" <\"$2\"",
         test::devkit("ca.pem").string(), SandboxProcess::url("/demo/upload?name=same.txt"),
         fifo.string()},
        {}, scratch.path());
    {
        // Opening the pipe for writing waits for a reader, so the child has to be started first.
        std::ofstream body(fifo, std::ios::binary);
        // Without the flush these bytes would stay in the stream's buffer and no temporary file
        // would appear.
        body << "slow start " << std::flush;
        // Its name was free when it began: its body is on the way to a file.
        const test::fs::path tmp = sandbox.dir() / "data" / "tmp";
        ASSERT_TRUE(test::wait_for([&] { return !test::fs::is_empty(tmp); }));
        HttpReply fast = upload("same.txt", "fast");
        EXPECT_EQ(fast.status, 200) << fast.body;
        // Leaving the block closes the pipe, which ends curl's body. That has to happen before
        // slow.wait(), or both sides would wait forever.
        body << "and end";
    }
    // Without its fail option curl exits with 0 even on a 409, so the HTTP status is read from the
    // last output line.
    ASSERT_EQ(slow.wait(), 0) << slow.err();
    const std::string out = slow.out();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "409") << out;
    EXPECT_EQ(download("/Uploads/same.txt"), "fast");
    EXPECT_EQ(listed_files(), (std::map<std::string, uint64_t>{{"/Uploads/same.txt", 1}}));
    EXPECT_TRUE(test::fs::is_empty(sandbox.dir() / "data" / "tmp"));
}

struct BadName {
    const char* label;
    std::string encoded;
};

TEST(DemoUpload, NamesThatLeaveTheFolderOrAreNoFileNameAreRefused) {
    SandboxProcess sandbox;
    // Separators are percent-encoded so that they arrive inside the name parameter:
    // "..%2Fescape.txt" becomes "../escape.txt" only after decoding. The 256-byte name is one byte
    // past the longest accepted one.
    const std::array cases = {
        BadName{"no name", ""},
        BadName{"parent", ".."},
        BadName{"current", "."},
        BadName{"parent then file", "..%2Fescape.txt"},
        BadName{"two levels up", "..%2F..%2Fescape.txt"},
        BadName{"absolute", "%2Fetc%2Fpasswd"},
        BadName{"sub folder", "a%2Fb.txt"},
        BadName{"backslash", "..%5Cescape.txt"},
        BadName{"newline", "a%0Ab.txt"},
        BadName{"NUL", "a%00b.txt"},
        BadName{"not UTF-8", "%FF.txt"},
        BadName{"256 bytes", std::string(256, 'n')},
    };
    for (const auto& c : cases) {
        HttpReply reply = upload(c.encoded, "content");
        EXPECT_EQ(reply.status, 400) << c.label << ": " << reply.body;
    }
    // Here the parameter is absent altogether, unlike the empty value in the first case.
    HttpReply no_name = SandboxProcess::call("POST", "/demo/upload", {}, "content");
    EXPECT_EQ(no_name.status, 400) << no_name.body;
    EXPECT_TRUE(listed_files().empty());
}

TEST(DemoUpload, BodiesOverTheLimitAreRefusedAndLeaveNothing) {
    SandboxProcess sandbox({"--upload-limit", "1000"});
    // The limit is inclusive: 1000 bytes pass and 1001 are refused.
    EXPECT_EQ(upload("full.bin", std::string(1000, 'x')).status, 200);
    EXPECT_EQ(upload("over.bin", std::string(1001, 'x')).status, 413);

    // A chunked body has no length up front: it is cut off at the limit.
    test::TempDir scratch;
    test::write_file(scratch / "big.bin", std::string(5000, 'y'));
    std::string out, err;
    // The header makes curl send the 5000 bytes without a Content-Length, so the server can find
    // the excess only while reading.
    ASSERT_EQ(
        test::run_command(
            {"/usr/bin/curl", "-sS", "--cacert", test::devkit("ca.pem").string(), "-H",
             "Transfer-Encoding: chunked", "--data-binary", "@" + (scratch / "big.bin").string(),
             "-w", "\n%{http_code}", SandboxProcess::url("/demo/upload?name=chunked.bin")},
            {}, &out, &err),
        0)
        << err;
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "413") << out;

    EXPECT_EQ(listed_files(), (std::map<std::string, uint64_t>{{"/Uploads/full.bin", 1}}));
    // The partial file of the cut-off body is gone too.
    EXPECT_TRUE(test::fs::is_empty(sandbox.dir() / "data" / "tmp"));
}

}  // namespace
}  // namespace tandril::sandbox_test
