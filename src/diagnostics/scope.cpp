#include "diagnostics/scope.h"

#include <utility>
#include <vector>

namespace tandril::diagnostics {

namespace {
std::vector<ScopeData>& thread_scopes() {
    thread_local std::vector<ScopeData> scopes;
    return scopes;
}
}  // namespace

Scope::Scope(ScopeData data) {
    thread_scopes().push_back(std::move(data));
}

Scope::~Scope() {
    thread_scopes().pop_back();
}

std::optional<ScopeData> current_scope() {
    const auto& scopes = thread_scopes();
    if (scopes.empty()) return std::nullopt;
    return scopes.back();
}

}  // namespace tandril::diagnostics
