/*
 * Linux's make_tray_icon: moves the quit services into a LinuxTrayIcon with default settings.
 */
#include "desktop/tray_icon.h"
#include "desktop/tray_icon_linux.h"

namespace tandril::desktop {

std::unique_ptr<TrayIcon> make_tray_icon(QuitServices quit) {
    return std::make_unique<LinuxTrayIcon>(std::move(quit));
}

}  // namespace tandril::desktop
