#include "api/validate_tool.h"

#include <memory>

#include "core/log/log.h"
#include "engine/log_tag.h"

namespace tandril::api {

namespace {

constexpr const char* MSG_INPUT_MISSING = "Input data is missing";
constexpr const char* MSG_NO_JSON = "Should have JSON payload";

bool carries_checked_body(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

// The reason stays out of the answer (the error page writes the generic
// body), so it is written here.
bool refuse(const httplib::Request& req, httplib::Response& res, const std::string& description) {
    log::info("Refused {} {} with 400: {}", client_const::CTX_CLIENT, req.method, req.path,
              description);
    res.status = 400;
    return true;
}

}  // namespace

bool validate_request(const BodyRules& rules, httplib::Request& req, httplib::Response& res) {
    if (!carries_checked_body(req.method)) return false;
    const auto rule = rules.find(req.path);
    if (rule == rules.end()) return false;
    // The parser stops at a NUL as at the end of its input, so a body of a
    // JSON value, a NUL and anything at all would pass as that value. No
    // JSON text holds a raw NUL (not even inside a string).
    const bool nul = req.body.find('\0') != std::string::npos;
    const Json body = nul ? Json(Json::value_t::discarded)
                          : Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) {
        log::error(MSG_INPUT_MISSING, client_const::CTX_CLIENT);
        return refuse(req, res, MSG_NO_JSON);
    }
    CheckContext context;
    if (req.has_header("Origin")) context.origin = req.get_header_value("Origin");
    try {
        req.body = compact_json(rule->second.check(body, context));
    } catch (const ValidationError& e) {
        log::error("Input validation failed: {!r}", client_const::CTX_CLIENT,
                   std::string(e.what()));
        return refuse(req, res, e.what());
    }
    return false;
}

RewriteTool validate_tool(BodyRules rules) {
    // Read-only after start-up: request threads share the rules.
    auto shared = std::make_shared<const BodyRules>(std::move(rules));
    return RewriteTool{"validate", VALIDATE_PRIORITY,
                       [shared](httplib::Request& req, httplib::Response& res) {
                           return validate_request(*shared, req, res);
                       }};
}

Json checked_body(const httplib::Request& req) {
    return Json::parse(req.body);
}

}  // namespace tandril::api
