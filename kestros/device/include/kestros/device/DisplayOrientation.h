#pragma once

// How the display and the touch screen are turned for the wearer: the event server's interface
// orientation of the device and the hand that touches the screen, the orientation lock, and the
// main display's default transform (a rotation that the scene manager applies to every scene).
// The event server and the scene manager are simulated in process; every request is kept.

#include <cstdint>
#include <optional>
#include <vector>

namespace kestros::device {

// Interface orientations as the UI toolkit numbers them: 1 portrait, 2 upside down.
inline constexpr int32_t kInterfaceOrientationPortrait = 1;
inline constexpr int32_t kInterfaceOrientationPortraitUpsideDown = 2;
// Touch hands: 1 left, 2 right.
inline constexpr int32_t kTouchHandLeft = 1;
inline constexpr int32_t kTouchHandRight = 2;

struct DisplayOrientationRequest {
    enum class Kind { InterfaceOrientation, TouchHand, UnlockOrientation, AddDefaultTransform, RemoveDefaultTransform };
    Kind kind = Kind::InterfaceOrientation;
    double value = 0;  // orientation, hand, or the transform's rotation in radians
};

void eventServerSetDeviceInterfaceOrientation(int32_t orientation);
void eventServerSetTouchHand(int32_t hand);
void eventServerUnlockDeviceOrientation();
// 0 until set.
int32_t eventServerDeviceInterfaceOrientation();
int32_t eventServerTouchHand();

// The scene manager's default transform of the main display: one rotation at most. Adding
// another replaces it; removing when none is kept does nothing.
void sceneManagerAddMainDisplayDefaultRotation(double radians);
void sceneManagerRemoveMainDisplayDefaultRotation();
std::optional<double> sceneManagerMainDisplayDefaultRotation();

std::vector<DisplayOrientationRequest> displayOrientationRequests();
void clearDisplayOrientationRequestsForTests();

}  // namespace kestros::device
