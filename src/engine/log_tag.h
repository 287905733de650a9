#pragma once
// The context tags of the engine's log entries (trailing blanks are part of
// the tag).

namespace tandril::client_const {

// The engine's own entries (bus, tasks, listener).
inline constexpr const char* CTX_ENGINE = "ENGINE ";
// Requests of the local web API and the agent's life as they see it (start,
// signals); the listener logs a request that failed under it, the web API
// and start-up above it.
inline constexpr const char* CTX_CLIENT = "CLIENT  ";

}  // namespace tandril::client_const
