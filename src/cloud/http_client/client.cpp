/*
 * Sends one HTTP request through a CurlAdapter made for that call and returns the filled Response.
 * get() and post() both lead to request(), which tags the headers with a fresh id, picks the body
 * limit, records the pair for last_request() and last_response(), and then performs the transfer.
 * Transport failures become exceptions, while an HTTP error status is returned as an ordinary
 * response for the caller to judge. The last pair is shared by all calls on the client and guarded
 * by last_mutex_.
 */
#include "cloud/http_client/client.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "cloud/http_client/curl_adapter.h"
#include "cloud/http_client/exceptions.h"
#include "cloud/http_client/log_tag.h"
#include "core/log/format_value.h"
#include "core/log/log.h"

namespace tandril::http {

namespace {
const char* const kContext = client_const::CTX_HTTP_CLIENT;

void log_failure(const std::string& url, const std::string& error) {
    log::error("Error occurred while processing a request. Url: {}. Original error {}", kContext,
               url, error);
}
}  // namespace

std::string new_request_id() {
    // random_device reads the kernel's generator: identifiers that no other
    // agent will produce, without seeding concerns.
    thread_local std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // Each 32-bit word fills four bytes, lowest first, so four draws fill all sixteen.
        const std::uint32_t word = device();
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    // The mask keeps the low four bits and the OR sets the high ones: 0xff becomes 0x4f. Two lines
    // of this kind fix six bits, leaving 122 random.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // Room for 32 hex digits, 4 hyphens and the closing NUL.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

HTTPClient::HTTPClient(TransportSettings transport, std::shared_ptr<const AuthBase> auth,
                       RequestTimeout limits)
    : transport_(std::move(transport)), auth_(std::move(auth)), limits_(limits) {
    // The cast also admits classes derived from OAuth2, such as Bearer. A null source passes, and
    // requests then go without one unless their options name it.
    if (auth_ && !dynamic_cast<const OAuth2*>(auth_.get())) {
        throw std::invalid_argument("OAuth2 is the only supported auth token at the moment");
    }
}

std::shared_ptr<Response> HTTPClient::get(const std::string& url, Headers& headers,
                                          const RequestOptions& options) {
    return request(HTTPMethods::GET, url, std::monostate{}, headers, options);
}

std::shared_ptr<Response> HTTPClient::post(const std::string& url, Body data, Headers& headers,
                                           const RequestOptions& options) {
    return request(HTTPMethods::POST, url, std::move(data), headers, options);
}

std::shared_ptr<const Request> HTTPClient::last_request() const {
    std::lock_guard lock(last_mutex_);
    // Returns a copy of the pointer, so the request outlives a later call that replaces it here.
    return last_request_;
}

std::shared_ptr<Response> HTTPClient::last_response() const {
    std::lock_guard lock(last_mutex_);
    return last_response_;
}

std::shared_ptr<Response> HTTPClient::request(const std::string& method, const std::string& url,
                                              Body data, Headers& headers,
                                              const RequestOptions& options) {
    // A source given in the options replaces the client's own for this call only.
    std::shared_ptr<const AuthBase> auth = options.auth ? options.auth : auth_;
    if (options.auth && !dynamic_cast<const OAuth2*>(options.auth.get())) {
        // Refused before any traffic: a programming error, not a failed request.
        throw std::invalid_argument("OAuth2 is the only supported auth token at the moment");
    }
    CurlAdapter adapter(transport_, auth, limits_);
    adapter.set_progress(options.progress);

    const std::string request_id = new_request_id();
    // `headers` is the caller's own object, so the id stays in it after the call; a map used again
    // has its old id overwritten.
    headers.set(BROLDA_REQUEST_ID_HEADER, request_id);
    log::info("Requesting: {} {}, ID: {}", kContext, method, url, request_id);

    auto request = std::make_shared<Request>(method, std::move(data), headers, options.cookies,
                                             options.stream, options.timeout, options.use_auth);
    // A download path counts only for GET; with any other method the body is kept in the response.
    auto response = std::make_shared<Response>(
        request, options.stream,
        method == HTTPMethods::GET ? options.download_to_path : std::nullopt);
    // An explicit limit holds for downloads too. Without one, MAX_BODY_SIZE caps the bodies kept
    // in the response, and a download gets no limit here.
    if (options.max_body) {
        response->limit_body(options.max_body);
    } else if (!response->download_to_path()) {
        response->limit_body(MAX_BODY_SIZE);
    }

    // However the call ends, the caller's upload stream is let go with it.
    struct StreamRelease {
        Request& request;
        // Runs on every way out, whether by return or by exception.
        ~StreamRelease() { request.release_stream(); }
    } stream_release{*request};

    std::optional<CurlFailure> failure;
    {
        // Recorded before the transfer starts, so a failed call can be looked up as well;
        // last_response() may therefore return one that is still being filled.
        std::lock_guard lock(last_mutex_);
        last_request_ = request;
        last_response_ = response;
    }
    // Each path out of the transfer below calls leave() once to match this.
    response->enter();
    try {
        failure = adapter.perform(*request, *response, url);
    } catch (const HTTPClientError& e) {
        // Refused by the adapter before anything was sent (an unusable
        // access token): logged and raised like a transport failure, with
        // this call attached.
        response->leave();
        // An error that already carries its request is passed on unchanged, without a log line
        // from here.
        if (e.request()) throw;
        if (!options.skip_logs) log_failure(url, FormatValue(std::string(e.what())).repr());
        throw HTTPClientError(e.what(), request, response);
    } catch (...) {
        response->leave();
        throw;
    }
    response->leave();
    adapter.close();

    if (failure) {
        // perform() reports a transport failure as a value; its code selects the class of error
        // raised, and the request and response travel with it.
        const ErrorClass error_class = get_error_class(failure->code);
        if (!options.skip_logs) log_failure(url, failure->describe());
        raise_error(error_class, failure->message, request, response);
    }
    const long status = response->status_code;
    // Only 400 and the 5xx range are logged here; a 401 or 404, for example, is returned without a
    // warning.
    if (status == 400 || status >= 500) {
        // The id is taken from the server's answer, not from the request, and is logged as a null
        // value when the header is absent.
        const std::string* id = response->headers().find(BROLDA_REQUEST_ID_HEADER);
        log::warn("Request failed ({}, request_id = {})", kContext, status,
                  id ? FormatValue(*id) : FormatValue(nullptr));
    }
    return response;
}

}  // namespace tandril::http
