// The pure parts of the outgoing HTTPS client, without any traffic: the
// case-blind header map, response header line parsing, the back-off counter
// and its Retry-After parser, the libcurl code to exception mapping and the
// exception family's catch relations, request body validation and cookies,
// authorisation header text and request identifiers, which redirects are
// followed, and the body limit of a response.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cloud/http_client/auth.h"
#include "cloud/http_client/case_insensitive_dict.h"
#include "cloud/http_client/client.h"
#include "cloud/http_client/curl_adapter.h"
#include "cloud/http_client/exceptions.h"
#include "cloud/http_client/header_callback.h"
#include "cloud/http_client/header_log.h"
#include "cloud/http_client/redirect_policy.h"
#include "cloud/http_client/request.h"
#include "cloud/http_client/response.h"
#include "cloud/http_client/retry.h"
#include "core/os/clock.h"
#include "test_support.h"

namespace tandril::http {
namespace {

using Dict = CaseInsensitiveDict<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Flattens a dict into plain pairs in iteration order, so that one EXPECT_EQ checks the order, the
// stored spelling and the values together. Comparing two dicts directly would miss the first two,
// because their equality ignores order and key case.
Pairs items(const Dict& dict) {
    Pairs out;
    for (const auto& entry : dict) out.emplace_back(entry.key, entry.value);
    return out;
}

// ---- CaseInsensitiveDict ---------------------------------------------------

TEST(CaseInsensitiveDict, ReadsAKeyInAnyCase) {
    Dict dict{{"Content-Type", "text/plain"}};
    // The four spellings differ only in ASCII case and must all reach the one stored entry.
    for (const char* key : {"Content-Type", "content-type", "CONTENT-TYPE", "cOnTeNt-TyPe"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(dict.contains(key));
        EXPECT_EQ(dict.get(key), "text/plain");
        EXPECT_EQ(dict.at(key), "text/plain");
    }
    // An absent key is reported in three ways: get gives nullopt, find gives a null pointer, and
    // at throws. Code that uses at must therefore be sure of the key or handle out_of_range.
    EXPECT_EQ(dict.get("Content-Length"), std::nullopt);
    EXPECT_EQ(dict.find("Content-Length"), nullptr);
    EXPECT_THROW(dict.at("Content-Length"), std::out_of_range);
}

TEST(CaseInsensitiveDict, RewritingKeepsThePlaceAndTakesTheNewSpelling) {
    Dict dict;
    dict.set("content-type", "a");
    dict.set("X-One", "1");
    dict.set("Accept", "b");
    // The entry first stored as content-type is found again, keeps its first place and takes both
    // the new value and the new spelling. The size stays at 3, and X-One and Accept do not move.
    dict.set("Content-Type", "c");
    EXPECT_EQ(dict.size(), 3u);
    EXPECT_EQ(items(dict), (Pairs{{"Content-Type", "c"}, {"X-One", "1"}, {"Accept", "b"}}));
    EXPECT_EQ(dict.keys(), (std::vector<std::string>{"Content-Type", "X-One", "Accept"}));
    // lower_items folds only the names; values keep their case, and the order is that of keys.
    EXPECT_EQ(dict.lower_items(), (Pairs{{"content-type", "c"}, {"x-one", "1"}, {"accept", "b"}}));
}

TEST(CaseInsensitiveDict, EraseInAnyCase) {
    Dict dict{{"A", "1"}, {"B", "2"}, {"C", "3"}};
    // The return value tells whether something was removed. The second call uses the stored
    // spelling, yet returns false because the first one, in the other case, already took the
    // entry.
    EXPECT_TRUE(dict.erase("b"));
    EXPECT_FALSE(dict.erase("B"));
    EXPECT_FALSE(dict.contains("b"));
    EXPECT_EQ(items(dict), (Pairs{{"A", "1"}, {"C", "3"}}));
    // A key set again after erasing goes to the end.
    dict.set("b", "4");
    EXPECT_EQ(dict.keys(), (std::vector<std::string>{"A", "C", "b"}));
}

TEST(CaseInsensitiveDict, EqualityIgnoresCaseAndOrderButNotValues) {
    const Dict dict{{"Content-Type", "text/plain"}, {"X-Id", "7"}};
    struct Case {
        const char* name;
        Pairs other;
        bool equal;
    };
    // The last row needs a check in both directions: both entries of dict are found in the other
    // side, and only the extra z, or the differing size, shows that the two are unequal.
    const std::array cases = {
        Case{"same", {{"Content-Type", "text/plain"}, {"X-Id", "7"}}, true},
        Case{"other case and order", {{"x-id", "7"}, {"CONTENT-TYPE", "text/plain"}}, true},
        Case{"value case matters", {{"content-type", "TEXT/PLAIN"}, {"x-id", "7"}}, false},
        Case{"other value", {{"content-type", "text/plain"}, {"x-id", "8"}}, false},
        Case{"missing key", {{"content-type", "text/plain"}}, false},
        Case{"extra key", {{"content-type", "text/plain"}, {"x-id", "7"}, {"z", "1"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dict.equals(c.other), c.equal);
        // A std::map sorts its keys bytewise, so the order in which the row was written is lost
        // before this comparison. All three forms, a pair list, a map and another dict, must give
        // the same answer.
        std::map<std::string, std::string> as_map(c.other.begin(), c.other.end());
        EXPECT_EQ(dict.equals(as_map), c.equal);
        EXPECT_EQ(dict == Dict(c.other), c.equal);
    }
}

TEST(CaseInsensitiveDict, CopiesAreIndependent) {
    Dict original{{"A", "1"}};
    Dict copy = original;
    // Setting a in the copy replaces the entry stored as A, spelling included. The original must
    // keep both its old value and its old spelling, so the two may not share entries.
    copy.set("a", "2");
    copy.set("B", "3");
    EXPECT_EQ(items(original), (Pairs{{"A", "1"}}));
    EXPECT_EQ(items(copy), (Pairs{{"a", "2"}, {"B", "3"}}));
    EXPECT_FALSE(copy == original);
}

TEST(CaseInsensitiveDict, ReprReadsLikePython) {
    struct Case {
        Pairs pairs;
        const char* expected;
    };
    // Strings stand in single quotes, pairs are split by a comma and a space, and the insertion
    // order is kept. An empty dict gives a bare pair of braces.
    const std::array cases = {
        Case{{}, "{}"},
        Case{{{"A", "b"}}, "{'A': 'b'}"},
        Case{{{"A", "b"}, {"Content-Type", "text/plain"}},
             "{'A': 'b', 'Content-Type': 'text/plain'}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(repr(Dict(c.pairs)), c.expected);
    }
}

// Log lines show every header name, and the values of all but the
// credential headers, in any letter case.
TEST(HeaderLog, CredentialValuesAreMasked) {
    struct Case {
        Pairs pairs;
        const char* expected;
    };
    // The mask has a fixed width: the short a=1 and the longer session cookie both become eight
    // asterisks, so a log line does not give away the length of a value. WWW-Authenticate stays
    // readable because it carries the server's challenge and not a credential. Double quotes
    // inside a value, as in the ETag, are printed unescaped.
    const std::array cases = {
        Case{{}, "{}"},
        Case{{{"Content-Type", "text/plain"}, {"X-Brolda-Request-Id", "abc"}},
             "{'Content-Type': 'text/plain', 'X-Brolda-Request-Id': 'abc'}"},
        Case{{{"Set-Cookie", "sid=s3cr3t; Path=/; HttpOnly"}, {"ETag", "\"1\""}},
             "{'Set-Cookie': '********', 'ETag': '\"1\"'}"},
        Case{{{"set-cookie", "a=1"}, {"COOKIE", "b=2"}},
             "{'set-cookie': '********', 'COOKIE': '********'}"},
        Case{{{"Authorization", "OAUTH oauth_token=t,oauth_version=2.0"},
              {"Proxy-Authorization", "Basic dTpw"},
              {"WWW-Authenticate", "OAUTH realm=\"cfs\""}},
             "{'Authorization': '********', 'Proxy-Authorization': '********', "
             "'WWW-Authenticate': 'OAUTH realm=\"cfs\"'}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(headers_for_log(Dict(c.pairs)), c.expected);
        // Entering the same pairs one by one with set must give the same log text as building the
        // dict in one step.
        Headers request_headers;
        for (const auto& [name, value] : c.pairs) request_headers.set(name, value);
        EXPECT_EQ(headers_for_log(request_headers), c.expected);
    }
}

// ---- HeaderCallback ----------------------------------------------------------

TEST(HeaderCallback, CollectsHeaderLines) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Pairs expected;
    };
    // In the non-ASCII row the two bytes c3 a9 are removed and nothing takes their place, so the
    // value becomes "caf ok". In the redirect row the blank line between the responses does not
    // clear what was collected: Content-Length is overwritten with 12, but Location from the 302
    // stays. After a followed redirect the headers are thus a mix, and a Location there does not
    // prove that the last response was a redirect.
    const std::vector<Case> cases = {
        {"status and blank lines are ignored",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "\r\n"},
         {{"Content-Length", "5"}}},
        {"value trimmed, inner spaces kept", {"Name:  v a l  \r\n"}, {{"Name", "v a l"}}},
        {"name ends at the first colon", {"X: a:b\r\n"}, {{"X", "a:b"}}},
        {"non-ASCII bytes dropped", {"X-Name: caf\xc3\xa9 ok\r\n"}, {{"X-Name", "caf ok"}}},
        {"repeat in another case: one entry, later value and spelling",
         {"set-cookie: a=1\r\n", "X-Other: o\r\n", "Set-Cookie: b=2\r\n"},
         {{"Set-Cookie", "b=2"}, {"X-Other", "o"}}},
        {"redirect chain: the later response wins",
         {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "Content-Length: 0\r\n", "\r\n",
          "HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", "\r\n"},
         {{"Location", "/b"}, {"Content-Length", "12"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One callback takes all lines of a case, since headers pile up in it from call to call. A
        // new one is needed for each case.
        HeaderCallback callback;
        for (const auto& line : c.lines) callback.collect(line);
        EXPECT_EQ(items(callback.headers), c.expected);
    }
}

// ---- Retry -------------------------------------------------------------------

TEST(Retry, DefaultDelaysDoubleFromEight) {
    ManualClock clock;
    Retry retry(1.0, std::nullopt, std::numeric_limits<std::int64_t>::max(), &clock);
    // The pause after attempt n is 8 times 2 to the power n - 1, so attempts 1, 2 and 3 give 8, 16
    // and 32 seconds.
    const std::array<double, 3> expected = {8, 16, 32};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        retry.delay();
        EXPECT_EQ(retry.attempt(), static_cast<std::int64_t>(i + 1));
        EXPECT_DOUBLE_EQ(retry.sleep(), expected[i]);
        // The deadline counts from the moment of the delay call and replaces the earlier one. The
        // manual clock stands still here, so after the third call the deadline is 32 seconds ahead
        // and not 8 + 16 + 32 = 56.
        EXPECT_DOUBLE_EQ(retry.wait_until(), clock.monotonic() + expected[i]);
    }
    EXPECT_TRUE(retry);
}

TEST(Retry, MultiplierAndCap) {
    struct Case {
        double multiplier;
        std::optional<double> max_sleep;
        std::vector<double> sleeps;
    };
    // The cap is applied after the multiplier. With multiplier 2 and cap 40 the third pause is 2 *
    // 32 = 64, cut to 40; capping first would leave 64. A cap below the first step, as in the last
    // row, makes every pause equal to the cap.
    const std::array cases = {
        Case{1.0, 20.0, {8, 16, 20, 20}},
        Case{0.5, std::nullopt, {4, 8, 16, 32}},
        Case{2.0, 40.0, {16, 32, 40, 40}},
        Case{1.0, 5.0, {5, 5, 5, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.multiplier << " cap " << c.max_sleep.value_or(-1));
        ManualClock clock;
        Retry retry(c.multiplier, c.max_sleep, 100, &clock);
        for (double expected : c.sleeps) {
            retry.delay();
            EXPECT_DOUBLE_EQ(retry.sleep(), expected);
        }
    }
    // Far past any cap the exponent stays finite.
    ManualClock clock;
    Retry retry(1.0, 60.0, 5000, &clock);
    // Doubling 8 about 2000 times goes far beyond the range of a double, which ends near 2 to the
    // power 1024, and an integer shift would overflow much sooner. The pause must still come out
    // as exactly the cap. The limit of 5000 keeps the attempts from running out first.
    for (int i = 0; i < 2000; ++i) retry.delay();
    EXPECT_DOUBLE_EQ(retry.sleep(), 60.0);
}

TEST(Retry, ExpendMakesTheNextDelayTheLast) {
    ManualClock clock;
    Retry retry(1.0, std::nullopt, 9, &clock);
    retry.delay();
    retry.delay();
    ASSERT_EQ(retry.attempt(), 2);
    // expend moves the counter to one below the limit, here from 2 to 9 - 1 = 8. The object still
    // tests true at 8, and the next delay takes it to 9, where it tests false.
    retry.expend();
    EXPECT_EQ(retry.attempt(), 8);
    EXPECT_TRUE(retry);
    retry.delay();
    EXPECT_FALSE(retry);

    // expend never lowers the counter: a start at 8, 9 or 12 stays as it is. The start at 12 also
    // shows that delay itself keeps counting past the limit without throwing, so callers have to
    // test the object.
    for (std::int64_t start : {8, 9, 12}) {
        SCOPED_TRACE(start);
        Retry at(1.0, std::nullopt, 9, &clock);
        for (std::int64_t i = 0; i < start; ++i) at.delay();
        at.expend();
        EXPECT_EQ(at.attempt(), start);
    }
}

TEST(Retry, WaitFollowsTheClockAndIsNonBlockingOnly) {
    ManualClock clock;
    Retry retry(1.0, std::nullopt, 10, &clock);
    // With no delay recorded there is no deadline, so the first attempt may go ahead at once.
    EXPECT_TRUE(retry.wait(0));
    retry.delay();  // 8 s
    EXPECT_FALSE(retry.wait(0));
    clock.advance(7.5);
    EXPECT_FALSE(retry.wait(0));
    // The clock now stands 7.5 + 0.5 = 8 seconds after the delay. The deadline itself already
    // counts as reached.
    clock.advance(0.5);
    EXPECT_TRUE(retry.wait(0));

    retry.delay();  // 16 s
    EXPECT_FALSE(retry.wait(0));
    // reset drops the pending 16 second pause together with the counter, so the next wait succeeds
    // although the clock has not moved.
    retry.reset();
    EXPECT_EQ(retry.attempt(), 0);
    EXPECT_DOUBLE_EQ(retry.sleep(), 0);
    EXPECT_TRUE(retry.wait(0));

    // Any timeout other than zero is refused, including a negative one and one as small as a
    // millisecond. The deadline was cleared just above, so the argument is rejected even when no
    // waiting would be needed.
    for (double timeout : {1.0, -1.0, 0.001}) {
        SCOPED_TRACE(timeout);
        try {
            (void)retry.wait(timeout);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "only non-blocking calls are supported");
        }
    }
}

TEST(Retry, GuardCountsHttpErrorsOnly) {
    ManualClock clock;
    {
        // With a limit of 1 the first HTTPError already uses up the attempts, and the caller sees
        // RetryLimitError in its place.
        Retry retry(1.0, std::nullopt, 1, &clock);
        try {
            retry.guard([] { throw HTTPError("500"); });
            ADD_FAILURE() << "no exception";
        } catch (const RetryLimitError& e) {
            EXPECT_STREQ(e.what(), "Reached retries limit: 1");
        }
    }
    {
        Retry retry(1.0, std::nullopt, 3, &clock);
        // Below the limit guard swallows the HTTPError and records a delay, so no exception tells
        // the caller that the call failed; the counter and the pause do. Two failures give attempt
        // 2 and a pause of 16 seconds, and the third reaches the limit of 3 and throws.
        EXPECT_NO_THROW(retry.guard([] { throw HTTPError("500"); }));
        EXPECT_NO_THROW(retry.guard([] { throw HTTPError("500"); }));
        EXPECT_EQ(retry.attempt(), 2);
        EXPECT_DOUBLE_EQ(retry.sleep(), 16);
        EXPECT_THROW(retry.guard([] { throw HTTPError("500"); }), RetryLimitError);
        EXPECT_EQ(retry.attempt(), 3);
    }
    {
        Retry retry(1.0, std::nullopt, 3, &clock);
        // Exceptions other than HTTPError pass through unchanged and leave the counter alone, so a
        // lost connection does not use up attempts here.
        EXPECT_THROW(retry.guard([] { throw ConnectionError("down"); }), ConnectionError);
        EXPECT_THROW(retry.guard([] { throw std::runtime_error("other"); }), std::runtime_error);
        EXPECT_EQ(retry.attempt(), 0);
        bool ran = false;
        retry.guard([&] { ran = true; });
        EXPECT_TRUE(ran);
        EXPECT_EQ(retry.attempt(), 0);
    }
}

// ---- parse_retry_header ----------------------------------------------------------

TEST(ParseRetryHeader, NumbersAndDates) {
    // "Wed, 21 Oct 2015 07:28:30 GMT"
    constexpr double kDate = 1445412510;
    struct Case {
        std::optional<std::string> value;
        double now;
        std::int64_t expected;
    };
    // The result is in whole seconds from now: a plain number is returned as it is, and a date has
    // now subtracted, which makes a past date negative (-100 above). The zone is not applied:
    // +0200 gives the same 30 as GMT, where applying it would give 30 - 7200 = -7170. Missing
    // seconds count as zero, so 07:28 is kDate - 30 and lies 30 seconds after kDate - 60.
    // Unreadable text and impossible dates such as 30 Feb give 0, which a caller cannot tell from
    // a real "0".
    const std::vector<Case> cases = {
        {"120", kDate, 120},
        {" 120 ", kDate, 120},
        {"0", kDate, 0},
        {"Wed, 21 Oct 2015 07:28:30 GMT", kDate - 30, 30},
        {"Wed, 21 Oct 2015 07:28:30 GMT", kDate + 100, -100},
        {"21 Oct 2015 07:28:30 GMT", kDate - 30, 30},
        {"Wed, 21 Oct 2015 07:28:30 +0200", kDate - 30, 30},
        {"Wed, 21 Oct 2015 07:28:30 -0800", kDate, 0},
        {"Wed, 21 Oct 15 07:28:30 GMT", kDate - 30, 30},
        {"Thu, 01 Jan 70 00:01:00 GMT", 0, 60},
        {"Wed, 21 Oct 2015 07:28 GMT", kDate - 60, 30},
        {"soon", kDate, 0},
        {"12s", kDate, 0},
        // One sign at most.
        {"+5", kDate, 5},
        {"-5", kDate, -5},
        {"+-5", kDate, 0},
        {"-+5", kDate, 0},
        {"++5", kDate, 0},
        {"+", kDate, 0},
        {"+ 5", kDate, 0},
        {std::nullopt, kDate, 0},
        {"", kDate, 0},
        {"Wed, 32 Oct 2015 07:28:30 GMT", kDate, 0},
        {"Wed, 30 Feb 2015 07:28:30 GMT", kDate, 0},
        {"Wed, 21 Oct 2015 25:28:30 GMT", kDate, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<none>"));
        EXPECT_EQ(parse_retry_header(c.value, c.now), c.expected);
    }
}

// ---- error classes -----------------------------------------------------------

TEST(ErrorClasses, LibcurlCodes) {
    struct Case {
        // A plain int and not CURLcode, so that the table can also hold a number outside the
        // enumeration.
        int code;
        ErrorClass expected;
    };
    // Numbers that libcurl does not define, or no longer uses, fall into the
    // generic class like every unnamed code.
    constexpr int kNotALibcurlCode = -1;
    // A host name that does not resolve is classed as ProxyError, the same as an unresolved proxy.
    // libcurl uses CURLE_OPERATION_TIMEDOUT for every kind of timeout, so ConnectTimeout can also
    // mean a transfer that stalled after connecting. CURLE_OK maps to HTTPClientError like any
    // unnamed code, so callers must check for success before they ask for a class.
    const std::array cases = {
        Case{CURLE_UNSUPPORTED_PROTOCOL, ErrorClass::ConnectionError},
        Case{CURLE_COULDNT_CONNECT, ErrorClass::ConnectionError},
        Case{CURLE_SEND_ERROR, ErrorClass::ConnectionError},
        Case{CURLE_RECV_ERROR, ErrorClass::ConnectionError},
        Case{CURLE_URL_MALFORMAT, ErrorClass::InvalidURL},
        Case{CURLE_COULDNT_RESOLVE_PROXY, ErrorClass::ProxyError},
        Case{CURLE_COULDNT_RESOLVE_HOST, ErrorClass::ProxyError},
        Case{CURLE_OPERATION_TIMEDOUT, ErrorClass::ConnectTimeout},
        Case{CURLE_SSL_CONNECT_ERROR, ErrorClass::SSLError},
        Case{CURLE_SSL_ENGINE_NOTFOUND, ErrorClass::SSLError},
        Case{CURLE_SSL_ENGINE_SETFAILED, ErrorClass::SSLError},
        Case{CURLE_SSL_CERTPROBLEM, ErrorClass::SSLError},
        Case{CURLE_SSL_CIPHER, ErrorClass::SSLError},
        Case{CURLE_SSL_ENGINE_INITFAILED, ErrorClass::SSLError},
        Case{CURLE_SSL_SHUTDOWN_FAILED, ErrorClass::SSLError},
        Case{CURLE_TOO_MANY_REDIRECTS, ErrorClass::TooManyRedirects},
        Case{CURLE_OK, ErrorClass::HTTPClientError},
        Case{CURLE_FAILED_INIT, ErrorClass::HTTPClientError},
        Case{CURLE_NOT_BUILT_IN, ErrorClass::HTTPClientError},
        Case{CURLE_PARTIAL_FILE, ErrorClass::HTTPClientError},
        // A certificate that does not verify is not an SSLError here.
        Case{CURLE_PEER_FAILED_VERIFICATION, ErrorClass::HTTPClientError},
        Case{CURLE_OBSOLETE51, ErrorClass::HTTPClientError},
        Case{CURLE_UNRECOVERABLE_POLL, ErrorClass::HTTPClientError},
        Case{kNotALibcurlCode, ErrorClass::HTTPClientError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(get_error_class(c.code), c.expected) << error_class_name(get_error_class(c.code));
    }
}

// Raises each class and records which handlers would take it.
struct Caught {
    bool connection = false;
    bool timeout = false;
    bool client = false;
    bool request = false;
    bool invalid_value = false;
    // The most specific class recognised; it stays empty if nothing was raised or the type is not
    // one of those tested for.
    std::string name;
};

// Goes through raise_error, so it checks both the choice of the C++ type and that type's bases.
// The base flags come from dynamic_cast on the caught object, which looks at its run-time type and
// so finds bases on other branches than RequestException. An exception outside that family would
// leave this function and fail the calling test.
Caught classify(ErrorClass error_class) {
    Caught caught;
    try {
        raise_error(error_class, "boom", nullptr, nullptr);
    } catch (const RequestException& e) {
        caught.request = true;
        caught.connection = dynamic_cast<const ConnectionError*>(&e) != nullptr;
        caught.timeout = dynamic_cast<const Timeout*>(&e) != nullptr;
        caught.client = dynamic_cast<const HTTPClientError*>(&e) != nullptr;
        caught.invalid_value = dynamic_cast<const InvalidValue*>(&e) != nullptr;
        EXPECT_STREQ(e.what(), "boom");
        // The order matters: ConnectTimeout, ProxyError and SSLError are all ConnectionErrors too,
        // so the general class may be tested only after them, or they would be given its name.
        if (dynamic_cast<const ConnectTimeout*>(&e))
            caught.name = "ConnectTimeout";
        else if (dynamic_cast<const ProxyError*>(&e))
            caught.name = "ProxyError";
        else if (dynamic_cast<const SSLError*>(&e))
            caught.name = "SSLError";
        else if (dynamic_cast<const TooManyRedirects*>(&e))
            caught.name = "TooManyRedirects";
        else if (dynamic_cast<const InvalidURL*>(&e))
            caught.name = "InvalidURL";
        else if (caught.connection)
            caught.name = "ConnectionError";
        else if (caught.client)
            caught.name = "HTTPClientError";
    }
    return caught;
}

TEST(ErrorClasses, FamilyRelations) {
    struct Case {
        ErrorClass error_class;
        bool connection;
        bool timeout;
        bool client;
        bool invalid_value;
    };
    // HTTPClientError is not the root of the family: a handler for it misses connection failures,
    // redirect loops and bad URLs. Only RequestException takes all seven. InvalidURL also counts
    // as an InvalidValue, so code that handles bad arguments can catch it.
    const std::array cases = {
        Case{ErrorClass::HTTPClientError, false, false, true, false},
        Case{ErrorClass::ConnectionError, true, false, false, false},
        Case{ErrorClass::ProxyError, true, false, false, false},
        Case{ErrorClass::SSLError, true, false, false, false},
        Case{ErrorClass::ConnectTimeout, true, true, false, false},
        Case{ErrorClass::TooManyRedirects, false, false, false, false},
        Case{ErrorClass::InvalidURL, false, false, false, true},
    };
    for (const auto& c : cases) {
        const std::string name = error_class_name(c.error_class);
        SCOPED_TRACE(name);
        const Caught caught = classify(c.error_class);
        EXPECT_TRUE(caught.request);
        EXPECT_EQ(caught.name, name);
        EXPECT_EQ(caught.connection, c.connection);
        EXPECT_EQ(caught.timeout, c.timeout);
        EXPECT_EQ(caught.client, c.client);
        EXPECT_EQ(caught.invalid_value, c.invalid_value);
    }
}

// ConnectTimeout has two parents, ConnectionError and Timeout. A C++ handler does not match a base
// that occurs twice in the thrown object, so without a shared virtual root the std::exception
// handler below would be passed over and the exception would escape the test.
TEST(ErrorClasses, ConnectTimeoutIsTakenByEveryHandler) {
    auto raise = [] { throw ConnectTimeout("slow"); };
    try {
        raise();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "slow");
    }
    try {
        raise();
    } catch (const Timeout& e) {
        EXPECT_STREQ(e.what(), "slow");
    }
    try {
        raise();
    } catch (const std::exception& e) {
        // One message through the virtual root, not an ambiguous base.
        EXPECT_STREQ(e.what(), "slow");
    }
    try {
        throw InvalidURL("bad");
    } catch (const InvalidValue&) {
        SUCCEED();
    }
    // InvalidURL also has more than one parent, so std::exception must be a single, unambiguous
    // base here as well.
    EXPECT_THROW(throw InvalidURL("bad"), std::exception);
    // Not a request failure: request handlers must not take it.
    bool taken_as_request = false;
    // Two nested blocks are needed: the inner handler would set the flag if RetryLimitError
    // belonged to the request family, and the outer one takes it otherwise, so that the check
    // after it is reached.
    try {
        try {
            throw RetryLimitError("Reached retries limit: 1");
        } catch (const RequestException&) {
            taken_as_request = true;
        }
    } catch (const RetryLimitError&) {
    }
    EXPECT_FALSE(taken_as_request);
}

TEST(ErrorClasses, RaiseErrorAttachesRequestAndResponse) {
    auto request = std::make_shared<const Request>("get", std::monostate{}, Headers{}, std::nullopt,
                                                   false, std::nullopt);
    auto response = std::make_shared<Response>(request, false);
    // A second request, different from the one inside the response, shows which of the two an
    // error ends up with. The comparisons below are between shared pointers, so they ask for the
    // same object and not for equal contents.
    auto other = std::make_shared<const Request>("post", std::monostate{}, Headers{}, std::nullopt,
                                                 false, std::nullopt);
    // A virtual base is constructed by the most derived class, so each class has to pass on
    // request and response itself. That is why classes of different shape are run through the same
    // checks.
    for (ErrorClass error_class :
         {ErrorClass::HTTPClientError, ErrorClass::ConnectionError, ErrorClass::ConnectTimeout,
          ErrorClass::InvalidURL, ErrorClass::TooManyRedirects}) {
        SCOPED_TRACE(error_class_name(error_class));
        try {
            raise_error(error_class, "m", other, response);
        } catch (const RequestException& e) {
            EXPECT_EQ(e.request(), other);
            EXPECT_EQ(e.response(), response);
        }
        try {
            // Without a request of its own the error takes the one held by the response. A request
            // that is given wins, as the block above shows, and with neither both stay null.
            raise_error(error_class, "m", nullptr, response);
        } catch (const RequestException& e) {
            EXPECT_EQ(e.request(), request);
            EXPECT_EQ(e.response(), response);
        }
        try {
            raise_error(error_class, "m", nullptr, nullptr);
        } catch (const RequestException& e) {
            EXPECT_EQ(e.request(), nullptr);
            EXPECT_EQ(e.response(), nullptr);
        }
    }
}

// ---- Request -----------------------------------------------------------------

TEST(Request, TextBodyMustBeAJsonDocumentThatIsNotEmpty) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // Emptiness is judged on the parsed value, by the rule Python uses for truth: empty
    // containers, the empty string, zero, false and null are refused. [0] passes because the array
    // has an element, whatever that element is. Text that is not JSON is refused with the same
    // exception type.
    const std::array cases = {
        Case{"{}", false},   Case{"[]", false},        Case{"\"\"", false}, Case{"0", false},
        Case{"0.0", false},  Case{"false", false},     Case{"null", false}, Case{"not json", false},
        Case{"", false},     Case{"{\"a\": 1}", true}, Case{"[1]", true},   Case{"1", true},
        Case{"\"x\"", true}, Case{"true", true},       Case{"[0]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Wrapping the construction in a lambda lets both macros run it. The explicit std::string
        // makes the body the text kind, the one that is checked as JSON.
        auto make = [&] {
            return Request("post", std::string(c.text), Headers{}, std::nullopt, false,
                           std::nullopt);
        };
        if (c.accepted) {
            EXPECT_NO_THROW(make());
        } else {
            EXPECT_THROW(make(), std::invalid_argument);
        }
    }
    // Other body kinds are not checked as text.
    EXPECT_NO_THROW(Request("post", Json::object(), Headers{}, std::nullopt, false, std::nullopt));
    // A default-constructed StreamBody is refused when the request is built, not later during the
    // transfer. The empty Json::object() above is accepted, although the text {} is not.
    EXPECT_THROW(Request("post", StreamBody{}, Headers{}, std::nullopt, false, std::nullopt),
                 std::invalid_argument);
}

TEST(Request, CookiesJoinedAndNamesOnly) {
    struct Case {
        std::optional<Cookies> cookies;
        std::optional<std::string> joined;
        const char* names;
    };
    // An empty cookie set and no cookies at all stay distinct in cookies(), which gives an empty
    // string for the one and nullopt for the other. cookie_names prints [] for both.
    const std::array cases = {
        Case{Cookies{{"a", "1"}, {"b", "2"}}, "a=1; b=2", "['a', 'b']"},
        Case{Cookies{{"sid", "secret"}}, "sid=secret", "['sid']"},
        Case{Cookies{}, "", "[]"},
        Case{std::nullopt, std::nullopt, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        Request request("get", std::monostate{}, Headers{}, c.cookies, false, std::nullopt);
        EXPECT_EQ(request.cookies(), c.joined);
        EXPECT_EQ(cookie_names(c.cookies), c.names);
        // Guards the rule that names may be printed but values may not; the sid row is the one
        // with a value that could be found.
        EXPECT_EQ(cookie_names(c.cookies).find("secret"), std::string::npos);
    }
}

// ---- Response bodies ------------------------------------------------------------

// A body fed the way libcurl's write callback does, in pieces.
std::shared_ptr<Response> received(const std::string& bytes, bool stream) {
    auto request = std::make_shared<const Request>("get", std::monostate{}, Headers{}, std::nullopt,
                                                   stream, std::nullopt);
    auto response = std::make_shared<Response>(request, stream);
    // Writes belong between enter and leave, and the body is read only after leave. An empty body
    // makes no write at all, so that case also covers a response that never received data.
    response->enter();
    // 7777 is no multiple of the 4096 byte chunk size used for reading, so the pieces written and
    // the chunks read end at different places. substr shortens the last piece to what is left.
    for (std::size_t pos = 0; pos < bytes.size(); pos += 7777) {
        EXPECT_TRUE(response->write(std::string_view(bytes).substr(pos, 7777)));
    }
    response->leave();
    return response;
}

TEST(ResponseBody, InMemoryAndSpilledBodiesIterateInChunks) {
    // Larger than the in-memory limit by 12345 bytes, so this body takes the spilled path while
    // the other two stay in memory.
    std::string big(SPOOL_MAX_MEMORY + 12345, '\0');
    // The pattern repeats every 251 bytes, and 4096 = 16 * 251 + 80, so neighbouring chunks start
    // at different points of it and a lost or swapped chunk changes the result. It contains zero
    // bytes and values above 127, which a body treated as text could damage.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
    for (const std::string& bytes : {std::string(), std::string("abc"), big}) {
        for (std::size_t chunk_size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
            for (bool stream : {false, true}) {
                SCOPED_TRACE(testing::Message() << bytes.size() << " bytes, chunk " << chunk_size
                                                << (stream ? ", streamed" : ""));
                // One callback with two assertions for every byte would take too long on the large
                // body.
                if (bytes.size() > 100000 && chunk_size == 1) continue;
                auto response = received(bytes, stream);
                // A zero chunk size means the default one, for either path.
                const std::size_t limit = chunk_size == 0 ? ITER_CHUNK_SIZE : chunk_size;
                std::string joined;
                response->iter_content(
                    [&](std::string_view chunk) {
                        EXPECT_LE(chunk.size(), limit);
                        // Chunks may be shorter than the limit but never empty, so for an empty
                        // body the callback must not be called at all.
                        EXPECT_FALSE(chunk.empty());
                        joined.append(chunk);
                    },
                    chunk_size);
                // Compared inside EXPECT_TRUE so that a failure does not print two whole bodies.
                EXPECT_TRUE(joined == bytes);
                if (stream) {
                    // A streamed body can only be iterated, and content() throws. For one that is
                    // not streamed, content() still returns everything after iter_content has run,
                    // so iterating does not use the body up.
                    EXPECT_THROW((void)response->content(), HTTPClientError);
                } else {
                    EXPECT_TRUE(response->content() == bytes);
                }
            }
        }
    }
}

TEST(ResponseBody, JsonOfTheBody) {
    EXPECT_EQ(received("{\"a\": [1]}", false)->json()["a"][0], 1);
    // An empty body, plain text and a document that breaks off all give the client's own error
    // with one fixed message, and not the JSON parser's exception. The error carries the request,
    // so a handler can tell which call it belongs to.
    for (const char* text : {"", "not json", "{"}) {
        SCOPED_TRACE(text);
        auto response = received(text, false);
        try {
            (void)response->json();
            ADD_FAILURE() << "no exception";
        } catch (const HTTPClientError& e) {
            EXPECT_STREQ(e.what(), "Response is not JSON serializable");
            EXPECT_EQ(e.request(), response->request());
        }
    }
}

// ---- authorisation -------------------------------------------------------------

TEST(Auth, HeaderText) {
    struct Case {
        const char* name;
        std::shared_ptr<const AuthBase> auth;
        std::optional<std::string> expected;
    };
    auto none = [] { return std::optional<std::string>(); };
    // An empty token and a source that returns nothing are treated alike: no Authorization header
    // is set, instead of one with a scheme and no token.
    const std::vector<Case> cases = {
        {"oauth", std::make_shared<OAuth2>(std::string("T")),
         "OAUTH oauth_token=T,oauth_version=2.0"},
        {"bearer", std::make_shared<Bearer>(std::string("T")), "Bearer T"},
        {"oauth empty", std::make_shared<OAuth2>(std::string()), std::nullopt},
        {"bearer empty", std::make_shared<Bearer>(std::string()), std::nullopt},
        {"oauth absent", std::make_shared<OAuth2>(OAuth2::TokenSource(none)), std::nullopt},
        {"bearer absent", std::make_shared<Bearer>(OAuth2::TokenSource(none)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers{{"Accept", "*/*"}};
        c.auth->apply(headers);
        EXPECT_EQ(headers.get("Authorization"), c.expected);
        // Accept must survive in both cases, which gives two headers with a token and one without.
        EXPECT_EQ(headers.size(), c.expected ? 2u : 1u);
        if (c.expected) {
            EXPECT_EQ(headers.pairs().back().first, "Authorization");
        }
    }
}

// A token is one header value: one that could end the line (or cut it short)
// is refused by the client's own error before anything is sent, and the
// error does not quote it.
TEST(Auth, TokenWithAControlCharacterIsNeverApplied) {
    struct Case {
        const char* name;
        // A std::string and not a C string, because the NUL row needs its full length of 4 + 1 + 4
        // = 9 bytes. Read as a C string it would end after Zq9s and look like a valid token.
        std::string token;
    };
    const std::vector<Case> cases = {
        {"CR LF and a header", "Zq9s\r\nX-Injected: 1"},
        {"LF alone", "Zq9s\nX-Injected: 1"},
        {"CR alone", "Zq9s\rX"},
        {"NUL", std::string("Zq9s\0rest", 9)},
        {"tab", "Zq9s\tX"},
        {"DEL", "Zq9s\x7f"},
        {"line break at the end", "Zq9s\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::shared_ptr<const AuthBase>& auth :
             {std::shared_ptr<const AuthBase>(std::make_shared<OAuth2>(c.token)),
              std::shared_ptr<const AuthBase>(std::make_shared<Bearer>(c.token))}) {
            Headers headers{{"Accept", "*/*"}};
            try {
                auth->apply(headers);
                ADD_FAILURE() << "applied";
            } catch (const HTTPClientError& e) {
                // Every token in the table begins with Zq9s, so finding that text in the message
                // would mean that the error quotes the token.
                EXPECT_EQ(std::string(e.what()).find("Zq9s"), std::string::npos) << e.what();
            }
            // apply must check the token before it touches the headers, so that a refusal leaves
            // them exactly as they were.
            EXPECT_EQ(headers, (Headers{{"Accept", "*/*"}}));
        }
    }
    // Printable tokens of every other kind go out as they are.
    Headers headers;
    // The token is written without quoting or escaping, even where it holds an equals sign, which
    // the header text also uses between name and value.
    OAuth2(std::string("a-b_c.d~e+f/g=")).apply(headers);
    EXPECT_EQ(headers.get("Authorization"), "OAUTH oauth_token=a-b_c.d~e+f/g=,oauth_version=2.0");
}

TEST(Auth, TokenSourceAskedOnEveryApply) {
    int calls = 0;
    // The source is asked again for each apply and its answer is not kept, so a token renewed
    // between two requests is used from the next one on. The counter ends at 2, which also rules
    // out a second call within one apply.
    OAuth2 auth(OAuth2::TokenSource([&]() -> std::optional<std::string> {
        ++calls;
        return "t" + std::to_string(calls);
    }));
    Headers first;
    auth.apply(first);
    Headers second;
    auth.apply(second);
    EXPECT_EQ(first.get("Authorization"), "OAUTH oauth_token=t1,oauth_version=2.0");
    EXPECT_EQ(second.get("Authorization"), "OAUTH oauth_token=t2,oauth_version=2.0");
    EXPECT_EQ(calls, 2);
}

// A working authorisation that is neither OAuth2 nor Bearer, so that the adapter can refuse it for
// its type alone.
class OtherAuth : public AuthBase {
  public:
    void apply(Headers& headers) const override { headers.set("X-Other", "1"); }
};

TEST(Auth, OnlyOAuth2KindsAreAccepted) {
    // A null auth is accepted and means that none is set.
    CurlAdapter adapter({}, nullptr);
    try {
        adapter.set_auth(std::make_shared<OtherAuth>());
        ADD_FAILURE() << "no exception";
    } catch (const HTTPClientError& e) {
        EXPECT_STREQ(e.what(), "OAuth2 is the only supported auth token at the moment");
    }
    // The refused object was not stored: the check comes before the assignment, and the earlier
    // value, here null, stays.
    EXPECT_EQ(adapter.auth(), nullptr);
    // The constructor applies the same rule as set_auth, so an unsupported kind cannot get in that
    // way.
    EXPECT_THROW(CurlAdapter({}, std::make_shared<OtherAuth>()), HTTPClientError);
    auto bearer = std::make_shared<Bearer>(std::string("T"));
    EXPECT_NO_THROW(adapter.set_auth(bearer));
    EXPECT_EQ(adapter.auth(), bearer);
}

// ---- request identifiers -------------------------------------------------------

TEST(RequestId, RandomVersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = new_request_id();
        // 32 hex digits and 4 hyphens make 36 characters. ASSERT ends the test at the first bad
        // identifier instead of reporting up to a thousand.
        ASSERT_EQ(id.size(), 36u) << id;
        ASSERT_TRUE(test::is_uuid4(id)) << id;
        seen.insert(id);
    }
    // A version 4 UUID has 122 random bits, so a repeat among 1000 would point to a broken
    // generator and not to chance.
    EXPECT_EQ(seen.size(), 1000u);
}

// ---- redirects -------------------------------------------------------------------

struct RedirectCase {
    const char* location;
    // The absolute address after resolving location against the page it came from, which is also
    // filled in when the redirect is refused.
    const char* target;
    bool allowed;
};

// From https://files.acme.example/api/v1/fs-content/a/b.docx: only https on
// the same host and port is followed, whatever form the Location takes.
TEST(RedirectPolicy, OnlyHttpsOnTheSameHostAndPort) {
    const std::string from = "https://files.acme.example/api/v1/fs-content/a/b.docx";
    // Relative forms are resolved first and judged afterwards. c.docx replaces the last path
    // segment b.docx, ?version=2 keeps the whole path, and //evil.example/x takes over only the
    // scheme and so leads to another host. The scheme is lowercased, while the host keeps its
    // spelling and is compared without regard to case. An explicit :443 equals the https default
    // but stays in the target, and a space becomes %20.
    const RedirectCase cases[] = {
        {"https://files.acme.example/other", "https://files.acme.example/other", true},
        {"/api/v1/fs-content/c.docx", "https://files.acme.example/api/v1/fs-content/c.docx", true},
        {"c.docx", "https://files.acme.example/api/v1/fs-content/a/c.docx", true},
        {"HTTPS://FILES.ACME.EXAMPLE/x", "https://FILES.ACME.EXAMPLE/x", true},
        {"https://files.acme.example:443/x", "https://files.acme.example:443/x", true},
        {"?version=2", "https://files.acme.example/api/v1/fs-content/a/b.docx?version=2", true},
        {"/a b", "https://files.acme.example/a%20b", true},
        {"http://files.acme.example/x", "http://files.acme.example/x", false},
        {"https://evil.example/x", "https://evil.example/x", false},
        {"//evil.example/x", "https://evil.example/x", false},
        {"https://files.acme.example.evil.example/x", "https://files.acme.example.evil.example/x",
         false},
        {"https://127.0.0.1/x", "https://127.0.0.1/x", false},
        {"https://localhost/x", "https://localhost/x", false},
        {"https://10.0.0.1/admin", "https://10.0.0.1/admin", false},
        {"https://files.acme.example:8443/x", "https://files.acme.example:8443/x", false},
        {"https://user:pw@files.acme.example/x", "https://user:pw@files.acme.example/x", false},
        {"https://files.acme.example@evil.example/x", "https://files.acme.example@evil.example/x",
         false},
        {"ftp://files.acme.example/x", "ftp://files.acme.example/x", false},
        {"file:///etc/passwd", "file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const RedirectVerdict verdict = judge_redirect(from, c.location);
        EXPECT_EQ(verdict.allowed, c.allowed);
        EXPECT_EQ(verdict.target, c.target);
    }
    // A port of its own on both sides must match too.
    EXPECT_TRUE(judge_redirect("https://acme.localhost:8443/a", "/b").allowed);
    // Without an explicit port https means 443, which differs from 8443, so the same host name
    // alone does not suffice.
    EXPECT_FALSE(
        judge_redirect("https://acme.localhost:8443/a", "https://acme.localhost/b").allowed);
    // A starting address that cannot be parsed gives a refusal and not an exception, since there
    // is nothing to compare the target with.
    EXPECT_FALSE(judge_redirect("not a url", "/b").allowed);
}

// ---- body limit --------------------------------------------------------------------

TEST(ResponseBody, WritesStopAtTheLimitAndSaySo) {
    Response response(nullptr, /*stream=*/false);
    // The limit is set before the first write. It counts the body as a whole and not each piece: 5
    // + 5 = 10 just fits.
    response.limit_body(10);
    response.enter();
    EXPECT_TRUE(response.write("12345"));
    EXPECT_TRUE(response.write("67890"));
    // Reaching the limit exactly is not an overrun; the flag is set only once a further byte is
    // refused.
    EXPECT_FALSE(response.over_limit());
    // libcurl ends a transfer when its write callback reports fewer bytes than it was given, so a
    // false result here is what lets the caller stop the download. over_limit then tells this
    // cause from other write failures.
    EXPECT_FALSE(response.write("x"));
    EXPECT_TRUE(response.over_limit());
    response.leave();
    // The refused byte is not stored, and what arrived before it stays readable.
    EXPECT_EQ(response.content(), "1234567890");
}

}  // namespace
}  // namespace tandril::http
