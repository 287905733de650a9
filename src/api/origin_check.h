#pragma once
// The origin half of the CORS tool: a request whose "Origin" header names a
// page of a signed service domain gets that origin back in
// "Access-Control-Allow-Origin"; any other origin gets no such header, and
// its requests (other than preflights) are refused with 403 before an
// endpoint runs. A request without the header is served as it is.
//
// Only an origin as browsers write it is checked at all: one "Origin"
// header, holding scheme://host[:port] with a lower-case scheme and host, no
// user information, path, query or fragment, no percent-escapes or control
// characters, and no port that is the scheme's default. Anything else is
// refused like an origin that fails the check, so no text that a URL parser
// would read as another host (an escaped or NUL-cut name) reaches the
// domain check or comes back in the answer.

#include <string_view>

#include "api/validators.h"
#include "engine/request_tools.h"

namespace tandril::api {

// True for an origin in the form above.
bool is_serialized_origin(std::string_view origin);

// Preflight answer, then the origin check; true when the request was
// answered (a preflight, or a refused origin).
RequestTool cors_tool(DomainCheck check);

}  // namespace tandril::api
