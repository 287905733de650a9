#pragma once
// The operating system's name and release as the agent reports them.

#include <string>

namespace tandril::platform {

// "Windows", "Mac", or "" elsewhere.
std::string os_family_name();
// The Windows release ("10", "11"), the macOS product version ("14.2.1"), or
// elsewhere the kernel release; "" when unknown.
std::string os_release();

}  // namespace tandril::platform
