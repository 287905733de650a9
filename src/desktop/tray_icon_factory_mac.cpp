#include "desktop/tray_icon.h"
#include "desktop/tray_icon_silent.h"

namespace tandril::desktop {

// The user-notification-centre variant replaces the silent one here once it
// exists.
std::unique_ptr<TrayIcon> make_tray_icon() {
    return std::make_unique<SilentTrayIcon>();
}

}  // namespace tandril::desktop
