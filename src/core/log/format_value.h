#pragma once
// A small value type for log arguments: what `safe_format` can place into a
// template, with the two renderings it knows (plain text and `!r`).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tandril {

class FormatValue {
  public:
    FormatValue() : value_(std::monostate{}) {}
    FormatValue(std::nullptr_t) : value_(std::monostate{}) {}
    FormatValue(bool v) : value_(v) {}
    FormatValue(const char* v) : value_(v ? std::string(v) : std::string()) {}
    FormatValue(std::string v) : value_(std::move(v)) {}
    FormatValue(std::string_view v) : value_(std::string(v)) {}
    FormatValue(const std::filesystem::path& v) : value_(v.string()) {}
    FormatValue(double v) : value_(v) {}
    FormatValue(float v) : value_(static_cast<double>(v)) {}
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
        FormatValue(T v)
        : value_(static_cast<std::int64_t>(v)) {}
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
        FormatValue(T v)
        : value_(static_cast<std::uint64_t>(v)) {}

    // Plain rendering: texts as they are, None for no value, True/False.
    std::string str() const;
    // Debugging rendering: texts in quotes with escapes ('text'), the rest as str().
    std::string repr() const;

  private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string> value_;
};

// A named argument for templates such as "{path}".
struct NamedValue {
    std::string name;
    FormatValue value;
};

inline NamedValue arg(std::string name, FormatValue value) {
    return NamedValue{std::move(name), std::move(value)};
}

}  // namespace tandril
