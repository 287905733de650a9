/*
 * Turns a libcurl result code into a typed exception in two steps: get_error_class picks an
 * ErrorClass from the number, and raise_error throws the class that matches it. error_class_name
 * gives the same value as text. The exception shares ownership of the request and response, so a
 * handler can still read them after the failing call has unwound.
 */
#include "cloud/http_client/exceptions.h"

#include "cloud/http_client/response.h"

namespace tandril::http {

RequestException::RequestException(const std::string& message,
                                   std::shared_ptr<const Request> request,
                                   std::shared_ptr<Response> response)
    : std::runtime_error(message), request_(std::move(request)), response_(std::move(response)) {
    // Tests the members because the parameters were moved from and are empty by now. With both
    // null, the request stays null.
    if (!request_ && response_) request_ = response_->request();
}

ErrorClass get_error_class(int curl_code) {
    switch (curl_code) {
        case 1:   // CURLE_UNSUPPORTED_PROTOCOL
        case 7:   // CURLE_COULDNT_CONNECT
        case 55:  // CURLE_SEND_ERROR
        case 56:  // CURLE_RECV_ERROR
            return ErrorClass::ConnectionError;
        case 3:  // CURLE_URL_MALFORMAT
            return ErrorClass::InvalidURL;
        // An unresolved host gives ProxyError too; as that derives from ConnectionError, a
        // ConnectionError handler takes 5, 6 and 7 alike.
        case 5:  // CURLE_COULDNT_RESOLVE_PROXY
        case 6:  // CURLE_COULDNT_RESOLVE_HOST
            return ErrorClass::ProxyError;
        // The overall limit set with CURLOPT_TIMEOUT also ends in 28, so ConnectTimeout doesn't
        // prove that no connection was made.
        case 28:  // CURLE_OPERATION_TIMEDOUT (connect time-outs and low-speed aborts)
            return ErrorClass::ConnectTimeout;
        case 35:  // CURLE_SSL_CONNECT_ERROR
        case 53:  // CURLE_SSL_ENGINE_NOTFOUND
        case 54:  // CURLE_SSL_ENGINE_SETFAILED
        case 58:  // CURLE_SSL_CERTPROBLEM
        case 59:  // CURLE_SSL_CIPHER
        case 66:  // CURLE_SSL_ENGINE_INITFAILED
        case 80:  // CURLE_SSL_SHUTDOWN_FAILED
            return ErrorClass::SSLError;
        case 47:  // CURLE_TOO_MANY_REDIRECTS
            return ErrorClass::TooManyRedirects;
        case 2:  // CURLE_FAILED_INIT
        case 4:  // CURLE_NOT_BUILT_IN
        // Unlisted codes land here: 63 for an announced length over the limit, or 23 when a write
        // or header callback returns short.
        default:
            return ErrorClass::HTTPClientError;
    }
}

const char* error_class_name(ErrorClass error_class) {
    switch (error_class) {
        case ErrorClass::ConnectionError:
            return "ConnectionError";
        case ErrorClass::ProxyError:
            return "ProxyError";
        case ErrorClass::SSLError:
            return "SSLError";
        case ErrorClass::ConnectTimeout:
            return "ConnectTimeout";
        case ErrorClass::TooManyRedirects:
            return "TooManyRedirects";
        case ErrorClass::InvalidURL:
            return "InvalidURL";
        case ErrorClass::HTTPClientError:
            // Leaves the switch so that a value outside the enum gets the same name.
            break;
    }
    return "HTTPClientError";
}

void raise_error(ErrorClass error_class, const std::string& message,
                 std::shared_ptr<const Request> request, std::shared_ptr<Response> response) {
    switch (error_class) {
        case ErrorClass::ConnectionError:
            throw ConnectionError(message, std::move(request), std::move(response));
        case ErrorClass::ProxyError:
            throw ProxyError(message, std::move(request), std::move(response));
        case ErrorClass::SSLError:
            throw SSLError(message, std::move(request), std::move(response));
        case ErrorClass::ConnectTimeout:
            throw ConnectTimeout(message, std::move(request), std::move(response));
        case ErrorClass::TooManyRedirects:
            throw TooManyRedirects(message, std::move(request), std::move(response));
        case ErrorClass::InvalidURL:
            throw InvalidURL(message, std::move(request), std::move(response));
        case ErrorClass::HTTPClientError:
            break;
    }
    // Outside the switch, so no value can make the function return, which [[noreturn]] forbids.
    throw HTTPClientError(message, std::move(request), std::move(response));
}

}  // namespace tandril::http
