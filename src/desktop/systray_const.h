#pragma once
// The tray's constants: its one menu command, the forced-quit parameter that
// other programs may post, and the texts and file of its icon.

#include <cstdint>

#include "tandril/build_config.h"

namespace tandril::systray_const {

// The menu item "Quit" and its command id.
inline constexpr unsigned CMD_EXIT_ID = 1000;
inline constexpr const char* CMD_EXIT_TXT = "Quit";
// A second message parameter equal to this turns a quit command into a
// forced quit (no question, no orderly stop). A build-time value
// (TANDRIL_FORCE_QUIT_PARAM) that the installer and updater know.
inline constexpr std::intptr_t CMD_EXIT_PARAM_FORCE =
    static_cast<std::intptr_t>(build::kForceQuitParam);

// The icon's callback message is WM_USER plus this.
inline constexpr unsigned TASKBAR_NOTIFY_OFFSET = 20;

// The icon's tip: the application name and major.minor.patch.
inline constexpr const char* ICON_TIP = "%s %s.%s.%s";

// The icon file, relative to the working folder at start-up (FPATH_ICON).
inline constexpr const char* FPATH_ICON_PARTS[] = {"media", "images", "icons",
                                                   "brolda_edit_icon.ico"};

}  // namespace tandril::systray_const
