/*
 * Keeps plain and rewrite tools in one vector sorted by priority, so both run methods are plain
 * scans that end at the first tool returning true. A rewrite tool is stored as a before_handler
 * entry with an empty fn, which is why run() passes over it and run_before_handler() calls it.
 */
#include "engine/request_tools.h"

#include <algorithm>

namespace tandril {

void RequestTools::insert(Entry entry) {
    // upper_bound places a tool behind those of equal priority, so ties run in the order they were
    // added.
    auto pos = std::upper_bound(
        tools_.begin(), tools_.end(), entry,
        [](const Entry& a, const Entry& b) { return a.tool.priority < b.tool.priority; });
    tools_.insert(pos, std::move(entry));
}

void RequestTools::add(RequestTool tool) {
    insert(Entry{std::move(tool), nullptr});
}

void RequestTools::add(RewriteTool tool) {
    insert(
        Entry{RequestTool{std::move(tool.name), HookPoint::before_handler, tool.priority, nullptr},
              std::move(tool.fn)});
}

std::vector<std::string> header_values(const httplib::Request& req, const std::string& name) {
    std::vector<std::string> out;
    const auto [first, last] = req.headers.equal_range(name);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
    return out;
}

bool RequestTools::run(HookPoint point, const httplib::Request& req, httplib::Response& res) const {
    for (const auto& e : tools_) {
        if (e.tool.point == point && e.tool.fn && e.tool.fn(req, res)) return true;
    }
    return false;
}

bool RequestTools::run_before_handler(httplib::Request& req, httplib::Response& res) const {
    for (const auto& e : tools_) {
        if (e.tool.point != HookPoint::before_handler) continue;
        // Groups as rewrite, else (fn && fn()): an empty std::function would throw if called, so
        // it is tested first.
        if (e.rewrite ? e.rewrite(req, res) : e.tool.fn && e.tool.fn(req, res)) return true;
    }
    return false;
}

}  // namespace tandril
