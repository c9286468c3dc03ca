#pragma once

// What the cellular fallback watcher tells its handlers (the client connections): network events
// that matter for connections that fell back to cellular.

#include <cstdint>

// Fallback network events.
inline constexpr int32_t kFallbackEventWiFiOff = 1;          // Wi-Fi was switched off
inline constexpr int32_t kFallbackEventPrimaryLeftWiFi = 2;  // the primary moved off Wi-Fi
inline constexpr int32_t kFallbackEventAdviceNoCase = 3;     // alternate-network advice: none
inline constexpr int32_t kFallbackEventAdviceWeak = 4;
inline constexpr int32_t kFallbackEventAdviceStrong = 5;

class NETCellularFallbackWatcherDelegate {
public:
    virtual ~NETCellularFallbackWatcherDelegate() = default;
    virtual void handleInterestingFallbackNetworkEvent(int32_t event) { (void)event; }
};
