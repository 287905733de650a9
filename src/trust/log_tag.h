#pragma once
// The context tag of the certificate renewal's log entries and task.

namespace tandril::client_const {

inline constexpr const char* CTX_CERT = "CERT";

}  // namespace tandril::client_const
