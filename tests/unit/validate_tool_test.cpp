// The "validate" request tool on requests built in the test: which requests
// it checks, the 400 with its log entries, and the checked body the endpoint
// then reads.
#include <gtest/gtest.h>

#include "api/body_rules.h"
#include "api/validate_tool.h"
#include "engine/log_tag.h"
#include "log_capture.h"

namespace tandril::api {
namespace {

constexpr const char* CLIENT = client_const::CTX_CLIENT;

// Rules, response and recorded origins for one test. The edit rule holds a pointer to this object,
// so a Rig must stay where it was built and not be copied or moved.
struct Rig {
    Rig() {
        // This domain check accepts every name and notes the origin it was given, which lets a
        // test see what the tool passed on.
        rules.emplace("/tandril/edit",
                      edit_body_rule([this](const std::optional<std::string>& o, const std::string&,
                                            std::optional<bool>, bool) {
                          origins.push_back(o);
                          return true;
                      }));
        rules.emplace("/tandril/status", status_body_rule());
        // The log capture is shared by all tests in the process; without clearing, an entry from
        // an earlier request could satisfy a check.
        test::LogCapture::instance().clear();
    }
    // The tool's verdict: true when it answered.
    bool run(httplib::Request& req) { return validate_request(rules, req, res); }
    BodyRules rules;
    // Its status is -1 until something sets it, which is how the tests recognise a request that
    // was not refused.
    httplib::Response res;
    // One element for each call of the domain check, in order; nullopt where the request had no
    // origin.
    std::vector<std::optional<std::string>> origins;
};

// Sets no headers, so a test that needs an Origin has to add it.
httplib::Request request(const std::string& method, const std::string& path,
                         const std::string& body) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    return req;
}

// Valid, but not yet in its final form: the type is in lower case, the user has blanks around it,
// and x is a key the rule doesn't keep.
const std::string GOOD_EDIT =
    R"({"type": "cfs", "user": " ann ", "fs_path": "a.docx", "cfs_url": "https://acme.example", "x": 1})";

TEST(ValidateTool, ChecksOnlyBodiesOfPostPutAndPatchToEndpointsWithARule) {
    struct Case {
        const char* method;
        const char* path;
        bool checked;
    };
    const Case cases[] = {
        {"POST", "/tandril/edit", true},       {"PUT", "/tandril/edit", true},
        {"PATCH", "/tandril/status", true},    {"GET", "/tandril/edit", false},
        {"OPTIONS", "/tandril/edit", false},   {"DELETE", "/tandril/edit", false},
        {"POST", "/tandril/terminate", false},
    };
    for (const auto& c : cases) {
        Rig rig;
        // An empty body fails every check, so a 400 shows that the tool looked at the request and
        // -1 that it let it through unread.
        auto req = request(c.method, c.path, "");
        EXPECT_EQ(rig.run(req), c.checked) << c.method << " " << c.path;
        EXPECT_EQ(rig.res.status, c.checked ? 400 : -1) << c.method << " " << c.path;
    }
}

TEST(ValidateTool, NoJsonBodyIs400WithInputDataMissing) {
    // In turn: nothing at all, plain words, an object that is never closed, and a byte that can't
    // occur in UTF-8.
    for (const char* body : {"", "not json", "{\"tokens\": [1]", "\xff"}) {
        Rig rig;
        auto req = request("POST", "/tandril/status", body);
        EXPECT_TRUE(rig.run(req)) << body;
        EXPECT_EQ(rig.res.status, 400);
        EXPECT_TRUE(rig.res.body.empty()) << "the error page writes the body";
        auto& log = test::LogCapture::instance();
        // A refusal leaves two entries with different wording: the reason at error level and the
        // request with its status at info level.
        EXPECT_TRUE(log.has(log::ERROR_LEVEL, CLIENT, "Input data is missing")) << body;
        EXPECT_TRUE(log.has(log::INFO_LEVEL, CLIENT,
                            "Refused POST /tandril/status with 400: Should have JSON payload"));
    }
}

// The parser stops at a NUL as at the end of its input: a body that goes on
// after its JSON value, behind a NUL or not, is not JSON.
TEST(ValidateTool, NothingButBlanksMayFollowTheJsonValue) {
    using namespace std::string_literals;
    struct Case {
        // A std::string together with the s suffix keeps the bytes behind a NUL; a plain C string
        // would end there and turn the refused cases into valid JSON.
        std::string body;
        bool refused;
    };
    // Blanks and line ends after the value are accepted. A single NUL is enough for a refusal even
    // with nothing behind it, and so is a NUL inside the array.
    const Case cases[] = {
        {R"({"tokens": []})", false},
        {"{\"tokens\": []} \r\n\t", false},
        {"{\"tokens\": []}\0{\"tokens\": \"x\"}"s, true},
        {"{\"tokens\": []}\0"s, true},
        {"{\"tokens\": [1]\0, 2]}"s, true},
        {"{\"tokens\": []} x", true},
        {"{\"tokens\": []}{\"tokens\": []}", true},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto req = request("POST", "/tandril/status", c.body);
        EXPECT_EQ(rig.run(req), c.refused) << ::testing::PrintToString(c.body);
        EXPECT_EQ(rig.res.status, c.refused ? 400 : -1) << ::testing::PrintToString(c.body);
    }
}

TEST(ValidateTool, ABodyThatBreaksItsRuleIs400WithTheMessageLogged) {
    Rig rig;
    // The 1 is accepted and the message names only the element that failed.
    auto req = request("POST", "/tandril/status", R"({"tokens": [1, true]})");
    EXPECT_TRUE(rig.run(req));
    EXPECT_EQ(rig.res.status, 400);
    auto& log = test::LogCapture::instance();
    // In this raw string the \n is a backslash and an n: the error entry quotes the message with
    // its line feed escaped.
    EXPECT_TRUE(log.has(
        log::ERROR_LEVEL, CLIENT,
        R"(Input validation failed: "Key 'tokens' error:\ntrue should be of type integer")"))
        << ::testing::PrintToString(log.messages(log::ERROR_LEVEL));
    // Here the \n is a real line feed, as this entry carries the message unquoted.
    EXPECT_TRUE(log.has(log::INFO_LEVEL, CLIENT,
                        "Refused POST /tandril/status with 400: Key 'tokens' error:\ntrue should "
                        "be of type integer"));
}

TEST(ValidateTool, TheEndpointReadsTheCheckedBody) {
    Rig rig;
    auto req = request("POST", "/tandril/edit", GOOD_EDIT);
    req.set_header("Origin", "https://acme.example");
    // False means that the request goes on to the endpoint.
    EXPECT_FALSE(rig.run(req));
    EXPECT_EQ(rig.res.status, -1);
    // The type is now in upper case, the user is trimmed and x is gone.
    EXPECT_EQ(
        checked_body(req),
        Json::parse(
            R"({"type": "CFS", "user": "ann", "fs_path": "a.docx", "cfs_url": "https://acme.example"})"));
    // Stops here if the domain check didn't run, since the next line reads the first element.
    ASSERT_EQ(rig.origins.size(), 1u);
    EXPECT_EQ(rig.origins[0], std::optional<std::string>("https://acme.example"));
    EXPECT_EQ(test::LogCapture::instance().count_at(log::ERROR_LEVEL), 0u);

    // Goes through the same rig, so its origin is the second element recorded.
    auto without_origin = request("POST", "/tandril/edit", GOOD_EDIT);
    EXPECT_FALSE(rig.run(without_origin));
    ASSERT_EQ(rig.origins.size(), 2u);
    EXPECT_EQ(rig.origins[1], std::nullopt) << "no Origin header, no origin";
}

TEST(ValidateTool, RunsAtPriority50AmongTheToolsBeforeTheEndpoint) {
    const RewriteTool tool = validate_tool({{"/tandril/status", status_body_rule()}});
    EXPECT_EQ(tool.name, "validate");
    EXPECT_EQ(tool.priority, 50);
    std::vector<std::string> ran;
    // Makes a hook that notes its name and the body it sees, then returns false so that the next
    // tool runs. The name is captured by value because the hook outlives this call.
    auto note = [&ran](std::string name) {
        return [&ran, name](const httplib::Request& req, httplib::Response&) {
            ran.push_back(name + " " + req.body);
            return false;
        };
    };
    // The tools are added as 60, 50, 40, so the order seen below can come only from their
    // priorities. The one at on_start_resource belongs to another hook point and must not show up.
    RequestTools tools;
    tools.add(RequestTool{"after", HookPoint::before_handler, 60, note("after")});
    tools.add(tool);
    tools.add(RequestTool{"before", HookPoint::before_handler, 40, note("before")});
    tools.add(RequestTool{"start", HookPoint::on_start_resource, 10, note("start")});

    auto good = request("POST", "/tandril/status", R"({"x": 1, "tokens": [2]})");
    httplib::Response res;
    EXPECT_FALSE(tools.run_before_handler(good, res));
    // The tool at 40 still sees the text as sent; the one at 60 sees the checked body written
    // back, without x and without blanks.
    EXPECT_EQ(ran, (std::vector<std::string>{R"(before {"x": 1, "tokens": [2]})",
                                             R"(after {"tokens":[2]})"}));
    ran.clear();
    // A number where a list is due, so the tool at 50 answers and the one at 60 is never reached.
    auto bad = request("POST", "/tandril/status", R"({"tokens": 2})");
    EXPECT_TRUE(tools.run_before_handler(bad, res));
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(ran, (std::vector<std::string>{R"(before {"tokens": 2})"}))
        << "nothing runs after the refusal";
}

}  // namespace
}  // namespace tandril::api
