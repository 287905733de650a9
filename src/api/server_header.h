#pragma once
// The "Server" header on every answer: "BroldaTandril/<version display>".

#include "engine/request_tools.h"

namespace tandril::api {

std::string server_header_value();
void set_server_header(const httplib::Request& req, httplib::Response& res);
RequestTool server_header_tool();

}  // namespace tandril::api
