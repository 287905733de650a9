#pragma once
// Error-report scopes: while one is open on a thread, every report made on
// that thread names the account it concerns (user, service domain label,
// device identity). Scopes nest; the innermost one wins. They are strictly
// per thread, so the monitor's scope never marks a web request's report.

#include <optional>
#include <string>
#include <utility>

namespace tandril::diagnostics {

struct ScopeData {
    std::string username;
    std::string domain;
    std::string device_id;
};

// Open while the object lives; closes in reverse order of opening.
class Scope {
  public:
    explicit Scope(ScopeData data);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Opens a scope: `auto scope = push_scope(user, domain, device);`.
inline Scope push_scope(std::string username, std::string domain, std::string device_id) {
    return Scope(ScopeData{std::move(username), std::move(domain), std::move(device_id)});
}

// The innermost open scope of the calling thread, if any.
std::optional<ScopeData> current_scope();

}  // namespace tandril::diagnostics
