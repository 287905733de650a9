#pragma once
// The context tag of the entries of the general helpers (configuration,
// file facts) and of the layers' entries that have no tag of their own.
// Every folder declares its own tags beside its code (engine/log_tag.h,
// editing/log_tag.h, ...): a new tag rebuilds only the files that use it.
// The trailing blanks of a tag are part of it: log lines print it as it is.

namespace tandril::client_const {

inline constexpr const char* CTX_UTIL = "UTIL ";

}  // namespace tandril::client_const
