/*
 * Completes an OPTIONS request with the CORS headers and status 204; for other methods it returns
 * false and leaves the response untouched.
 */
#include "api/cors.h"

#include "api/api_const.h"

namespace tandril::api {

bool cors_preflight(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "OPTIONS") return false;
    // A 204 answer has no body, so a content type set earlier would describe nothing.
    res.headers.erase("Content-Type");
    res.set_header("Access-Control-Allow-Methods", api_const::CORS_ALLOW_METHODS);
    res.set_header("Access-Control-Allow-Headers", api_const::CORS_ALLOW_HEADERS);
    res.set_header("Access-Control-Expose-Headers", api_const::CORS_EXPOSE_HEADERS);
    res.set_header("Access-Control-Max-Age", api_const::CORS_MAX_AGE);
    res.set_header("Connection", "keep-alive");
    // Chromium's private-network preflight asks for this one.
    if (req.has_header("Access-Control-Request-Private-Network"))
        res.set_header("Access-Control-Allow-Private-Network", "true");
    res.status = 204;
    return true;
}

}  // namespace tandril::api
