// The rule language and the rules the local web API declares: member order,
// missing members, defaults, and the bodies of edit and status and the
// origin rule against the edge list, with the exact messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/body_rules.h"
#include "editing/edit_start.h"

namespace tandril::api {
namespace {

using namespace rules;

// The checked result as JSON text, or "! " and the failure message.
std::string outcome(const Rule& rule, const Json& value, const CheckContext& context = {}) {
    // A ValidationError is turned into text; an exception of another type escapes and fails the
    // test. The "raised ..." rows therefore also show that a throwing predicate or transform
    // reaches the caller as a ValidationError.
    try {
        return rule.check(value, context).dump();
    } catch (const ValidationError& e) {
        // JSON text cannot begin with "!", so the prefix tells a failure from a result without
        // doubt. A text result such as "x" still carries its quotes from dump().
        return std::string("! ") + e.what();
    }
}

// One row of a table. The expected text is compared character by character, so member order and
// line breaks in messages count too.
struct Case {
    const char* what;
    Json value;
    std::string expected;  // result JSON, or "! " + message
};

// The same rule object and context serve the whole table. EXPECT rather than ASSERT lets the
// remaining rows run after a mismatch, and the row's label says which one failed.
void run_table(const Rule& rule, const std::vector<Case>& cases, const CheckContext& context = {}) {
    for (const auto& c : cases) EXPECT_EQ(outcome(rule, c.value, context), c.expected) << c.what;
}

TEST(RuleLanguage, TypesListsConstantsPredicatesAndTransforms) {
    // 4294967295 does not fit a signed 32-bit int, so a rule that narrowed the value would not
    // give it back as it came. JSON booleans are a type of their own: true is refused, not read as
    // 1.
    run_table(integer(), {{"integer", 7, "7"},
                          {"negative", -3, "-3"},
                          {"large", 4294967295u, "4294967295"},
                          {"boolean", true, "! true should be of type integer"},
                          {"fraction", 1.5, "! 1.5 should be of type integer"},
                          {"text", "1", "! \"1\" should be of type integer"},
                          {"null", nullptr, "! null should be of type integer"}});
    run_table(text(), {{"text", "x", "\"x\""}, {"number", 5, "! 5 should be of type text"}});
    run_table(object(), {{"object", Json::object(), "{}"},
                         {"list", Json::array(), "! [] should be of type object"}});
    // A failing element is quoted by itself, without its index or the surrounding list: [1,true]
    // reports just "true".
    run_table(list_of(integer()),
              {{"empty", Json::array(), "[]"},
               {"integers", Json::array({1, 2}), "[1,2]"},
               {"bad element", Json::array({1, true}), "! true should be of type integer"},
               {"not a list", Json::object(), "! {} should be of type list"}});
    // The message puts the constant first and the tested value second. The comparison is
    // case-sensitive, so a rule that should accept "cfs" has to change the case before this step.
    run_table(constant("CFS"),
              {{"equal", "CFS", "\"CFS\""}, {"other", "cfs", "! \"CFS\" does not match \"cfs\""}});
    // A predicate can fail in two ways: returning false gives "should evaluate to true", throwing
    // gives "raised" plus the exception's text. For "x" that text comes from the JSON library's
    // get<int>(), so its wording is part of the expected message.
    run_table(predicate("positive", [](const Json& v) { return v.get<int>() > 0; }),
              {{"passes", 2, "2"},
               {"fails", -1, "! positive(-1) should evaluate to true"},
               {"throws", "x",
                "! positive(\"x\") raised [json.exception.type_error.302] type must be number, "
                "but is string"}});
    // What the function returns replaces the value, so 2 comes out as 4. An exception is reported
    // like a predicate's, with the name given here and the input value.
    run_table(transform("boom",
                        [](const Json& v) -> Json {
                            if (v == 0) throw std::runtime_error("no zero");
                            return v.get<int>() * 2;
                        }),
              {{"result", 2, "4"}, {"throws", 0, "! boom(0) raised no zero"}});
    // Traced: "ab" passes text(), becomes "abab" and equals the constant. "a" becomes "aa", and
    // the third step's message shows that changed value rather than the input. The number 1 stops
    // at text(), so the transform's get<std::string>() is not reached and no "raised" message
    // appears.
    run_table(all_of({text(),
                      transform("twice",
                                [](const Json& v) {
                                    return v.get<std::string>() + v.get<std::string>();
                                }),
                      constant("abab")}),
              {{"each step gets the one before", "ab", "\"abab\""},
               {"first failing step decides", 1, "! 1 should be of type text"},
               {"later step", "a", "! \"abab\" does not match \"aa\""}});
    // On its own, Length reports a value that is not text as a raised error. With text() in front
    // of it the plain type message would come first, so the order of steps decides the wording.
    run_table(use(Length()), {{"not text", 5, "! Length.validate(5) raised expected text, got 5"}});
    // As JSON the 300 letters take 302 characters with their quotes. The message keeps the first
    // 100, which are the opening quote and 99 letters, and puts "..." in place of the rest,
    // closing quote included.
    const std::string long_text(300, 'y');
    EXPECT_EQ(outcome(integer(), long_text),
              "! \"" + std::string(99, 'y') + "... should be of type integer");
}

TEST(RuleLanguage, MapCheckOrderMissingMembersAndDefaults) {
    // The declared order zeta, alpha, mid is neither alphabetical nor the order of the inputs
    // below, so the expected texts can tell declared, sorted and arrival order apart. "opt" has
    // the default 7; "bare" has none and stays absent when not given.
    const Rule rule =
        map_of({required("zeta", text()), required("alpha", text()), required("mid", text()),
                optional("opt", integer(), 7), optional("bare", integer())});
    // Present members are checked in arrival order, with object values put off until after the
    // others. In {"alpha":{},"mid":2} both are wrong, but "mid" is reported. Missing members are
    // looked at once the present ones pass: {"mid":3} lacks two others and still fails on "mid". A
    // default is added after the members that arrived, hence "opt":7 at the end.
    run_table(
        rule,
        {
            {"all present, extras dropped, default added",
             {{"mid", "m"}, {"extra", 1}, {"zeta", "z"}, {"alpha", "a"}},
             R"({"mid":"m","zeta":"z","alpha":"a","opt":7})"},
            {"optional given",
             {{"zeta", "z"}, {"alpha", "a"}, {"mid", "m"}, {"opt", 1}, {"bare", 2}},
             R"({"zeta":"z","alpha":"a","mid":"m","opt":1,"bare":2})"},
            {"arrival order decides",
             {{"mid", 1}, {"alpha", 2}},
             "! Key 'mid' error:\n1 should be of type text"},
            {"objects are checked after the others",
             {{"alpha", Json::object()}, {"mid", 2}},
             "! Key 'mid' error:\n2 should be of type text"},
            {"an object fails once the others pass",
             {{"alpha", Json::object()}, {"mid", "m"}},
             "! Key 'alpha' error:\n{} should be of type text"},
            {"present members before missing ones",
             {{"mid", 3}},
             "! Key 'mid' error:\n3 should be of type text"},
            {"missing members sorted by name", {{"mid", "m"}}, "! Missing keys: 'alpha', 'zeta'"},
            {"one missing member", {{"mid", "m"}, {"zeta", "z"}}, "! Missing key: 'alpha'"},
            {"every member missing", Json::object(), "! Missing keys: 'alpha', 'mid', 'zeta'"},
            {"optional member breaks its rule",
             {{"opt", "x"}, {"zeta", "z"}},
             "! Key 'opt' error:\n\"x\" should be of type integer"},
            {"not an object", Json::array({1}), "! [1] should be of type object"},
        });
}

TEST(RuleLanguage, NestedMapsStackTheirMemberLines) {
    // Every map level puts its own "Key '...' error:" line before the message from below,
    // outermost first; the list between them adds none. Unknown members are dropped at the inner
    // level as well, as "x" shows.
    const Rule rule = map_of({required("outer", map_of({required("inner", list_of(text()))}))});
    run_table(rule,
              {{"ok", {{"outer", {{"inner", {"a"}}, {"x", 1}}}}, R"({"outer":{"inner":["a"]}})"},
               {"deep failure",
                {{"outer", {{"inner", {"a", 2}}}}},
                "! Key 'outer' error:\nKey 'inner' error:\n2 should be of type text"},
               {"deep missing",
                {{"outer", Json::object()}},
                "! Key 'outer' error:\nMissing key: 'inner'"}});
}

TEST(StatusBodyRule, TokensIsAListOfIntegers) {
    // The limit of 1000 is inclusive: 1000 tokens pass, 1001 fail. The 80000 items are texts,
    // which would break the integer rule; getting the length message instead shows that the size
    // is checked before the elements. A misspelt "token" is dropped as unknown, so the failure
    // names the missing "tokens".
    run_table(
        status_body_rule(),
        {
            {"empty list", {{"tokens", Json::array()}}, R"({"tokens":[]})"},
            {"tokens", {{"tokens", {17, 4294967295u}}}, R"({"tokens":[17,4294967295]})"},
            {"extra members dropped",
             {{"x", 1}, {"tokens", {1}}, {"y", {{"z", 1}}}},
             R"({"tokens":[1]})"},
            {"boolean",
             {{"tokens", {1, true}}},
             "! Key 'tokens' error:\ntrue should be of type integer"},
            {"fraction",
             {{"tokens", {1.5}}},
             "! Key 'tokens' error:\n1.5 should be of type integer"},
            {"text", {{"tokens", {"1"}}}, "! Key 'tokens' error:\n\"1\" should be of type integer"},
            {"not a list", {{"tokens", 1}}, "! Key 'tokens' error:\n1 should be of type list"},
            {"missing", {{"token", {1}}}, "! Missing key: 'tokens'"},
            {"not an object", Json::array(), "! [] should be of type object"},
            {"a thousand tokens",
             {{"tokens", std::vector<int>(1000, 7)}},
             Json{{"tokens", std::vector<int>(1000, 7)}}.dump()},
            {"a thousand and one",
             {{"tokens", std::vector<int>(1001, 7)}},
             "! Key 'tokens' error:\nA list of 1001 items should have at most 1000"},
            {"too long, not looked into",
             {{"tokens", std::vector<std::string>(80000, "x")}},
             "! Key 'tokens' error:\nA list of 80000 items should have at most 1000"},
        });
}

// The domain check as the signature plug-in would answer for a page on
// acme.example whose statement names acme.example and files.acme.example.
struct FakeDomains {
    // The arguments of one call, held by value because the check receives origin and name by
    // reference. The optional bool keeps three states, so a test can tell "not given" from false.
    struct Call {
        std::optional<std::string> origin;
        std::string name;
        std::optional<bool> cau;
        bool fetch;
    };
    // Calls in the order they were made. The list grows until a test clears it, so a test that
    // reuses the object for several cases must clear it before counting.
    std::vector<Call> calls;
    DomainCheck check() {
        // The lambda keeps a pointer to this object, so the object must stay in place and outlive
        // the rules built from it. The tests declare it before the rule, which means it is
        // destroyed after the rule.
        return [this](const std::optional<std::string>& origin, const std::string& name,
                      std::optional<bool> cau, bool fetch) {
            calls.push_back({origin, name, cau, fetch});
            // The answer depends on origin and name alone; the two flags are merely recorded. An
            // absent origin equals no text, so it is refused for every name. Names are compared
            // whole, which is why the address with port 8443 needs an entry of its own.
            return origin == std::optional<std::string>("https://acme.example") &&
                   (name == "https://acme.example" || name == "https://files.acme.example" ||
                    name == "https://files.acme.example:8443");
        };
    }
};

// Builds a body that passes the rule, then applies the changes. Replacing a member keeps its
// position and a new one goes to the end, which matters because results are compared as text.
// Removals come last, so a name given in both lists ends up absent.
Json edit_body(std::initializer_list<std::pair<const char*, Json>> changes,
               std::initializer_list<const char*> removed = {}) {
    Json body = {{"cfs_url", "https://files.acme.example"},
                 {"fs_path", "Projects/report.docx"},
                 {"user", "ann"},
                 {"type", "CFS"}};
    for (const auto& [name, value] : changes) body[name] = value;
    for (const auto* name : removed) body.erase(name);
    return body;
}

// The dump of edit_body({}) written out by hand. The members must stay in the order edit_body()
// inserts them, or each row expecting this text would fail.
const std::string ACCEPTED =
    R"({"cfs_url":"https://files.acme.example","fs_path":"Projects/report.docx","user":"ann","type":"CFS"})";

// Fits changes that the rule hands on untouched, such as another valid fs_path. A value the rule
// rewrites, like a user with blanks around it, needs ACCEPTED or its own text instead.
std::string accepted_with(std::initializer_list<std::pair<const char*, Json>> changes) {
    return edit_body(changes).dump();
}

// The rows also fix what is normalised. The user is trimmed before its length is checked, so "   "
// counts as empty. The type is upper-cased but not trimmed: "cfs" passes as "CFS", while "cfs "
// becomes "CFS " and fails. The path is not rewritten at all. For the URL the form is checked
// first, then the scheme, then the domain.
TEST(EditBodyRule, EdgeCasesWithExactMessages) {
    FakeDomains domains;
    const Rule rule = edit_body_rule(domains.check());
    // Shared by the rows for an empty element, an element ending in a dot or blank, a colon and
    // control characters. The message does not say which of these was found.
    const std::string path_msg =
        "Key 'fs_path' error:\nShould not contain characters forbidden for path";
    // The explicit length 13 keeps the NUL and ".txt" in the string; built from the bare literal
    // it would end at "/d/f.exe" and test something else. The ideographic space is a separate
    // literal because the "d" after it would be read as another hex digit of the escape. For
    // cookies, substr() cuts the closing brace off ACCEPTED so that one more member can be
    // appended.
    run_table(
        rule,
        {
            {"plain", edit_body({}), ACCEPTED},
            {"extra members dropped", edit_body({{"extra", 1}, {"more", {{"x", 1}}}}), ACCEPTED},
            {"cookies kept", edit_body({{"cookies", {{"sid", "1"}, {"n", {{"x", 2}}}}}}),
             // Objects are checked last, so they come last in the result.
             ACCEPTED.substr(0, ACCEPTED.size() - 1) + R"(,"cookies":{"sid":"1","n":{"x":2}}})"},
            {"cookies not an object", edit_body({{"cookies", "sid=1"}}),
             "! Key 'cookies' error:\n\"sid=1\" should be of type object"},
            {"upper-case .EXE", edit_body({{"fs_path", "tools/setup.EXE"}}),
             "! Key 'fs_path' error:\nShould not have a .EXE extension"},
            {"trailing slash", edit_body({{"fs_path", "Projects/"}}), "! " + path_msg},
            {"double slash", edit_body({{"fs_path", "Projects//a.docx"}}), "! " + path_msg},
            {"element ends in a dot", edit_body({{"fs_path", "Projects./a.docx"}}),
             "! " + path_msg},
            {"element ends in a blank", edit_body({{"fs_path", "Projects /a.docx"}}),
             "! " + path_msg},
            {"colon", edit_body({{"fs_path", "Projects/a:b.docx"}}), "! " + path_msg},
            // The path checked is the path used: no character that a strip
            // or a system call would drop gets past the rule.
            {"U+001C after the ending", edit_body({{"fs_path", "/d/f.exe\x1c"}}), "! " + path_msg},
            {"NUL before a harmless ending",
             edit_body({{"fs_path", std::string("/d/f.exe\0.txt", 13)}}), "! " + path_msg},
            {"DEL", edit_body({{"fs_path", "/d/f\x7f.docx"}}), "! " + path_msg},
            {"zero width space after the ending", edit_body({{"fs_path", "/d/f.exe\xe2\x80\x8b"}}),
             "! Key 'fs_path' error:\nShould not have a .exe extension"},
            {"byte order mark after the ending", edit_body({{"fs_path", "/d/f.bat\xef\xbb\xbf"}}),
             "! Key 'fs_path' error:\nShould not have a .bat extension"},
            // A leading blank is no element's end: accepted, and passed on
            // as it came (a strip would ask the server for another path).
            {"path passed on unchanged",
             edit_body({{"fs_path",
                         "\xe3\x80\x80"
                         "d/f.docx"}}),
             accepted_with({{"fs_path",
                             "\xe3\x80\x80"
                             "d/f.docx"}})},
            {"hidden folder", edit_body({{"fs_path", ".config/a.docx"}}),
             accepted_with({{"fs_path", ".config/a.docx"}})},
            {"empty path", edit_body({{"fs_path", ""}}),
             "! Key 'fs_path' error:\nShould have length between 1 and inf"},
            {"path not text", edit_body({{"fs_path", 5}}),
             "! Key 'fs_path' error:\n5 should be of type text"},
            {"lower-case type", edit_body({{"type", "cfs"}}), ACCEPTED},
            {"type with a blank", edit_body({{"type", "cfs "}}),
             "! Key 'type' error:\n\"CFS\" does not match \"CFS \""},
            {"other type", edit_body({{"type", "s3"}}),
             "! Key 'type' error:\n\"CFS\" does not match \"S3\""},
            {"user trimmed", edit_body({{"user", " \t ann \n"}}), ACCEPTED},
            {"user of blanks", edit_body({{"user", "   "}}),
             "! Key 'user' error:\nShould have length between 1 and inf"},
            {"user not text", edit_body({{"user", nullptr}}),
             "! Key 'user' error:\nnull should be of type text"},
            {"url with a path", edit_body({{"cfs_url", "https://files.acme.example/x"}}),
             "! Key 'cfs_url' error:\nShould be an URL"},
            {"url with a trailing slash", edit_body({{"cfs_url", "https://files.acme.example/"}}),
             "! Key 'cfs_url' error:\nShould be an URL"},
            {"http url", edit_body({{"cfs_url", "http://files.acme.example"}}),
             "! Key 'cfs_url' error:\nShould be https scheme"},
            {"url with a port", edit_body({{"cfs_url", "https://files.acme.example:8443"}}),
             accepted_with({{"cfs_url", "https://files.acme.example:8443"}})},
            {"host outside the statement", edit_body({{"cfs_url", "https://evil.example"}}),
             "! Key 'cfs_url' error:\nShould be a legitimate Brolda domain"},
            {"first failing member in arrival order",
             Json{{"fs_path", "a.exe"}, {"cfs_url", "http://x.example"}},
             "! Key 'fs_path' error:\nShould not have a .exe extension"},
            {"an object value is checked last", Json{{"user", Json::object()}, {"type", "x"}},
             "! Key 'type' error:\n\"CFS\" does not match \"X\""},
            {"missing members only after the present pass", Json{{"fs_path", "a.exe"}},
             "! Key 'fs_path' error:\nShould not have a .exe extension"},
            {"missing members", Json{{"fs_path", "a.docx"}, {"cookies", Json::object()}},
             "! Missing keys: 'cfs_url', 'type', 'user'"},
            {"empty body", Json::object(), "! Missing keys: 'cfs_url', 'fs_path', 'type', 'user'"},
        },
        CheckContext{"https://acme.example"});
}

// What a hostile page can put in "fs_path" to reach beyond the edit folder
// with the name of the local copy: every path either fails the rule, or
// names one plain file inside the folder.
TEST(EditBodyRule, AnAcceptedPathNamesOneFileInsideTheEditFolder) {
    FakeDomains domains;
    const Rule rule = edit_body_rule(domains.check());
    // Nothing is created on disk: the folder serves purely lexical path operations, so it need not
    // exist.
    const std::filesystem::path folder = "/home/u/BroldaTandril/temp/abc123";
    // Covers dot elements, backslashes, drive and stream colons, percent-encoded dots, slash
    // look-alikes, control characters and invisible endings. Length 18 keeps everything after the
    // NUL: 4 characters, the NUL, then 13 more. Literals are split where a following "b" would
    // otherwise extend the hex escape.
    const std::vector<std::string> paths = {
        "/d/report.docx",
        "report.docx",
        "/d/..",
        "/d/.",
        "..",
        ".",
        "/..",
        "/d/../x.docx",
        "/d/./x.docx",
        "/d/..\\..\\x.docx",
        "/d/C:x.docx",
        "/d/x.docx::$DATA",
        "/d/",
        "/d/x.docx/",
        "/d/.hidden",
        "/d/...docx",
        "/d/%2e%2e",
        "/d/a\xe2\x88\x95"
        "b.docx",
        "/d/a\xef\xbc\x8f..\xef\xbc\x8f"
        "b.docx",
        std::string("/d/a\0/../../x.docx", 18),
        "/d/x.docx\n",
        "/d/ ",
        "/d/\xc2\xa0",
        "/d/.. ",
        "/d/..\xe2\x80\x8b",
    };
    // The list does not say which paths should be refused. The loop checks a conditional promise:
    // if the rule lets a path through, the local name made from it must meet all the conditions
    // below.
    for (const std::string& path : paths) {
        const std::string result =
            outcome(rule, edit_body({{"fs_path", path}}), CheckContext{"https://acme.example"});
        // rfind with position 0 can match at the very start only, which makes it a prefix test. An
        // accepted body begins with "{".
        if (result.rfind("! ", 0) == 0) continue;  // refused
        // The name is taken from the original path, not from the checked body. Both are the same
        // text, because an accepted path is passed on unchanged.
        const std::string name = editing::local_file_name(path);
        // Dumping both strings as JSON escapes control characters, so a failure message shows a
        // newline or NUL in visible form.
        SCOPED_TRACE(Json(path).dump() + " -> " + Json(name).dump());
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        // The length 4 makes the NUL part of the searched set; without it the set would end after
        // the colon.
        EXPECT_EQ(name.find_first_of(std::string("/\\:\0", 4)), std::string::npos);
        // The loop variable must be unsigned: where char is signed, the bytes of a non-ASCII UTF-8
        // character are negative and would fail the comparison.
        for (unsigned char c : name) EXPECT_GE(c, 0x20);
        // u8path reads the name as UTF-8 whatever the platform's own narrow encoding is.
        const std::filesystem::path local = folder / std::filesystem::u8path(name);
        // Shows that the name adds exactly one element: "a/b" would make the parent folder/a.
        EXPECT_EQ(local.parent_path(), folder);
        // Needed besides the check above, which ".." would pass: /a/b/.. still has the parent
        // /a/b. Normalised it becomes /a/, whose parent is /a, and the comparison fails.
        EXPECT_EQ(local.lexically_normal().parent_path(), folder);
    }
    EXPECT_EQ(editing::local_file_name("/d/report.docx"), "report.docx");
    EXPECT_EQ(editing::local_file_name("report.docx"), "report.docx");
}

TEST(EditBodyRule, CfsUrlIsCheckedAgainstTheCachedStatementOfTheOrigin) {
    FakeDomains domains;
    const Rule rule = edit_body_rule(domains.check());
    // Without an origin in the context even a listed host is refused, though the domain check is
    // still asked. That is why two calls are expected below, one for each outcome.
    EXPECT_EQ(outcome(rule, edit_body({}), CheckContext{}),
              "! Key 'cfs_url' error:\nShould be a legitimate Brolda domain");
    EXPECT_EQ(outcome(rule, edit_body({}), CheckContext{"https://acme.example"}), ACCEPTED);
    // ASSERT stops the test here, since the lines below index the first two calls.
    ASSERT_EQ(domains.calls.size(), 2u);
    for (const auto& call : domains.calls) {
        EXPECT_EQ(call.name, "https://files.acme.example");
        // The edit rule passes an explicit false, whereas the origin rule leaves this argument
        // out; comparing with optional<bool>(false) keeps the two apart.
        EXPECT_EQ(call.cau, std::optional<bool>(false));
        EXPECT_FALSE(call.fetch) << "the body check never fetches";
    }
    EXPECT_EQ(domains.calls[0].origin, std::nullopt);
    EXPECT_EQ(domains.calls[1].origin, std::optional<std::string>("https://acme.example"));
}

TEST(OriginRule, HttpsOriginWithoutPathThatTheDomainCheckAccepts) {
    FakeDomains domains;
    const Rule rule = origin_rule(domains.check());
    struct OriginCase {
        // Held as Json rather than text so that the table can also offer a number.
        Json origin;
        std::string expected;
        bool asks_domain_check;  // the domain check comes last
    };
    // "null" here is the four-letter text browsers send for an opaque origin, not a JSON null, so
    // it fails as a URL and not as a type. A trailing slash already counts as a path.
    const OriginCase cases[] = {
        {"https://acme.example", "\"https://acme.example\"", true},
        {"https://evil.example", "! Should be a legitimate Brolda domain", true},
        {"http://acme.example", "! Should be https scheme", false},
        {"https://acme.example/", "! Should be an URL", false},
        {"null", "! Should be an URL", false},
        {5, "! 5 should be of type text", false},
    };
    for (const auto& c : cases) {
        // All rows share one fake, so earlier calls must go before this row's are counted.
        domains.calls.clear();
        // The context carries the same origin as the value under test, as in a real request. The
        // number 5 has no text form here, so its context stays without an origin.
        const auto origin =
            c.origin.is_string() ? std::optional(c.origin.get<std::string>()) : std::nullopt;
        EXPECT_EQ(outcome(rule, c.origin, CheckContext{origin}), c.expected) << c.origin;
        // A value that fails on type, form or scheme must not reach the domain check at all, which
        // matters because this rule allows that check to fetch.
        if (!c.asks_domain_check) {
            EXPECT_TRUE(domains.calls.empty()) << c.origin;
            continue;
        }
        ASSERT_EQ(domains.calls.size(), 1u) << c.origin;
        EXPECT_EQ(domains.calls[0].origin, origin);
        EXPECT_EQ(domains.calls[0].name, c.origin.get<std::string>());
        // In contrast to the edit rule, the flag is left unset and fetching is allowed; the name
        // asked about is the origin itself.
        EXPECT_EQ(domains.calls[0].cau, std::nullopt);
        EXPECT_TRUE(domains.calls[0].fetch);
    }
}

}  // namespace
}  // namespace tandril::api
