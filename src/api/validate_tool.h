#pragma once
// The request tool "validate": checks the JSON body of a POST, PUT or PATCH
// against its endpoint's rule after the body has been read and before the
// endpoint runs (priority 50, after "cors" at 40). A request whose body is
// missing, not JSON, or breaks the rule ends with 400 and the generic error
// body; the reason goes to the log only. On success the endpoint finds the
// checked result in place of the body it was sent (read it with
// checked_body()): trimmed, upper-cased and without extra members.
//
// Each endpoint declares its rule beside its handler (Endpoints::routes()),
// and start-up installs the tool with the rules the endpoints object hands
// out:
//   tools.add(validate_tool(endpoints.body_rules()));
// Endpoints without a rule are not touched.

#include <map>
#include <string>

#include "api/rules.h"
#include "engine/request_tools.h"

namespace tandril::api {

inline constexpr int VALIDATE_PRIORITY = 50;

// Body rules by request path ("/tandril/edit").
using BodyRules = std::map<std::string, Rule>;

// One request through the tool; true when it has answered (400).
bool validate_request(const BodyRules& rules, httplib::Request& req, httplib::Response& res);
RewriteTool validate_tool(BodyRules rules);

// The body an endpoint reads: the checked result once the tool has run.
// Throws nlohmann's parse error for a body that isn't JSON.
Json checked_body(const httplib::Request& req);

}  // namespace tandril::api
