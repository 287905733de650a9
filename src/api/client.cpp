/*
 * Offers a single `version` endpoint under the mount path and wraps the version details in a
 * success answer. The endpoint keeps a pointer to the Client, which must outlive the mount.
 */
#include "api/client.h"

#include "api/api_const.h"
#include "api/responses.h"
#include "core/version.h"

namespace tandril::api {

Mount Client::mount() {
    Mount m;
    m.path = api_const::MOUNT_PATH;
    m.endpoints.push_back(Endpoint{
        "version", {"OPTIONS", "GET"}, [this](const httplib::Request& req, httplib::Response& res) {
            version(req, res);
        }});
    return m;
}

void Client::version(const httplib::Request&, httplib::Response& res) {
    send_json(res, success(Json{{"tandril", Json{{"version", meta::get_version_details()}}}}));
}

}  // namespace tandril::api
