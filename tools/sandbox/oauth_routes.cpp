// OAuth endpoints: the authorisation page that hands a new token to the
// agent through the browser, and a plain token endpoint for scripts.

#include "services.h"
#include "util.h"

namespace tandril::sandbox {

using json = nlohmann::json;

namespace {

std::string param(const Request& req, const char* name, const std::string& fallback = "") {
    auto it = req.params.find(name);
    return it == req.params.end() || it->second.empty() ? fallback : it->second;
}

// GET /oauth/authorize?device_id=D&redirect_url=R[&user=U][&agent_url=A]:
// issues a token for U and sends the browser to the agent's oauth endpoint,
// as the service does after the user allowed the agent.
void authorize(Services& s, Request& req, Response& res) {
    std::string device = param(req, "device_id");
    if (device.empty()) throw HttpError(400, "device_id is required");
    std::string user = param(req, "user", "sandbox-user");
    std::string agent = param(req, "agent_url", s.options.agent_url);
    std::string redirect = param(req, "redirect_url", "/");
    TokenInfo token = s.tokens.issue(user, device);
    std::string location = agent +
                           "/tandril/oauth?access_token=" + percent_encode(token.token, false) +
                           "&device_id=" + percent_encode(device, false) +
                           "&redirect_url=" + percent_encode(redirect, false);
    res.set_header("Location", location);
    res.text(302, "Redirecting to the agent\n");
}

// POST /oauth/token with a JSON body or a query {user, device_id}.
void token(Services& s, Request& req, Response& res) {
    std::string user = param(req, "user");
    std::string device = param(req, "device_id");
    auto type = req.header("Content-Type");
    if (type && type->find("json") != std::string::npos) {
        json body = json_body(req);
        user = body.value("user", user);
        device = body.value("device_id", device);
    }
    if (user.empty()) user = "sandbox-user";
    TokenInfo info = s.tokens.issue(user, device);
    res.json(200, json({{"access_token", info.token},
                        {"token_type", "OAUTH"},
                        {"user", info.user},
                        {"device_id", info.device_id}})
                      .dump());
}

}  // namespace

void add_oauth_routes(Router& router, Services& s) {
    router.add("GET", "/oauth/authorize",
               [&s](Request& req, Response& res) { authorize(s, req, res); });
    router.add("POST", "/oauth/token", [&s](Request& req, Response& res) { token(s, req, res); });
}

}  // namespace tandril::sandbox
