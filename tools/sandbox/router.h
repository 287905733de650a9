#pragma once
// Maps (method, path pattern) to handlers. A pattern is the raw path with
// placeholders whose matches land in Request::captures:
//   {seg}   one non-empty path segment (no "/")
//   {num}   one or more ASCII digits
//   {rest}  the rest of the path, starting with "/" and at least one more byte

#include <functional>
#include <string>
#include <vector>

#include "http_types.h"

namespace tandril::sandbox {

using Handler = std::function<void(Request&, Response&)>;

// True when `path` matches `pattern` as a whole; fills `captures`.
bool match_pattern(const std::string& pattern, const std::string& path,
                   std::vector<std::string>& captures);

class Router {
  public:
    void add(const std::string& method, const std::string& pattern, Handler handler);
    // Runs the matching handler; 404 when no pattern matches the path, 405
    // with "Allow" when the path is known but the method is not. HEAD runs
    // the GET handler and sends no body.
    void dispatch(Request& request, Response& response) const;

  private:
    struct Route {
        std::string method;
        std::string pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace tandril::sandbox
