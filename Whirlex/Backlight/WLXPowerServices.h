#pragma once

// The power, input, lock and wrist components the start-up creates and calls.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <functional>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/plist/Value.h"
#include "kestros/wlx/WLXPI.h"

#include "Whirlex/Backlight/WLXBacklightServicesServer.h"
#include "Whirlex/Backlight/WLXUIBacklightRemote.h"
#include "Whirlex/Backlight/WLXBacklightLogManager.h"
#include "Whirlex/Backlight/WLXUnblankingSynchronizationService.h"

namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Backlight/WLXUIVesmoPowerControl.h"
#include "Whirlex/Wake/WLXWakeGestureMonitor.h"
#include "Whirlex/Backlight/WLXEcoShutdownServicesServer.h"
#include "Whirlex/Lock/WLXUIPasscodePromptServer.h"
#include "Whirlex/Backlight/WLXButtonHandlers.h"
#include "Whirlex/Backlight/WLXButtonTapAssertionService.h"
#include "Whirlex/Wrist/WLXUIOnWristManager.h"
namespace whirlex {
WLX_STARTUP_COMPONENT(WLXPasscodeComplianceManager);
}  // namespace whirlex
#include "Whirlex/Wrist/WLXUIOnWristStatusViewController.h"
namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Backlight/WLXUIHIDHandler.h"
namespace whirlex {

}  // namespace whirlex

#include "Whirlex/Lock/WLXUILockManager.h"

namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Wake/WLXWakeGestureManager.h"
namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Wake/WLXViewOnWakeManager.h"
namespace whirlex {

}  // namespace whirlex

#include "Whirlex/Lock/WLXDeviceLockManager.h"

namespace whirlex {

class WLXBrightnessService : public WLXSharedComponent<WLXBrightnessService> {
public:
    static constexpr const char* kComponentName = "WLXBrightnessService";
    void start() { started_ = true; }
    bool isStarted() const { return started_; }

private:
    friend class WLXSharedComponent<WLXBrightnessService>;
    WLXBrightnessService() = default;
    bool started_ = false;
};

class WLXUIUserSpecifiedOrientation : public WLXSharedComponent<WLXUIUserSpecifiedOrientation> {
public:
    static constexpr const char* kComponentName = "WLXUIUserSpecifiedOrientation";
    void unlockOrientation() { locked_ = false; }
    int64_t interfaceOrientation() const { return 1; }
    // The wearer's choice of the rotated display, as the device orientation keeps it.
    bool isInverted() const { return kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted(); }
    // The arm the wearer chose; told as "WLXUIUserSpecifiedOrientationWornOnRightArmChangedNotification".
    bool isWornOnRightArm() const { return wornOnRightArm_.load(); }
    void setWornOnRightArm(bool right);

private:
    friend class WLXSharedComponent<WLXUIUserSpecifiedOrientation>;
    WLXUIUserSpecifiedOrientation() = default;
    bool locked_ = true;
    std::atomic<bool> wornOnRightArm_{false};
};

}  // namespace whirlex
#include "Whirlex/Wake/WLXSoftWakeScheduler.h"
namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Backlight/WLXEcoModeManager.h"
namespace whirlex {


}  // namespace whirlex
