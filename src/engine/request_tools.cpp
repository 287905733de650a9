#include "engine/request_tools.h"

#include <algorithm>

namespace tandril {

void RequestTools::add(RequestTool tool) {
    auto pos = std::upper_bound(
        tools_.begin(), tools_.end(), tool,
        [](const RequestTool& a, const RequestTool& b) { return a.priority < b.priority; });
    tools_.insert(pos, std::move(tool));
}

bool RequestTools::run(HookPoint point, const httplib::Request& req, httplib::Response& res) const {
    for (const auto& tool : tools_) {
        if (tool.point == point && tool.fn(req, res)) return true;
    }
    return false;
}

}  // namespace tandril
