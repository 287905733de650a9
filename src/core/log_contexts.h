#pragma once
// Context tags of log entries (client_const group).

namespace tandril::client_const {

// Context tags of log entries (trailing blanks are part of the tag)
inline constexpr const char* CTX_CLIENT = "CLIENT  ";
inline constexpr const char* CTX_NOTIFY = "NOTIFY  ";
inline constexpr const char* CTX_MONITOR = "MONITOR ";
inline constexpr const char* CTX_PROC = "PROC ";
inline constexpr const char* CTX_MAIN = "MAIN ";
inline constexpr const char* CTX_SYSTRAY = "SYSTRAY ";
inline constexpr const char* CTX_UTIL = "UTIL ";
inline constexpr const char* CTX_DB = "DB ";
inline constexpr const char* CTX_TRACKING = "TRACKING ";
inline constexpr const char* CTX_SERVER_SETTINGS = "SERVER_SETTINGS";
inline constexpr const char* CTX_CERT = "CERT";
inline constexpr const char* CTX_API_CFS = "API.CFS ";
inline constexpr const char* CTX_HTTP_CLIENT = "HTTP ";
// The engine's own entries (bus, tasks, listener).
inline constexpr const char* CTX_ENGINE = "ENGINE ";

}  // namespace tandril::client_const
