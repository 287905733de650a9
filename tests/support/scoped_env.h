#pragma once
// Sets (or unsets) an environment variable for the lifetime of the object and
// restores the previous state afterwards, so a test can point HOME at a
// private folder without leaking it into the next test.

#include <cstdlib>
#include <optional>
#include <string>

namespace tandril::test {

class ScopedEnv {
  public:
    // `value` nullopt unsets the variable.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(previous_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace tandril::test
