#include <gtest/gtest.h>

#include <mutex>

#include "core/log/log.h"
#include "core/log/rotating_file.h"
#include "core/log/secret_filter.h"
#include "test_support.h"

namespace tandril {
namespace {

using test::read_file;
using test::TempDir;

// ---- secret filter -------------------------------------------------------

struct MaskCase {
    const char* name;
    const char* in;
    const char* out;
};

class SecretFilter : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SecretFilter, MasksTokens) {
    EXPECT_EQ(mask_access_tokens(GetParam().in), GetParam().out);
}

const MaskCase kMaskCases[] = {
    {"uuid_token",
     "GET /tandril/oauth?access_token=0f8fad5b-d9cb-469f-a165-70867728950e&device_id=1",
     "GET /tandril/oauth?access_token=********-****-****-****-************&device_id=1"},
    {"short_token_same_mask", "access_token=ab",
     "access_token=********-****-****-****-************"},
    {"two_occurrences", "access_token=AAA x access_token=b_c-d",
     "access_token=********-****-****-****-************ x "
     "access_token=********-****-****-****-************"},
    // The whole value up to "&", a blank or the end: no part of a token
    // with other characters than letters and digits is left behind.
    {"jwt",
     "GET /tandril/oauth?access_token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"
     "&device_id=1 HTTP/1.1",
     "GET /tandril/oauth?access_token=********-****-****-****-************&device_id=1 HTTP/1.1"},
    {"base64_plus_slash_equals",
     "access_token=ab+cd/ef==", "access_token=********-****-****-****-************"},
    {"percent_escape", "access_token=ab%2Bcd%2F%3D%3D HTTP/1.1",
     "access_token=********-****-****-****-************ HTTP/1.1"},
    {"dot_then_tab", "access_token=abc.def\tnext",
     "access_token=********-****-****-****-************\tnext"},
    {"empty_value_kept", "access_token=&x=1", "access_token=&x=1"},
    {"other_names_untouched", "refresh_token=abc token=def", "refresh_token=abc token=def"},
};

INSTANTIATE_TEST_SUITE_P(Table, SecretFilter, ::testing::ValuesIn(kMaskCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- rotation ------------------------------------------------------------

TEST(RotatingFile, RotatesBeforeReachingTheLimitAndKeepsFiveBackups) {
    TempDir dir;
    auto path = dir / "error.log";
    RotatingFile file(path, 100, 5);
    std::string record(49, 'x');  // 50 bytes with the line feed
    file.write(record);
    EXPECT_EQ(std::filesystem::file_size(path), 50u);
    EXPECT_FALSE(std::filesystem::exists(dir / "error.log.1"));
    // 50 + 50 would bring the file to the limit itself: rotate first.
    file.write(record);
    ASSERT_TRUE(std::filesystem::exists(dir / "error.log.1"));
    EXPECT_EQ(std::filesystem::file_size(dir / "error.log.1"), 50u);
    EXPECT_EQ(std::filesystem::file_size(path), 50u);
    // 50 + 49 stays below the limit: no rotation.
    file.write(std::string(48, 'w'));
    EXPECT_EQ(std::filesystem::file_size(path), 99u);
    EXPECT_FALSE(std::filesystem::exists(dir / "error.log.2"));
    // Seven more rotations: never more than the current file and .1 to .5.
    for (int i = 0; i < 14; ++i) file.write("line " + std::to_string(i) + std::string(60, 'y'));
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(std::filesystem::exists(dir / ("error.log." + std::to_string(i))));
    EXPECT_FALSE(std::filesystem::exists(dir / "error.log.6"));
    // The newest backup holds the record written just before the current one.
    EXPECT_NE(read_file(dir / "error.log.1").find("line 12"), std::string::npos);
    EXPECT_NE(read_file(path).find("line 13"), std::string::npos);
}

TEST(RotatingFile, OversizedRecordIsWrittenWholeAndFilesArePrivate) {
    TempDir dir;
    RotatingFile file(dir / "a.log", 10, 2);
    file.write(std::string(40, 'z'));
    EXPECT_EQ(read_file(dir / "a.log"), std::string(40, 'z') + "\n");
    auto perms = std::filesystem::status(dir / "a.log").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// ---- the log call --------------------------------------------------------

class LogCall : public ::testing::Test {
  protected:
    void TearDown() override { log::shutdown(); }
    std::string error_log() const { return read_file(dir_ / "error.log"); }
    TempDir dir_;
};

TEST_F(LogCall, CallsBeforeInitAreDropped) {
    log::shutdown();
    log::info("dropped {}", "CLIENT  ", 1);
    log::error("dropped too", "CLIENT  ");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "error.log"));
}

TEST_F(LogCall, LayoutTagAndThreshold) {
    log::init(log::WARNING_LEVEL, dir_.path(), {.redirect_stderr = false});
    log::info("hidden {}", "client  ", 1);
    log::warn("Editing: {!r}, {}", "client  ", "/a b.docx", "alice");
    log::error("{} failed", "CERT", "renewal");
    log::log(35, "custom level", "UTIL ");
    auto text = error_log();
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("WARNING ["), std::string::npos);
    EXPECT_NE(text.find("] CLIENT  Editing: '/a b.docx', alice\n"), std::string::npos);
    EXPECT_NE(text.find("ERROR ["), std::string::npos);
    EXPECT_NE(text.find("] CERT renewal failed\n"), std::string::npos);
    EXPECT_NE(text.find("Level 35 ["), std::string::npos);
}

TEST_F(LogCall, InfoIsPaddedToFiveCharacters) {
    log::init(log::DEBUG_LEVEL, dir_.path(), {.redirect_stderr = false});
    log::info("x", "UTIL ");
    log::debug("y", "UTIL ");
    auto text = error_log();
    EXPECT_EQ(text.rfind("INFO  [", 0), 0u);
    EXPECT_NE(text.find("\nDEBUG ["), std::string::npos);
}

TEST_F(LogCall, ExceptionAppendsTracebackAndReachesDestinations) {
    log::init(log::INFO_LEVEL, dir_.path(), {.redirect_stderr = false});
    std::mutex m;
    std::vector<log::Record> seen;
    log::add_error_destination([&](const log::Record& r) {
        std::lock_guard lock(m);
        seen.push_back(r);
    });
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        log::exception("Upload failed for {path}", "monitor ", arg("path", "/x"));
    }
    auto text = error_log();
    EXPECT_NE(text.find("MONITOR Upload failed for /x\nTraceback"), std::string::npos) << text;
    EXPECT_NE(text.find("std::runtime_error: disk full"), std::string::npos);
    std::lock_guard lock(m);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().level, log::ERROR_LEVEL);
    EXPECT_EQ(seen.back().context, "MONITOR ");
    EXPECT_TRUE(seen.back().exception);
}

TEST_F(LogCall, BadTemplateIsStillWritten) {
    log::init(log::INFO_LEVEL, dir_.path(), {.redirect_stderr = false});
    log::info("brace { here", "UTIL ");
    EXPECT_NE(error_log().find("UTIL brace { here: unable to format: "), std::string::npos);
}

TEST_F(LogCall, AccessEntriesAreMasked) {
    log::init(log::INFO_LEVEL, dir_.path(), {.redirect_stderr = false});
    log::access("GET /tandril/oauth?access_token=secret-value-123 HTTP/1.1");
    auto text = read_file(dir_ / "access.log");
    EXPECT_EQ(text.find("secret-value-123"), std::string::npos);
    EXPECT_NE(text.find("access_token=********-****-****-****-************ HTTP/1.1"),
              std::string::npos);
    EXPECT_EQ(error_log().find("oauth"), std::string::npos)
        << "access entries stay out of the error log";
}

}  // namespace
}  // namespace tandril
