#pragma once
// Where the agent's web API listens.

namespace tandril::client_const {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr int PORT = 9404;

}  // namespace tandril::client_const
