#pragma once
// Who the agent is and where it listens (the client_const group is split
// by topic: schedule_const.h, file_names.h, edit_cycle_const.h; each folder
// declares its log tags in its own log_tag.h).

namespace tandril::client_const {

// Identity and network
inline constexpr const char* APP_NAME = "Brolda Tandril";
inline constexpr const char* APP_FOLDER_NAME = "BroldaTandril";  // APP_NAME without whitespace
inline constexpr const char* USER_AGENT_NAME = "BroldaTandril";
inline constexpr const char* HOST = "127.0.0.1";
inline constexpr int PORT = 9404;
inline constexpr const char* HTTP_PREFIX = "http://";
inline constexpr const char* HTTPS_PREFIX = "https://";
inline constexpr const char* STORE_TYPE_CFS = "CFS";

}  // namespace tandril::client_const
