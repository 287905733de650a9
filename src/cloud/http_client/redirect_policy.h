#pragma once
// Which redirects an outgoing call follows: only to https on the host and
// port it was sent to. A file server that answers with a redirect elsewhere
// (plain http, a loopback or intranet address, another site) would otherwise
// receive the agent's client identity and cookies there, or make the agent
// a tool for reaching hosts the page could not reach itself.

#include <optional>
#include <string>

namespace tandril::http {

struct RedirectVerdict {
    // The absolute URL the Location names (resolved against `from`); empty
    // when it cannot be resolved.
    std::string target;
    bool allowed = false;
};

// `from`: the URL of the answer that redirects; `location`: its Location
// header, absolute or relative. Allowed when the target is https, names no
// user or password, and has the same host (any letter case) and port (443
// when none is written) as `from`.
RedirectVerdict judge_redirect(const std::string& from, const std::string& location);

}  // namespace tandril::http
