#include "api/origin_check.h"

#include "api/body_rules.h"
#include "api/cors.h"
#include "core/format_value.h"
#include "core/log.h"
#include "core/log_contexts.h"

namespace tandril::api {

namespace {
constexpr int FORBIDDEN = 403;
}

RequestTool cors_tool(DomainCheck check) {
    auto rule = std::make_shared<Rule>(origin_rule(std::move(check)));
    return RequestTool{"cors", HookPoint::on_start_resource, CORS_PRIORITY,
                       [rule](const httplib::Request& req, httplib::Response& res) {
                           const bool preflight = cors_preflight(req, res);
                           const std::string origin = req.get_header_value("Origin");
                           if (origin.empty()) return preflight;
                           // The answer depends on the Origin header: caches must not mix them.
                           res.set_header("Vary", "Origin");
                           try {
                               rule->check(Json(origin), CheckContext{origin});
                               res.set_header("Access-Control-Allow-Origin", origin);
                               return preflight;
                           } catch (const ValidationError& e) {
                               log::error("Origin validation failed. {}", client_const::CTX_CLIENT,
                                          FormatValue(std::string(e.what())).repr());
                           }
                           if (preflight) return true;
                           res.status = FORBIDDEN;
                           return true;
                       }};
}

}  // namespace tandril::api
