#include "desktop/tray_icon.h"
#include "desktop/tray_icon_silent.h"

namespace tandril::desktop {

// Linux desktops disagree on tray protocols; until one is chosen, balloons
// go to the log only.
std::unique_ptr<TrayIcon> make_tray_icon() {
    return std::make_unique<SilentTrayIcon>();
}

}  // namespace tandril::desktop
