// Response header lines as libcurl hands them over (HeaderCallback), and the
// redirect check of a "Location" among them (judge_redirect) for an answer
// from https://acme.example/files.
//
// Input: the header block; each line ends at a line feed, which stays part
// of the line as libcurl passes it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/http_client/header_callback.h"
#include "cloud/http_client/redirect_policy.h"
#include "fuzz_input.h"

namespace {

using namespace tandril;
using tandril::fuzz::expect;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Whether an allowed redirect stays on https://acme.example, port 443.
bool stays_on_origin(const std::string& target) {
    const std::string lower = http::lower_ascii(target);
    const std::string_view origin = "https://acme.example";
    if (lower.compare(0, origin.size(), origin) != 0) return false;
    std::string_view rest = std::string_view(lower).substr(origin.size());
    if (rest.substr(0, 4) == ":443") rest.remove_prefix(4);
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view block(reinterpret_cast<const char*>(data), size);
    http::HeaderCallback callback;
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        const std::size_t length = end == std::string_view::npos ? block.size() : end + 1;
        callback.collect(block.substr(0, length));
        block.remove_prefix(length);
    }

    for (const auto& entry : callback.headers) {
        expect(entry.key.find(':') == std::string::npos, "a name holds no colon");
        for (char c : entry.key + entry.value)
            expect(static_cast<unsigned char>(c) < 0x80, "only ASCII is kept");
        expect(entry.value.empty() ||
                   (!is_space(entry.value.front()) && !is_space(entry.value.back())),
               "a value is trimmed");
        expect(callback.headers.find(http::lower_ascii(entry.key)) == &entry.value,
               "a name is found in any letter case");
    }

    if (const std::string* location = callback.headers.find("location")) {
        const http::RedirectVerdict verdict =
            http::judge_redirect("https://acme.example/files", *location);
        expect(!verdict.allowed || stays_on_origin(verdict.target),
               "an allowed redirect stays on the origin");
    }
    return 0;
}
