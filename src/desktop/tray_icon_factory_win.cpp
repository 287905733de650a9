#include "desktop/tray_icon.h"
#include "desktop/tray_icon_silent.h"

namespace tandril::desktop {

// The notification-area icon with its balloons and Quit menu replaces the
// silent variant here once it exists.
std::unique_ptr<TrayIcon> make_tray_icon() {
    return std::make_unique<SilentTrayIcon>();
}

}  // namespace tandril::desktop
