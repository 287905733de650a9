#pragma once
// The "Server" header on every answer: "BroldaTandril/<version display>".

#include "engine/request_tools.h"

namespace tandril::api {

std::string server_header_value();
void tamper_response(const httplib::Request& req, httplib::Response& res);
RequestTool tamper_tool();

}  // namespace tandril::api
