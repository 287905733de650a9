#pragma once
// Request tools: small functions hooked into every request at fixed points,
// run in ascending priority (lower first).
//   on_start_resource  before the body is read and before routing
//   before_handler     after the body is read, just before the endpoint runs
//   before_finalize    just before the response headers are written
// A tool returns true when it has answered the request itself, so that no
// endpoint runs (meaningful at the first two points). A rewrite tool runs at
// before_handler and may also change the request the endpoint then gets.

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

// Runs just before the endpoint, among the before_handler tools by
// priority, on the request the endpoint will get (the validation tool puts
// the checked body in place of the one sent).
struct RewriteTool {
    using Fn = std::function<bool(httplib::Request&, httplib::Response&)>;
    std::string name;
    int priority = 50;
    Fn fn;
};

// Every value of the header `name`, in arrival order and whole: httplib's
// get_header_value() hands a value over as a C string, so a NUL in it cuts
// the rest off.
std::vector<std::string> header_values(const httplib::Request& req, const std::string& name);

class RequestTools {
  public:
    void add(RequestTool tool);
    void add(RewriteTool tool);
    // Runs the tools of `point`; stops at and returns true for the first
    // tool that answered the request. Rewrite tools don't run here.
    bool run(HookPoint point, const httplib::Request& req, httplib::Response& res) const;
    // Runs the before_handler tools, rewrite tools included.
    bool run_before_handler(httplib::Request& req, httplib::Response& res) const;

  private:
    struct Entry {
        RequestTool tool;
        RewriteTool::Fn rewrite;  // set for a rewrite tool, whose tool.fn is empty
    };
    void insert(Entry entry);
    std::vector<Entry> tools_;
};

}  // namespace tandril
