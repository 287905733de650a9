#pragma once
// The CORS tool: answers every preflight (OPTIONS) itself with 204 and the
// CORS headers, so no endpoint runs for it.

#include "engine/request_tools.h"

namespace tandril::api {

inline constexpr int CORS_PRIORITY = 40;

// Returns true when the request was a preflight and has been answered.
bool cors_preflight(const httplib::Request& req, httplib::Response& res);

}  // namespace tandril::api
