#pragma once
// An ordered map with text keys compared without regard to (ASCII) letter
// case, as HTTP header names are. Each entry keeps the key as it was last
// written; iteration follows the order in which each key first arrived, so
// re-writing "content-type" as "Content-Type" keeps its place and takes the
// new spelling.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandril::http {

inline std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

template <typename V>
class CaseInsensitiveDict {
  public:
    struct Entry {
        std::string lower;
        std::string key;  // as last written
        V value;
    };
    using const_iterator = typename std::vector<Entry>::const_iterator;

    CaseInsensitiveDict() = default;
    CaseInsensitiveDict(std::initializer_list<std::pair<std::string, V>> pairs) {
        for (const auto& [k, v] : pairs) set(k, v);
    }
    // From any range of (key, value) pairs (a map, a vector of pairs), then
    // the named entries, later ones overwriting earlier ones.
    template <typename Range>
    explicit CaseInsensitiveDict(const Range& pairs,
                                 std::initializer_list<std::pair<std::string, V>> named = {}) {
        for (const auto& [k, v] : pairs) set(k, v);
        for (const auto& [k, v] : named) set(k, v);
    }

    void set(std::string_view key, V value) {
        std::string lower = lower_ascii(key);
        if (auto* entry = find_entry(lower)) {
            entry->key = std::string(key);
            entry->value = std::move(value);
            return;
        }
        entries_.push_back(Entry{std::move(lower), std::string(key), std::move(value)});
    }

    // The value under `key` in any letter case; nullptr when absent.
    const V* find(std::string_view key) const {
        const std::string lower = lower_ascii(key);
        for (const auto& e : entries_) {
            if (e.lower == lower) return &e.value;
        }
        return nullptr;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::optional<V> get(std::string_view key) const {
        if (const V* v = find(key)) return *v;
        return std::nullopt;
    }
    // Throws std::out_of_range naming the key when it is absent.
    const V& at(std::string_view key) const {
        if (const V* v = find(key)) return *v;
        throw std::out_of_range("no such key: " + std::string(key));
    }
    // Removes the entry; false when there was none.
    bool erase(std::string_view key) {
        const std::string lower = lower_ascii(key);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.lower == lower; });
        if (it == entries_.end()) return false;
        entries_.erase(it);
        return true;
    }
    void clear() { entries_.clear(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // Keys as last written, in arrival order.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.key);
        return out;
    }
    // (lower-cased key, value) pairs.
    std::vector<std::pair<std::string, V>> lower_items() const {
        std::vector<std::pair<std::string, V>> out;
        for (const auto& e : entries_) out.emplace_back(e.lower, e.value);
        return out;
    }

    // Equal when both hold the same lower-cased keys with equal values,
    // whatever the order and the letter case.
    template <typename Range>
    bool equals(const Range& pairs) const {
        CaseInsensitiveDict other(pairs);
        if (other.size() != size()) return false;
        for (const auto& e : entries_) {
            const V* v = other.find(e.lower);
            if (!v || !(*v == e.value)) return false;
        }
        return true;
    }
    bool operator==(const CaseInsensitiveDict& other) const {
        if (other.size() != size()) return false;
        for (const auto& e : entries_) {
            const V* v = other.find(e.lower);
            if (!v || !(*v == e.value)) return false;
        }
        return true;
    }

  private:
    Entry* find_entry(const std::string& lower) {
        for (auto& e : entries_) {
            if (e.lower == lower) return &e;
        }
        return nullptr;
    }

    std::vector<Entry> entries_;
};

// The printable form of a text map: {'Name': 'value', ...}, quoted like
// Python's repr. Shows every value: log lines of headers use
// headers_for_log (header_log.h), which masks the credentials.
std::string repr(const CaseInsensitiveDict<std::string>& dict);

}  // namespace tandril::http
