#pragma once

// The named notification (kestros/notify) that the telephony daemon posts each time it has
// (re)started. The daemon posts this constant and its clients register for it: one name for both.

namespace kestros::telephony {
inline constexpr const char* kFNKDaemonReadyNotification = "com.quillon.fonika.daemon_ready";
}  // namespace kestros::telephony
