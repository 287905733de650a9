#include "api/responses.h"

#include "api/api_const.h"

namespace tandril::api {

Json success(Json members) {
    Json out = {{"status", "success"}};
    for (auto it = members.begin(); it != members.end(); ++it) out[it.key()] = it.value();
    return out;
}

Json get_failure_response(const std::vector<ApiError>& errors, std::optional<Json> data) {
    Json list = Json::array();
    for (const auto& e : errors) list.push_back(Json{{"code", e.code}, {"msg", e.msg}});
    Json out = {{"status", "failure"}, {"errors", list}};
    if (data) out["data"] = *data;
    return out;
}

std::string generic_error_body() {
    return python_json(
        get_failure_response({{api_const::UNKNOWN_ERROR, api_const::UNKNOWN_ERROR_MSG}}));
}

void send_json(httplib::Response& res, const Json& body, int status) {
    res.status = status;
    res.set_content(python_json(body), api_const::JSON_CONTENT_TYPE);
}

void get_error_page(const httplib::Request&, httplib::Response& res) {
    res.headers.erase("Content-Type");
    res.set_content(generic_error_body(), api_const::JSON_CONTENT_TYPE);
}

}  // namespace tandril::api
