#pragma once
// The context tags of the account jobs (device tracking, server settings):
// their tasks' names and the entries of the calls that start them (the
// trailing blank is part of a tag).

namespace tandril::client_const {

inline constexpr const char* CTX_TRACKING = "TRACKING ";
inline constexpr const char* CTX_SERVER_SETTINGS = "SERVER_SETTINGS";

}  // namespace tandril::client_const
