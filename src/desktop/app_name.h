#pragma once
// The agent's name as the desktop shows it (notification titles, the tray).
// The configuration folder's name is the same without the blank
// (core/config/file_names.h).

namespace tandril::client_const {

inline constexpr const char* APP_NAME = "Brolda Tandril";

}  // namespace tandril::client_const
