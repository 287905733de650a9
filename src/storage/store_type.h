#pragma once
// The storage type of a stored user: the file server (the "storage_type"
// column of the user table, and the value the web API accepts for it).

namespace tandril::client_const {

inline constexpr const char* STORE_TYPE_CFS = "CFS";

}  // namespace tandril::client_const
