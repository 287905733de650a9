#pragma once
// The tray of a desktop the agent has no native tray for: balloons only
// reach the agent's log.

#include "desktop/tray_icon.h"

namespace tandril::desktop {

class SilentTrayIcon final : public TrayIcon {
  public:
    void show_popup(const std::string& title, const std::string& message) override;
};

}  // namespace tandril::desktop
