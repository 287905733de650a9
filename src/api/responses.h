#pragma once
// JSON envelopes of the local web API.

#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "core/text/json_text.h"

namespace tandril::api {

struct ApiError {
    std::string code;
    std::string msg;
};

Json success(Json members = Json::object());
Json get_failure_response(const std::vector<ApiError>& errors,
                          std::optional<Json> data = std::nullopt);
// The body every error status carries.
std::string generic_error_body();

// Writes `body` as the answer with "Content-Type: application/json".
void send_json(httplib::Response& res, const Json& body, int status = 200);

// The engine's error page: keeps the status, replaces the body with the
// generic error body; whatever the error carried never reaches the client.
void get_error_page(const httplib::Request& req, httplib::Response& res);

}  // namespace tandril::api
