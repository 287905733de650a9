#pragma once
// The origin half of the CORS tool: a request whose "Origin" header names a
// page of a signed service domain gets that origin back in
// "Access-Control-Allow-Origin"; any other origin gets no such header, and
// its requests (other than preflights) are refused with 403 before an
// endpoint runs. A request without the header is served as it is.

#include "api/validators.h"
#include "engine/request_tools.h"

namespace tandril::api {

// Preflight answer, then the origin check; true when the request was
// answered (a preflight, or a refused origin).
RequestTool cors_tool(DomainCheck check);

}  // namespace tandril::api
