#include "cloud/http_client/curl_adapter.h"

#include <curl/curl.h>

#include <cstdlib>
#include <istream>
#include <mutex>

#include "cloud/http_client/auth.h"
#include "cloud/http_client/case_insensitive_dict.h"
#include "cloud/http_client/curl_progress.h"
#include "cloud/http_client/exceptions.h"
#include "cloud/http_client/log_tag.h"
#include "cloud/http_client/redirect_policy.h"
#include "cloud/http_client/request.h"
#include "cloud/http_client/response.h"
#include "core/log/format_value.h"
#include "core/log/log.h"
#include "core/os/child_process.h"

namespace tandril::http {

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Larger buffers than libcurl's defaults (16 KiB / 64 KiB) cut the number of
// callbacks and syscalls on big files; both stay well below a megabyte.
constexpr long kReceiveBuffer = 256 * 1024;
constexpr long kUploadBuffer = 512 * 1024;

// libcurl opens its sockets without close-on-exec; a program the agent
// starts must not hold a connection to the file server.
int on_socket(void*, curl_socket_t socket, curlsocktype) {
    keep_from_children(static_cast<std::uintptr_t>(socket));
    return CURL_SOCKOPT_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* response = static_cast<Response*>(user);
    const size_t bytes = size * count;
    return response->write(std::string_view(data, bytes)) ? bytes : 0;
}

// What the header callback needs beyond the response: the handle (for the
// URL of the answer being read) and what it found.
struct HeaderState {
    CURL* easy = nullptr;
    Response* response = nullptr;
    long status = 0;               // of the answer whose headers arrive
    std::string refused_redirect;  // the target of a redirect not followed
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lower_ascii(text.substr(0, prefix.size())) == prefix;
}

// A redirect's Location is judged before libcurl follows it; returning
// short ends the transfer, so nothing is sent to a target not allowed.
bool location_allowed(HeaderState& state, std::string_view line) {
    if (state.status < 300 || state.status > 399) return true;
    if (!starts_with_ignoring_case(line, "location:")) return true;
    std::string location(line.substr(9));
    while (!location.empty() && (location.back() == '\r' || location.back() == '\n' ||
                                 location.back() == ' ' || location.back() == '\t'))
        location.pop_back();
    const auto first = location.find_first_not_of(" \t");
    location.erase(0, first == std::string::npos ? location.size() : first);
    if (location.empty()) return true;
    char* current = nullptr;
    curl_easy_getinfo(state.easy, CURLINFO_EFFECTIVE_URL, &current);
    const RedirectVerdict verdict = judge_redirect(current ? current : "", location);
    if (verdict.allowed) return true;
    state.refused_redirect = verdict.target.empty() ? location : verdict.target;
    return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<HeaderState*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        // "HTTP/1.1 302 Found": each answer of a redirect chain starts anew.
        const auto blank = line.find(' ');
        state->status =
            blank == std::string_view::npos
                ? 0
                : std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
    } else if (!location_allowed(*state, line)) {
        return 0;
    }
    state->response->header_callback().collect(line);
    return bytes;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* stream = static_cast<std::istream*>(user);
    stream->read(buffer, static_cast<std::streamsize>(size * count));
    if (stream->bad()) return CURL_READFUNC_ABORT;
    return static_cast<size_t>(stream->gcount());
}

// Length of a seekable stream, read position back at the start.
curl_off_t measure(std::istream& stream) {
    stream.clear();
    stream.seekg(0, std::ios::end);
    const auto end = stream.tellg();
    stream.seekg(0, std::ios::beg);
    if (end < 0 || !stream) throw std::invalid_argument("a stream body must be seekable");
    return static_cast<curl_off_t>(end);
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::optional<UrlParts> split_url(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto part = [&](CURLUPart which) -> std::string {
        char* raw = nullptr;
        if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK || !raw) return {};
        std::unique_ptr<char, CurlTextDeleter> text(raw);
        return text.get();
    };
    return UrlParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST)};
}

bool cookie_text_is_safe(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == ';') return false;
    }
    return true;
}

// Each cookie is handed to libcurl's cookie engine bound to the request's
// host only (and to HTTPS only when the URL is HTTPS), so following a
// redirect to another host never carries the file server's cookies along.
void add_cookies(CURL* easy, const Cookies& cookies, const std::string& url) {
    const auto parts = split_url(url);
    if (!parts || parts->host.empty()) return;
    const char* secure = parts->scheme == "https" ? "TRUE" : "FALSE";
    for (const auto& [name, value] : cookies) {
        if (name.empty() || !cookie_text_is_safe(name) || !cookie_text_is_safe(value) ||
            name.find('=') != std::string::npos) {
            log::warn("Cookie {!r} not sent: its name or value holds a forbidden character",
                      client_const::CTX_HTTP_CLIENT, name);
            continue;
        }
        const std::string line =
            parts->host + "\tFALSE\t/\t" + secure + "\t0\t" + name + "\t" + value;
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
}

}  // namespace

std::string CurlFailure::describe() const {
    return "(" + std::to_string(code) + ", " + FormatValue(message).repr() + ")";
}

void ensure_curl_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlAdapter::Handle {
    std::unique_ptr<CURL, EasyDeleter> easy;
    SlistPtr header_lines;
    HeaderState header_state;
    char error_buffer[CURL_ERROR_SIZE] = {};
};

CurlAdapter::CurlAdapter(TransportSettings transport, std::shared_ptr<const AuthBase> auth,
                         RequestTimeout limits)
    : handle_(std::make_unique<Handle>()), limits_(limits), transport_(std::move(transport)) {
    ensure_curl_global_init();
    handle_->easy.reset(curl_easy_init());
    set_auth(std::move(auth));
}

CurlAdapter::~CurlAdapter() = default;

void CurlAdapter::set_auth(std::shared_ptr<const AuthBase> auth) {
    if (auth && !dynamic_cast<const OAuth2*>(auth.get())) {
        throw HTTPClientError("OAuth2 is the only supported auth token at the moment");
    }
    auth_ = std::move(auth);
}

void CurlAdapter::close() {
    if (handle_) handle_->easy.reset();
}

long CurlAdapter::http_code() const {
    long code = 0;
    if (handle_ && handle_->easy)
        curl_easy_getinfo(handle_->easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string CurlAdapter::content_type() const {
    char* type = nullptr;
    if (handle_ && handle_->easy &&
        curl_easy_getinfo(handle_->easy.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
        return type;
    }
    return {};
}

// What holds for every request: certificate checks, compression, IPv4,
// keep-alive probes, no signals, and the socket callback.
void CurlAdapter::set_connection_options() {
    CURL* easy = handle_->easy.get();
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle_->error_buffer);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // No revocation check: proxies on the way do not all carry valid lists.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    if (transport_.ca_bundle) curl_easy_setopt(easy, CURLOPT_CAINFO, transport_.ca_bundle->c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, TCP_KEEPALIVE_IDLE);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, TCP_KEEPALIVE_INTERVAL);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    set_progress_callback(easy, &progress_);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, on_socket);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (transport_.proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, transport_.proxy->host.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPORT, transport_.proxy->port);
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    }
}

// The request's headers (with its authorisation) and cookies. The header
// list lives in the handle until the next request.
std::optional<CurlFailure> CurlAdapter::set_request_headers(Request& request,
                                                            const std::string& url) {
    CURL* easy = handle_->easy.get();
    if (request.use_auth() && auth_) auth_->apply(request.headers());

    // Custom headers go to the server only, never to a proxy.
    curl_easy_setopt(easy, static_cast<CURLoption>(CURLOPT_HEADEROPT_NUMBER),
                     CURLHEADER_SEPARATE_VALUE);
    SlistPtr lines;
    for (const auto& [name, value] : request.headers()) {
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(lines.get(), line.c_str());
        if (!grown) return CurlFailure{CURLE_OUT_OF_MEMORY, "cannot build the header list"};
        lines.release();
        lines.reset(grown);
    }
    handle_->header_lines = std::move(lines);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handle_->header_lines.get());

    if (request.cookie_pairs() && !request.cookie_pairs()->empty()) {
        add_cookies(easy, *request.cookie_pairs(), url);
    }
    return std::nullopt;
}

// Where the answer goes, which redirects are followed, and how long a
// request may take and stall.
void CurlAdapter::set_answer_options(const Request& request, Response& response,
                                     const std::string& url) {
    CURL* easy = handle_->easy.get();
    handle_->header_state = HeaderState{easy, &response, 0, {}};
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &handle_->header_state);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Redirects stay on https and on the host asked (see redirect_policy.h);
    // the protocol list is libcurl's own second guard.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, request.timeout().value_or(limits_.connect));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits_.low_speed_window);
    if (limits_.total > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits_.total);
    // An announced length past the limit is refused before the body comes;
    // the write callback counts what does come (decompressed).
    if (response.body_limit()) {
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(*response.body_limit()));
    }
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
}

// A POST's body: a stream is read as libcurl sends it, a text or JSON body
// is copied into libcurl (COPYPOSTFIELDS), so nothing here has to outlive
// the transfer.
void CurlAdapter::set_request_body(Request& request) {
    CURL* easy = handle_->easy.get();
    if (request.http_method() != HTTPMethods::POST) return;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    const Body& data = request.data();
    if (const auto* stream = std::get_if<StreamBody>(&data)) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, measure(*stream->stream));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, stream->stream.get());
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
        return;
    }
    std::string body_text;
    if (const auto* map = std::get_if<Json>(&data)) {
        body_text = python_json(*map);
    } else if (const auto* text = std::get_if<std::string>(&data)) {
        body_text = *text;
    }
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body_text.c_str());
}

// What went wrong, in the words a log reader needs: a redirect refused, an
// answer over its limit, or libcurl's own message.
CurlFailure CurlAdapter::failure_of(int code, const Response& response) const {
    if (!handle_->header_state.refused_redirect.empty()) {
        return CurlFailure{code, "Redirect to " +
                                     FormatValue(handle_->header_state.refused_redirect).repr() +
                                     " refused: only https on the same host is followed"};
    }
    if (response.over_limit() || code == CURLE_FILESIZE_EXCEEDED) {
        return CurlFailure{code, "The answer is larger than the " +
                                     std::to_string(response.body_limit().value_or(0)) +
                                     " bytes accepted"};
    }
    std::string message = handle_->error_buffer;
    if (message.empty()) message = curl_easy_strerror(static_cast<CURLcode>(code));
    return CurlFailure{code, message};
}

std::optional<CurlFailure> CurlAdapter::perform(Request& request, Response& response,
                                                const std::string& url) {
    if (!handle_ || !handle_->easy) return CurlFailure{CURLE_FAILED_INIT, "no libcurl handle"};
    CURL* easy = handle_->easy.get();
    set_connection_options();
    if (auto failure = set_request_headers(request, url)) return failure;
    set_answer_options(request, response, url);
    set_request_body(request);

    handle_->error_buffer[0] = '\0';
    const CURLcode code = curl_easy_perform(easy);
    response.status_code = http_code();
    response.content_type = content_type();
    if (code == CURLE_OK) return std::nullopt;
    return failure_of(static_cast<int>(code), response);
}

}  // namespace tandril::http
