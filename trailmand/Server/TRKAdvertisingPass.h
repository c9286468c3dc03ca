#pragma once

// What the advertisement pass and the serving of payload requests share beyond the manager's own
// interface: the system's idle time, the peer version test and the fixed names they use.

#include <functional>
#include <optional>

#include "kestros/activity/UserActivity.h"
#include "kestros/activity/ActivityDevice.h"

namespace trailmand {

// Under this many seconds of idle time the user counts as present.
inline constexpr double kTRKUserPresentIdleSeconds = 8;
// The longest an unchanged advertisement of a present user stands before it is sent again.
inline constexpr double kTRKAdvertisementRefreshSeconds = 248;
// How long the current activity is not advertised as current after it was handed over.
inline constexpr double kTRKHandOverHoldBackSeconds = 12;
inline constexpr double kTRKNeverSeconds = 1e99;

// The option under which an activity says its cloud documents are not synchronized yet; such an
// activity is not advertised until they are.
inline constexpr const char* kTRKActivityHasUnsynchronizedDocumentsOptionKey = kestros::activity::TRKActivityHasUnsynchronizedDocumentsKey;

// The product names peers report for the phone and the desktop operating systems.
inline constexpr const char* kTRKPhoneOSProductName = "Handros";
inline constexpr const char* kTRKDesktopOSProductName = "Deskros";

// The identifier of the debug pong payload.
inline constexpr const char* kTRKPongActivityIdentifier = "FFFFFFFF-EEEE-DDDD-CCCC-BBBBBBBBBBBB";
inline constexpr const char* kTRKSamplePayloadActivityType = "com.quillon.fetchsamplepayloadactivity";

// Seconds since the platform's last user input event on its monotonic clock (a time of 1 s or
// less is taken as 5 s ago); the manager adds its debug time offset.
double TRKDetermineNumberOfSecondsSystemHasBeenIdle();

// Whether the peer reads the newer user-info encoding: its build version is "<n><c><m>" above
// 13A125 on the phone system, above 15A39 on the desktop one.
bool TRKPeerDeviceCanAcceptNewerPayload(const std::optional<kestros::activity::KRDevice>& device);

}  // namespace trailmand
