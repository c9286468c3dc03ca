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

class WLXViewOnWakeListener {
public:
    virtual ~WLXViewOnWakeListener() = default;
    virtual void stickyViewsChanged() = 0;
};

// Which application's view stays on screen at wake: entries of (view, request identifier,
// priority), the highest priority winning, the frontmost application winning a tie, then the
// later request. The service that takes the entries from other processes puts them here.
class WLXViewOnWakeManager : public WLXSharedComponent<WLXViewOnWakeManager> {
public:
    static constexpr const char* kComponentName = "WLXViewOnWakeManager";
    static std::shared_ptr<WLXViewOnWakeManager> sharedInstanceIfExists() {
        return exists() ? sharedInstance() : nullptr;
    }
    // Priority 0 removes the request.
    void setStickyEntry(const std::string& viewIdentifier, const std::string& identifier, uint32_t priority,
                        bool whileActiveOnly = false);
    bool isViewSticky(const std::string& bundleIdentifier) const;
    std::optional<std::string> highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(
        const std::optional<std::string>& bias) const;
    // On: the last used application comes back at wake rather than the top entry.
    bool allAppsStickyPreference() const { return allAppsSticky_; }
    void setAllAppsStickyPreference(bool on) { allAppsSticky_ = on; }
    void removeActiveOnlyStickyViews();
    int activeOnlyRemovals() const { return activeOnlyRemovals_.load(); }
    void addListener(std::weak_ptr<WLXViewOnWakeListener> listener) { listeners_.push_back(std::move(listener)); }

private:
    friend class WLXSharedComponent<WLXViewOnWakeManager>;
    WLXViewOnWakeManager() = default;
    struct Entry {
        std::string viewIdentifier;
        uint32_t priority = 0;
        bool whileActiveOnly = false;
        uint64_t order = 0;
    };
    void notifyListeners();
    // The records ask whether their application is sticky from any thread.
    mutable std::mutex m_;
    std::map<std::string, Entry> entries_;
    std::atomic<int> activeOnlyRemovals_{0};
    std::vector<std::weak_ptr<WLXViewOnWakeListener>> listeners_;
    uint64_t nextOrder_ = 1;
    bool allAppsSticky_ = false;
};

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
