/*
 * Judges a redirect by comparing URL parts taken from libcurl's parser instead of matching text.
 * The Location is resolved against the answering URL first, and the tests then run on the resolved
 * result. A URL that cannot be parsed returns the default verdict, which refuses.
 */
#include "cloud/http_client/redirect_policy.h"

#include <curl/curl.h>

#include <memory>

#include "cloud/http_client/case_insensitive_dict.h"

namespace tandril::http {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text and the caller must free it, which the unique_ptr does even if
// copying it throws. An absent part gives nullopt, and the credentials test below relies on that.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
    std::unique_ptr<char, TextDeleter> text(raw);
    return std::string(text.get());
}

}  // namespace

RedirectVerdict judge_redirect(const std::string& from, const std::string& location) {
    RedirectVerdict verdict;
    UrlHandle base(curl_url());
    UrlHandle next(curl_url());
    if (!base || !next || curl_url_set(base.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK)
        return verdict;
    // The same resolution libcurl applies when it follows a Location: a
    // relative reference against the answer's URL, blanks encoded.
    const unsigned flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE;
    if (curl_url_set(next.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        curl_url_set(next.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK)
        return verdict;
    // Set before the tests, so a refused redirect still tells the caller where it pointed.
    verdict.target = part(next.get(), CURLUPART_URL).value_or("");

    const auto scheme = part(next.get(), CURLUPART_SCHEME);
    const auto host = part(next.get(), CURLUPART_HOST);
    const auto port = part(next.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const auto base_host = part(base.get(), CURLUPART_HOST);
    const auto base_port = part(base.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const bool credentials =
        part(next.get(), CURLUPART_USER) || part(next.get(), CURLUPART_PASSWORD);
    verdict.allowed = scheme && lower_ascii(*scheme) == "https" && !credentials && host &&
                      base_host && lower_ascii(*host) == lower_ascii(*base_host) && port &&
                      base_port && *port == *base_port;
    return verdict;
}

}  // namespace tandril::http
