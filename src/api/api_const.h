#pragma once
// Answers of the local web API.

#include <cstddef>

namespace tandril::api_const {

inline constexpr const char* MOUNT_PATH = "/tandril";
// The error statuses the endpoints answer with themselves.
inline constexpr int HTTP_BAD_REQUEST = 400;
inline constexpr int HTTP_NOT_FOUND = 404;
inline constexpr int HTTP_SERVER_ERROR = 500;
inline constexpr const char* JSON_CONTENT_TYPE = "application/json";
inline constexpr const char* UNKNOWN_ERROR = "UNKNOWN_ERROR";
inline constexpr const char* UNKNOWN_ERROR_MSG =
    "Encountered an unexpected error which prevented fulfilling the request";

// Preflight answer headers
inline constexpr const char* CORS_ALLOW_METHODS = "GET, POST, OPTIONS";
inline constexpr const char* CORS_ALLOW_HEADERS = "Accept, Content-Type, Origin";
inline constexpr const char* CORS_EXPOSE_HEADERS = "Content-Type";
inline constexpr const char* CORS_MAX_AGE = "2592000";

// The most file tokens one `status` request may list. A page polls the few
// files it shows; a longer list only makes the agent build a long answer.
inline constexpr std::size_t MAX_STATUS_TOKENS = 1000;

}  // namespace tandril::api_const
