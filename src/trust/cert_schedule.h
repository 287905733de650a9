#pragma once
// When the certificate renewal task runs (seconds): its interval and
// jitter are settings (core/config/setting_defaults.h), these are fixed.

namespace tandril::client_const {

inline constexpr double CERT_UPDATE_INITIAL_DELAY = 15;
inline constexpr double CERT_UPDATE_RETRY_FREQ = 28800;

}  // namespace tandril::client_const
