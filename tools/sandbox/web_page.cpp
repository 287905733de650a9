// A minimal page at "/about": what this sandbox is, its hosts, and a form that
// starts the OAuth hand-over to the agent like the service's page does.

#include "services.h"
#include "util.h"

namespace tandril::sandbox {

namespace {

std::string page(const Services& s, const std::string& host) {
    std::string hosts;
    for (const auto& h : s.options.hosts) hosts += "<li>" + markup_escape(h) + "</li>";
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tandril sandbox</title>"
           "</head><body><h1>Tandril sandbox: " +
           markup_escape(host) +
           "</h1>"
           "<p>A cloud file server for developing and testing the agent.</p>"
           "<h2>Host names</h2><ul>" +
           hosts +
           "</ul>"
           "<h2>Authorise the agent</h2>"
           "<form method=\"get\" action=\"/oauth/authorize\">"
           "<label>User <input name=\"user\" value=\"sandbox-user\"></label> "
           "<label>Device id <input name=\"device_id\"></label> "
           "<label>Back to <input name=\"redirect_url\" value=\"/\"></label> "
           "<button type=\"submit\">Allow</button></form>"
           "<p>Admin API: <a href=\"/_sandbox/health\">/_sandbox/health</a>, "
           "<a href=\"/_sandbox/files\">files</a>, <a href=\"/_sandbox/journal\">journal</a>.</p>"
           "</body></html>";
}

}  // namespace

void add_web_page(Router& router, Services& s) {
    router.add("GET", "/about", [&s](Request& req, Response& res) {
        res.text(200, page(s, req.host), "text/html; charset=utf-8");
    });
}

}  // namespace tandril::sandbox
