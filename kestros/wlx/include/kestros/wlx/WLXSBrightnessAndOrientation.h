#pragma once

// What the shell and its clients agree on for the screen-content brightness measurement and the
// wearer's orientation settings: service names, entitlements, interfaces, message keys,
// preference keys and notification names.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/qpc/Interface.h"

namespace kestros::wlx {

// ---- brightness measurement ---------------------------------------------------------------------

inline constexpr const char* kWLXSBrightnessCalculatorServiceName = "com.quillon.whirlex.brightnesscalculator";
// A client's request writes the control's render time and starts a capture of the screen.
inline constexpr const char* kWLXSBrightnessCalculatorEntitlement = "com.quillon.whirlex.brightnesscalculator";

// Exported by the shell.
class WLXBrightnessServerExportedInterface {
public:
    virtual ~WLXBrightnessServerExportedInterface() = default;
    // renderTime: monotonic ticks of the frame the client wants measured.
    virtual void calculateBrightness(std::string reason, uint64_t renderTime) = 0;
};

// Implemented by clients: the shell asks the front application to trigger a measurement of its
// own frame.
class WLXBrightnessClientExportedInterface {
public:
    virtual ~WLXBrightnessClientExportedInterface() = default;
    virtual void triggerBrightnessCalculation(std::string reason) = 0;
};

std::shared_ptr<const qpc::Interface<WLXBrightnessServerExportedInterface>> WLXBrightnessServerExportedInterfaceDescription();
std::shared_ptr<const qpc::Interface<WLXBrightnessClientExportedInterface>> WLXBrightnessClientExportedInterfaceDescription();

// ---- orientation --------------------------------------------------------------------------------

// Raw dictionary service; no replies.
inline constexpr const char* kWLXSDeviceOrientationMachServiceName = "com.quillon.whirlex.deviceorientation";
// Setting the inversion turns the display and is kept across restarts.
inline constexpr const char* kWLXSDeviceOrientationEntitlement = "com.quillon.whirlex.deviceorientation";
inline constexpr const char* kWLXSDeviceOrientationMessageKey = "message";
inline constexpr const char* kWLXSDeviceOrientationSetInvertUIMessage = "setInvertUI";
inline constexpr const char* kWLXSDeviceOrientationInvertUIKey = "invertUI";
inline constexpr const char* kWLXSDeviceOrientationAnimatedKey = "animated";

inline constexpr const char* WLXUIPeltoDomain = "com.quillon.pelto";
inline constexpr const char* WLXUIInvertUIKey = "invertUI";
inline constexpr const char* WLXUIWornOnRightWristKey = "wornOnRightWrist";

// Observed: the settings changed elsewhere (the settings application, the phone).
inline constexpr const char* kWLXUIInvertUIExternalChangeNotification = "com.quillon.pelto.invertUI";
inline constexpr const char* kWLXUIWornOnRightArmExternalChangeNotification = "com.quillon.pelto.wornOnRightArm";
// Posted by the shell (other names than the observed ones, so that it never answers its own posts).
inline constexpr const char* kWLXUIInvertUIChangedKernixNotification = "com.quillon.whirlex.orientation.invertUIChanged";
inline constexpr const char* kWLXUIWristOrientationChangedKernixNotification =
    "com.quillon.whirlex.orientation.wristOrientationChanged";

}  // namespace kestros::wlx
