#pragma once

// What the shell's view-on-wake service and its clients agree on: the service, its entitlement,
// the message keys and types, and the preference that makes every app sticky.

#include <cstdint>

namespace kestros::wlx {

inline constexpr const char* kWLXViewOnWakeServiceName = "com.quillon.whirlex.viewonwake";
inline constexpr const char* kWLXViewOnWakeAccessEntitlement = "com.quillon.whirlex.viewonwakeaccess";

// 64-bit integer: 0 or 1 a set-priority request (client to shell), 2 an expiration (shell to client).
inline constexpr const char* kWLXViewOnWakeMessageKeyMessageType = "WLXViewOnWakeMessageType";
inline constexpr const char* kWLXViewOnWakeMessageKeyViewID = "WLXViewOnWakeViewID";
inline constexpr const char* kWLXViewOnWakeMessageKeyIdentifier = "WLXViewOnWakeIdentifier";
// Priority 0 removes the request.
inline constexpr const char* kWLXViewOnWakeMessageKeyPriority = "WLXViewOnWakePriority";
inline constexpr const char* kWLXViewOnWakeMessageKeyWhileActiveOnly = "WLXViewOnWakeWhileActiveOnly";
inline constexpr const char* kWLXViewOnWakeMessageKeySynchronous = "WLXViewOnWakeSynchronous";
inline constexpr const char* kWLXViewOnWakeMessageKeySuccess = "WLXViewOnWakeSuccess";
inline constexpr int64_t kWLXViewOnWakeMessageTypeSetPriority = 0;
inline constexpr int64_t kWLXViewOnWakeMessageTypeSetPriorityAlternate = 1;
inline constexpr int64_t kWLXViewOnWakeMessageTypeExpiration = 2;

inline constexpr const char* WLXSViewOnWakePreferencesDomain = "com.quillon.whirlex.viewonwake";
inline constexpr const char* WLXSDisableViewOnWakePreferenceKey = "DisableViewOnWake";
inline constexpr const char* kWLXSDisableViewOnWakePreferenceDidChangeNotification =
    "com.quillon.whirlex.viewonwake.disableChanged";

}  // namespace kestros::wlx
