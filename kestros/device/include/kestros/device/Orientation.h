#pragma once

// The current device's orientation as its motion sensor reports it. There is no motion sensor on
// this machine: the simulator and tests set the sensor's reading. While some client has asked for
// orientation notifications, a change of the device's orientation is posted on the process's
// default notification centre.

#include <cstdint>

namespace kestros::device {

inline constexpr char kDeviceOrientationDidChangeNotification[] = "DeviceOrientationDidChangeNotification";

// 0 unknown, 1 portrait, 2 upside down, 3 landscape left, 4 landscape right, 5 face up, 6 face down.
enum DeviceOrientation : int64_t {
    kDeviceOrientationUnknown = 0,
    kDeviceOrientationPortrait = 1,
    kDeviceOrientationPortraitUpsideDown = 2,
    kDeviceOrientationLandscapeLeft = 3,
    kDeviceOrientationLandscapeRight = 4,
    kDeviceOrientationFaceUp = 5,
    kDeviceOrientationFaceDown = 6,
};

// Requests nest: notifications flow while more begins than ends were made.
void beginGeneratingDeviceOrientationNotifications();
void endGeneratingDeviceOrientationNotifications();
bool isGeneratingDeviceOrientationNotifications();

// The orientation the device reports (what the last notification told).
DeviceOrientation deviceOrientation();
// Sets the device's orientation; posts when it changes and notifications are generated.
void setDeviceOrientation(DeviceOrientation orientation);

// The motion sensor's reading now; an ambiguous reading (tilted between two) is answered only when
// allowed, else unknown.
DeviceOrientation currentSensorOrientation(bool allowAmbiguous);
// The simulator's sensor: the reading, and whether it is ambiguous.
void setSensorOrientation(DeviceOrientation orientation, bool ambiguous = false);

}  // namespace kestros::device
