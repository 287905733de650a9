#pragma once
// Failures of an outgoing request. Transport failures are raised by the
// client with the failing call's own request and response attached; an HTTP
// status never raises there (HTTPError is for callers that decide a status
// is a failure).
//
// ConnectTimeout is both a ConnectionError and a Timeout: the connection
// handlers of the editing code and the time-out handlers both take it. The
// family's root is virtual so that such a class holds one message.

#include <memory>
#include <stdexcept>
#include <string>

namespace tandril::http {

class Request;
class Response;

class RequestException : public std::runtime_error {
  public:
    explicit RequestException(const std::string& message,
                              std::shared_ptr<const Request> request = nullptr,
                              std::shared_ptr<Response> response = nullptr);
    // The failing call's request: the given one, else the response's.
    const std::shared_ptr<const Request>& request() const { return request_; }
    const std::shared_ptr<Response>& response() const { return response_; }

  private:
    std::shared_ptr<const Request> request_;
    std::shared_ptr<Response> response_;
};

#define TANDRIL_HTTP_EXCEPTION(Name, ...)                                           \
    class Name : __VA_ARGS__ {                                                      \
      public:                                                                       \
        explicit Name(const std::string& message,                                   \
                      std::shared_ptr<const Request> request = nullptr,             \
                      std::shared_ptr<Response> response = nullptr)                 \
            : RequestException(message, std::move(request), std::move(response)) {} \
                                                                                    \
      protected:                                                                    \
        /* for subclasses: the virtual root is built by the most derived class */   \
        Name() : RequestException(std::string()) {}                                 \
    }

// A failure of no more specific kind; also a client used the wrong way.
TANDRIL_HTTP_EXCEPTION(HTTPClientError, public virtual RequestException);
// An HTTP status its caller did not expect.
TANDRIL_HTTP_EXCEPTION(HTTPError, public virtual RequestException);
// The server could not be reached or the conversation broke.
TANDRIL_HTTP_EXCEPTION(ConnectionError, public virtual RequestException);
// A proxy or host name did not resolve.
TANDRIL_HTTP_EXCEPTION(ProxyError, public ConnectionError);
TANDRIL_HTTP_EXCEPTION(SSLError, public ConnectionError);
TANDRIL_HTTP_EXCEPTION(Timeout, public virtual RequestException);
TANDRIL_HTTP_EXCEPTION(ConnectTimeout, public ConnectionError, public Timeout);
TANDRIL_HTTP_EXCEPTION(TooManyRedirects, public virtual RequestException);

// Marks failures caused by a malformed value (alongside their own family).
// Not an std::exception itself, so `catch (const std::exception&)` still
// binds unambiguously.
class InvalidValue {
  public:
    virtual ~InvalidValue() = default;
};
TANDRIL_HTTP_EXCEPTION(InvalidURL, public virtual RequestException, public InvalidValue);

#undef TANDRIL_HTTP_EXCEPTION

// A Retry guard ran out of attempts. Not a request failure.
class RetryLimitError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The classes a libcurl error code can raise.
enum class ErrorClass {
    HTTPClientError,
    ConnectionError,
    ProxyError,
    SSLError,
    ConnectTimeout,
    TooManyRedirects,
    InvalidURL,
};

// The class for a libcurl error code; HTTPClientError for codes it does not know.
ErrorClass get_error_class(int curl_code);
const char* error_class_name(ErrorClass error_class);

// Throws an exception of `error_class`.
[[noreturn]] void raise_error(ErrorClass error_class, const std::string& message,
                              std::shared_ptr<const Request> request,
                              std::shared_ptr<Response> response);

}  // namespace tandril::http
