// The host name the domain check compares, read from origins and CFS URLs
// the way Python's urlparse reads them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trust/statement_verifier.h"
#include "trust/url_host.h"

namespace tandril::trust {
namespace {

TEST(UrlHostName, ReadsTheHostOfOriginsAndUrls) {
    struct Case {
        const char* url;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"https://acme.example", "acme.example"},
        {"https://Acme.Example:8443", "acme.example"},
        {"https://acme.example/rest/x?y=1#z", "acme.example"},
        {"https://user:pw@acme.example:443/x", "acme.example"},
        {"https://a@b@acme.example", "acme.example"},
        {"https://[::1]:9404/tandril", "::1"},
        {"HTTPS://ACME.EXAMPLE", "acme.example"},
        {"//acme.example/x", "acme.example"},
        {" \thttps://acme.example", "acme.example"},
        {"acme.example", std::nullopt},
        {"https://", std::nullopt},
        {"https://:443", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"https://[::1", std::nullopt},
    };
    for (const Case& c : cases) {
        // Compares optionals, so an empty string returned in place of nullopt would fail.
        EXPECT_EQ(url_host_name(c.url), c.host) << c.url;
    }
}

TEST(Base64AlphabetOnly, DropsWhatALenientDecoderSkips) {
    EXPECT_EQ(base64_alphabet_only("MEUC\nIQ D+/\r\n9=="), "MEUCIQD+/9==");
    // The URL-safe characters "-" and "_" are dropped, not translated to "+" and "/", while "="
    // padding is kept, as the line above shows.
    EXPECT_EQ(base64_alphabet_only("a-b_c.d"), "abcd");
    EXPECT_EQ(base64_alphabet_only(""), "");
}

}  // namespace
}  // namespace tandril::trust
