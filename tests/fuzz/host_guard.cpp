// The "Host" header through the guard against DNS rebinding
// (is_local_host_header and the tool that answers 421 or 400).
//
// Input: the Host header's values, one a line (none: no header; several:
// several headers).

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/host_guard.h"
#include "fuzz_input.h"

namespace {

using namespace tandril;
using tandril::fuzz::expect;

// The only texts the guard may take, compared as the browser sends them.
bool plausible_local(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '[' ||
                             c == ']' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RequestTool tool = api::host_guard_tool();
    fuzz::Input input(data, size);
    httplib::Request req;
    req.method = "GET";
    req.path = "/tandril/version";
    std::vector<std::string> hosts;
    // Straight into the header map: set_header() drops a value with a CR or
    // LF, which the server's own reader would hand over.
    while (!input.empty()) {
        hosts.push_back(input.take_line());
        req.headers.emplace("Host", hosts.back());
    }

    httplib::Response res;
    const bool answered = tool.fn(req, res);
    if (hosts.size() > 1) {
        expect(answered && res.status == 400, "several Host headers: 400");
    } else {
        const std::string host = hosts.empty() ? "" : hosts.front();
        const bool local = api::is_local_host_header(host);
        expect(!local || plausible_local(host), "a local host holds no other character");
        expect(answered == !local, "the guard serves exactly the local names");
        expect(!answered || res.status == 421, "another name: 421");
    }
    return 0;
}
