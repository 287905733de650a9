#pragma once
// The context tag of the file server API's log entries, which the editing
// engine uses too for what it learns from the server (the trailing blank is
// part of the tag).

namespace tandril::client_const {

inline constexpr const char* CTX_API_CFS = "API.CFS ";

}  // namespace tandril::client_const
