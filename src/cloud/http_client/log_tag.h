#pragma once
// The context tag of the outgoing HTTP client's log entries (the trailing
// blank is part of the tag).

namespace tandril::client_const {

inline constexpr const char* CTX_HTTP_CLIENT = "HTTP ";

}  // namespace tandril::client_const
