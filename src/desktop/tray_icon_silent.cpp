/*
 * Turns each balloon into one log line; start, stop and progress keep the base class's behaviour.
 */
#include "desktop/tray_icon_silent.h"

#include "core/log/log.h"
#include "desktop/log_tag.h"

namespace tandril::desktop {

void SilentTrayIcon::show_popup(const std::string& title, const std::string& message) {
    log::info("popup (no tray on this desktop): {!r}, {!r}", client_const::CTX_SYSTRAY, title,
              message);
}

}  // namespace tandril::desktop
