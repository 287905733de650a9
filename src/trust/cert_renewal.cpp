/*
 * Asks the certificate server for a certificate that differs from the current one and puts it in
 * place. An active tick calls update(), which sends the MD5 sum stored after the last download as
 * If-None-Match, checks the chain it receives, replaces the file and stores the new sum. Only when
 * update() returns normally does tick_active() ask the bus for a graceful restart; an unchanged,
 * refused or unusable certificate leaves the file as it was.
 */
#include "trust/cert_renewal.h"

#include "cloud/http_client/exceptions.h"
#include "cloud/http_client/http_date.h"
#include "cloud/identity.h"
#include "core/config/file_names.h"
#include "core/files/checksum.h"
#include "core/files/file_bytes.h"
#include "core/files/raw_stat.h"
#include "core/log/log.h"
#include "engine/task_signals.h"
#include "trust/log_tag.h"

namespace tandril::trust {

namespace {
constexpr const char* kContext = client_const::CTX_CERT;
// Key of the stored sum, read by make_etag() and written by update(); both must use the same one,
// or the sum is not found and the certificate is requested as if for the first time.
constexpr const char* CERT_OBJECT = "cert.txt";

// Each end is checked by itself: "abc" with its quotes gives abc, a lone quote gives an empty
// string, and a weak tag W/"abc" loses just its last quote.
std::string unquoted(std::string text) {
    if (!text.empty() && text.front() == '"') text.erase(text.begin());
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}
}  // namespace

Certificate::Certificate(Bus& bus, std::optional<std::filesystem::path> cert_path,
                         std::filesystem::path key_path, std::string cert_server,
                         http::TransportSettings transport, VersionedObjects& objects, Clock& clock,
                         http::RequestTimeout limits)
    : TaskHandler(bus),
      cert_path_(std::move(cert_path)),
      key_path_(std::move(key_path)),
      base_url_("https://" + cert_server),
      objects_(objects),
      clock_(clock),
      http_(std::move(transport), nullptr, limits) {}

bool Certificate::transition(const std::string& state, const std::string& next_state) {
    // Going from PASSIVE to ACTIVE is the one change that gives true; the way back gives false.
    return state == task_state::PASSIVE && next_state == task_state::ACTIVE;
}

void Certificate::tick_passive() {
    throw TaskRetry("network outage");
}

std::string Certificate::make_etag(const std::string& object_name) {
    // With no stored sum the result is two quotes around nothing, which equals no MD5 sum, so a
    // first request does not claim to hold a certificate.
    return "\"" + objects_.get_object(object_name).value_or("") + "\"";
}

std::string Certificate::make_url() const {
    return base_url_ + CERT_UPDATE_URL_PATH;
}

void Certificate::update(const std::filesystem::path& cert_path) {
    http::Headers headers{{"User-Agent", cloud::get_user_agent_string()},
                          {"If-None-Match", make_etag(CERT_OBJECT)},
                          {"Cache-Control", "max-age=0"},
                          {"Connection", "Close"},
                          {"Accept", "*/*"}};
    http::RequestOptions options;
    options.use_auth = false;
    options.timeout = CERT_UPDATE_TIMEOUT;
    auto response = http_.get(make_url(), headers, options);
    const long status = response->status_code;
    if (status == 304) throw CertNotModifiedError("cert is up-to-date");
    if (status == 410) throw TaskExit("server does not require certificate update");
    // Tested before the comparison with 200, so a 503 asks for a retry while a 404 becomes an
    // HTTPError.
    if (status >= 500) throw TaskRetry("server error");
    if (status != 200) {
        throw http::HTTPError("server responded with " + std::to_string(status) + " status code",
                              response->request(), response);
    }
    const std::string& body = response->content();
    // Whatever the server sent is loaded at the graceful restart: a chain
    // that would not load must not get that far.
    if (auto problem = certificate_chain_problem(body, key_path_, clock_.wall())) {
        log::error("Downloaded certificate is not usable ({}); keeping the current one", kContext,
                   *problem);
        throw http::HTTPError("server sent an unusable certificate: " + *problem,
                              response->request(), response);
    }
    replace_file(cert_path, body);
    const std::string md5 = get_checksum(cert_path, "MD5");
    if (const std::string* etag = response->headers().find("ETag");
        etag && unquoted(*etag) != md5) {
        log::warn("Certificate checksum does not match one returned by server", kContext);
    }
    // Stored only after the file is replaced: if the write throws, the old sum stays and the next
    // request asks for the certificate again.
    objects_.set_object(CERT_OBJECT, md5);
    if (const std::string* modified = response->headers().find("Last-Modified")) {
        if (auto when = http::parse_http_date_as_utc(*modified)) {
            try {
                platform::set_file_times(cert_path, *when, *when, *when);
            } catch (const std::exception&) {
                // The times only inform; the certificate is in place.
            }
        }
    }
}

void Certificate::tick_active() {
    // Without a certificate path there is nothing to renew, so the task exits before any request
    // is sent.
    if (!cert_path_) throw TaskExit("Server does not use SSL encryption");
    log::info("Checking for certificate update", kContext);
    try {
        update(*cert_path_);
    } catch (const CertNotModifiedError&) {
        log::info("Certificate is up to date", kContext);
        return;
    } catch (const http::ConnectionError& e) {
        log::warn("Encountered networking error. {}", kContext, std::string(e.what()));
        // Thrown from inside a handler, so the handlers below do not catch it and it leaves the
        // tick.
        throw TaskRetry("network outage");
    } catch (const http::HTTPError& e) {
        log::warn("Could not update cert, {}", kContext, std::string(e.what()));
        return;
    } catch (const std::exception& e) {
        log::exception("Could not update cert. {}", kContext, std::string(e.what()));
        return;
    }
    log::info("Successfully updated certificate", kContext);
    bus().graceful();
}

}  // namespace tandril::trust
