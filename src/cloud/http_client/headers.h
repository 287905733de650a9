#pragma once
// The header map of a request: names exactly as given, in the order they
// go on the wire. Setting a name that is already there keeps its place and
// takes the new value.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandril::http {

class Headers {
  public:
    using Pair = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Pair> pairs) {
        for (const auto& [name, value] : pairs) set(name, value);
    }

    void set(std::string_view name, std::string value) {
        auto it = find_it(name);
        if (it != pairs_.end()) {
            it->second = std::move(value);
        } else {
            pairs_.emplace_back(std::string(name), std::move(value));
        }
    }
    std::optional<std::string> get(std::string_view name) const {
        auto it = std::find_if(pairs_.begin(), pairs_.end(),
                               [&](const Pair& p) { return p.first == name; });
        if (it == pairs_.end()) return std::nullopt;
        return it->second;
    }
    bool erase(std::string_view name) {
        auto it = find_it(name);
        if (it == pairs_.end()) return false;
        pairs_.erase(it);
        return true;
    }

    std::size_t size() const { return pairs_.size(); }
    bool empty() const { return pairs_.empty(); }
    auto begin() const { return pairs_.begin(); }
    auto end() const { return pairs_.end(); }
    const std::vector<Pair>& pairs() const { return pairs_; }
    bool operator==(const Headers&) const = default;

  private:
    std::vector<Pair>::iterator find_it(std::string_view name) {
        return std::find_if(pairs_.begin(), pairs_.end(),
                            [&](const Pair& p) { return p.first == name; });
    }

    std::vector<Pair> pairs_;
};

}  // namespace tandril::http
