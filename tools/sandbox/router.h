#pragma once
// Maps (method, path pattern) to handlers. Patterns are regular expressions
// over the raw path; their groups land in Request::captures.

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "http_types.h"

namespace tandril::sandbox {

using Handler = std::function<void(Request&, Response&)>;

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
        std::regex regex;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace tandril::sandbox
