#pragma once
// How often start-up's tasks of the editing engine and the desktop run
// (seconds). The account jobs' schedules are in diagnostics, the certificate
// renewal's in trust/cert_schedule.h.

namespace tandril::client_const {

// The monitor of the files under edit and the notification queue.
inline constexpr double MONITOR_FREQUENCY = 1;

}  // namespace tandril::client_const
