#pragma once
// Request tools: small functions hooked into every request at fixed points,
// run in ascending priority (lower first).
//   on_start_resource  before the body is read and before routing
//   before_handler     after the body is read, just before the endpoint runs
//   before_finalize    just before the response headers are written
// A tool returns true when it has answered the request itself, so that no
// endpoint runs (meaningful at the first two points).

#include <functional>
#include <string>
#include <vector>

#include <httplib.h>

namespace tandril {

enum class HookPoint { on_start_resource, before_handler, before_finalize };

struct RequestTool {
    using Fn = std::function<bool(const httplib::Request&, httplib::Response&)>;
    std::string name;
    HookPoint point = HookPoint::on_start_resource;
    int priority = 50;
    Fn fn;
};

class RequestTools {
  public:
    void add(RequestTool tool);
    // Runs the tools of `point`; stops at and returns true for the first
    // tool that answered the request.
    bool run(HookPoint point, const httplib::Request& req, httplib::Response& res) const;

  private:
    std::vector<RequestTool> tools_;
};

}  // namespace tandril
