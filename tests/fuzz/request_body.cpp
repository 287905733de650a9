// Request bodies of the local web API through the "validate" tool and the
// body rules of `edit` and `status`: the JSON parser, the rule language and
// every validator (Length, Url, Path, FileExtension, BroldaDomain).
//
// Input: one byte of choices, then the body.
//   bit 0     the endpoint: edit or status
//   bits 1-2  the method: POST, PUT, PATCH (PATCH twice)
//   bit 3     the request carries an Origin header
//   bit 4     the domain check's answer
//   bit 5     the domain check throws instead (as after shutdown)
// The domain check answers from these bits: it never fetches anything.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "api/api_const.h"
#include "api/body_rules.h"
#include "api/validate_tool.h"
#include "fuzz_input.h"

namespace {

using namespace tandril;
using tandril::fuzz::expect;

std::uint8_t choices = 0;

bool stub_domain_check(const std::optional<std::string>&, const std::string&, std::optional<bool>,
                       bool) {
    if (choices & 0x20) throw std::runtime_error("the domain check has shut down");
    return (choices & 0x10) != 0;
}

const api::BodyRules& rules() {
    static const api::BodyRules table{
        {"/tandril/edit", api::edit_body_rule(stub_domain_check)},
        {"/tandril/status", api::status_body_rule()},
    };
    return table;
}

// What a passed body promises the endpoint.
void expect_checked(const std::string& path, const Json& body) {
    expect(body.is_object(), "a checked body is an object");
    if (path == "/tandril/status") {
        expect(body.size() == 1 && body.contains("tokens"), "status: only \"tokens\"");
        const Json& tokens = body["tokens"];
        expect(tokens.is_array() && tokens.size() <= api_const::MAX_STATUS_TOKENS,
               "status: at most MAX_STATUS_TOKENS tokens");
        for (const Json& token : tokens) expect(token.is_number_integer(), "status: integers");
        return;
    }
    for (const char* name : {"cfs_url", "fs_path", "user", "type"})
        expect(body.contains(name) && body[name].is_string(), "edit: the four texts are there");
    expect(body["type"] == "CFS", "edit: type is \"CFS\"");
    expect(body.size() == 4 ||
               (body.size() == 5 && body.contains("cookies") && body["cookies"].is_object()),
           "edit: no member but the rule's");
    const std::string& user = body["user"].get_ref<const std::string&>();
    expect(!user.empty() && user.front() != ' ' && user.back() != ' ', "edit: user is trimmed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    choices = input.take_byte();
    static const char* const methods[] = {"POST", "PUT", "PATCH", "PATCH"};

    httplib::Request req;
    req.path = (choices & 0x01) ? "/tandril/status" : "/tandril/edit";
    req.method = methods[(choices >> 1) & 0x03];
    if (choices & 0x08) req.set_header("Origin", "https://acme.example");
    req.body = input.take_rest();

    httplib::Response res;
    if (api::validate_request(rules(), req, res)) {
        expect(res.status == 400, "a refused body is answered with 400");
    } else {
        expect_checked(req.path, api::checked_body(req));
    }
    return 0;
}
