#pragma once

// What the shell's wake-gesture manager and its clients agree on: the in-process notifications
// of a recognised gesture, the named notification of activity after a wake, and the service that
// passes gestures on to other processes with its two interfaces.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kestros/qpc/Interface.h"

namespace kestros::wlx {

// Posted on the plug-in library's weak notification centre with the manager as object and the
// gesture's date (wall seconds since 1970, a real) under kWLXSWakeGestureDate.
inline constexpr const char* kWLXSWakeGestureStateWakeRecognized = "WLXSWakeGestureStateWakeRecognized";
inline constexpr const char* kWLXSWakeGestureStateSleepRecognized = "WLXSWakeGestureStateSleepRecognized";
inline constexpr const char* kWLXSWakeGestureDate = "WLXSWakeGestureDate";
// Named notification, no payload: the wearer touched the device after it woke.
inline constexpr const char* kWLXSDedoZeduzedeAfterWake = "com.quillon.Whirlex.userActivityAfterWake";

inline constexpr const char* kWLXSWakeGestureMonitorServiceName = "com.quillon.whirlex.wakegesturemonitor";

// Gesture values told to clients.
enum WLXSWakeGesture : uint32_t {
    WLXSWakeGestureWake = 0,
    WLXSWakeGestureSleep = 1,
};

// What a client calls on the shell.
class WLXSWakeGestureServer {
public:
    virtual ~WLXSWakeGestureServer() = default;
    virtual void connect() = 0;
};
std::shared_ptr<const qpc::Interface<WLXSWakeGestureServer>> WLXSWakeGestureServerInterface();

// What the shell calls on each client: the gesture and its date (wall seconds since 1970).
class WLXSWakeGestureObserver {
public:
    virtual ~WLXSWakeGestureObserver() = default;
    virtual void wakeGestureRecognized(uint32_t gesture, double date) = 0;
};
std::shared_ptr<const qpc::Interface<WLXSWakeGestureObserver>> WLXSWakeGestureObserverInterface();

}  // namespace kestros::wlx
