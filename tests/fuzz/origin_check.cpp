// The "Origin" header through the CORS tool: the origin's form
// (is_serialized_origin), then the origin rule (Url, BroldaDomain) with a
// domain check that answers from the input instead of fetching.
//
// Input: one byte of choices, then the Origin header's values, one a line
// (none: no header; several: several headers).
//   bit 0  the domain check's answer
//   bit 1  the domain check throws instead (as after shutdown)
//   bit 2  the request is a preflight (OPTIONS with a requested method)

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "api/origin_check.h"
#include "fuzz_input.h"

namespace {

using namespace tandril;
using tandril::fuzz::expect;

std::uint8_t choices = 0;
int checks = 0;

bool stub_domain_check(const std::optional<std::string>& origin, const std::string& name,
                       std::optional<bool>, bool) {
    ++checks;
    // Only an origin as browsers write it may reach the domain check.
    expect(api::is_serialized_origin(name), "the domain check gets a serialized origin");
    expect(!origin || *origin == name, "the domain check's origin is the header's");
    if (choices & 0x02) throw std::runtime_error("the domain check has shut down");
    return (choices & 0x01) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RequestTool tool = api::cors_tool(stub_domain_check);
    fuzz::Input input(data, size);
    choices = input.take_byte();
    checks = 0;

    httplib::Request req;
    req.path = "/tandril/version";
    req.method = (choices & 0x04) ? "OPTIONS" : "GET";
    if (choices & 0x04) req.set_header("Access-Control-Request-Method", "POST");
    std::vector<std::string> origins;
    // Straight into the header map: set_header() drops a value with a CR or
    // LF, which the server's own reader would hand over.
    while (!input.empty()) {
        origins.push_back(input.take_line());
        req.headers.emplace("Origin", origins.back());
    }

    httplib::Response res;
    const bool answered = tool.fn(req, res);
    for (const std::string& origin : origins) api::is_serialized_origin(origin);

    if (res.has_header("Access-Control-Allow-Origin")) {
        const std::string allowed = res.get_header_value("Access-Control-Allow-Origin");
        expect(origins.size() == 1 && allowed == origins.front(),
               "only the one origin sent is allowed");
        expect(checks > 0 && (choices & 0x03) == 0x01, "only an origin the check passed");
    } else if (!origins.empty() && !(origins.size() == 1 && origins.front().empty()) &&
               !(choices & 0x04)) {
        expect(answered && res.status == 403, "a refused origin is answered with 403");
    }
    return 0;
}
