#pragma once

namespace tandril::app {

// Start-up information entries, then the start-up notice when this is the
// first run after an installation (the flag, or else the install marker).
void post_install(bool install_done);

}  // namespace tandril::app
