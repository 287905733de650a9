#pragma once
// A guard against DNS rebinding: a page on any name the attacker controls
// can make that name resolve to 127.0.0.1 and reach the agent as its own
// origin, with no CORS check in the way. Such requests carry the attacker's
// name in the Host header, so only the local names are served; everything
// else gets 421 (Misdirected Request) with the generic error body, and a
// request with more than one Host header gets 400.

#include <string_view>

#include "engine/request_tools.h"

namespace tandril::api {

inline constexpr int HOST_GUARD_PRIORITY = 30;  // before the CORS tool

// True for exactly the local service host name, 127.0.0.1, localhost or
// [::1] (names in any case), alone or followed by ":" and a decimal port.
// Nothing else: no user information, no trailing dot or path, no other
// characters before or after.
bool is_local_host_header(std::string_view host);
RequestTool host_guard_tool();

}  // namespace tandril::api
