/*
 * Answers whether a bulletin may alert by sampling the device's state and combining the samples
 * into one boolean. The samples come through replaceable functions: defaultInputs binds them to
 * the live components, and the constructor accepts another set. They are read afresh for a
 * question, so an answer holds just for that moment. The coordination answer depends on the
 * section identifier alone.
 */
#include "Whirlex/Notifications/WLXTidrelSystemStateProvider.h"
#include "Whirlex/Glances/WLXClockDataProvider.h"

#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/log/Log.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;
namespace cat = kestros::wlx::WLXLogCategory;

namespace {
const char* yesNo(bool b) { return b ? "YES" : "NO"; }
}  // namespace

WLXTidrelSystemStateProvider::Inputs WLXTidrelSystemStateProvider::defaultInputs() {
    Inputs in;
    in.screenOn = [] { return WLXShellBacklight::isOn(); };
    // Before the on-wrist manager runs nothing says otherwise: taken as worn.
    in.onWristState = [] {
        return WLXUIOnWristManager::exists() ? WLXUIOnWristManager::sharedInstance()->onWristState() : int64_t(1);
    };
    in.passcodeLocked = [] { return WLXDeviceLockManager::sharedInstance()->isPasscodeLocked(); };
    in.doNotDisturbActive = [] { return WLXDNDController::exists() && WLXDNDController::sharedInstance()->doNotDisturbActive(); };
    in.currentCallCount = [] { return DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls().size(); };
    in.isLocalOnlySection = [](const std::string& s) { return postrel::TidrelClient::shared().isLocalOnlySection(s); };
    // With no dock provider the watch counts as undocked.
    in.docked = [] {
        auto dock = wlx::WLXPIDock::provider();
        return dock && dock->isDocked();
    };
    return in;
}

// All seven functions must be set: isAlertableBulletinInSection calls them without a check, and
// calling an empty std::function throws.
WLXTidrelSystemStateProvider::WLXTidrelSystemStateProvider(Inputs inputs) : in_(std::move(inputs)) {}

bool WLXTidrelSystemStateProvider::isAlertableBulletinInSection(const std::string& sectionID) {
    // Everything is read up front, without short-circuiting, so the log lines show the very values
    // that decided.
    const bool screenOn = in_.screenOn();
    const bool onWrist = in_.onWristState() == 1;
    const bool passcodeLocked = in_.passcodeLocked();
    const bool dnd = in_.doNotDisturbActive();
    const bool inCall = in_.currentCallCount() != 0;
    const bool localOnly = in_.isLocalOnlySection(sectionID);
    const bool clock = WLXClockDataProvider::isClockSection(sectionID);
    const bool docked = in_.docked();
    // Off the wrist, a lit screen is enough. Example: unlocked, worn, no call, do not disturb
    // active: an ordinary section is refused, the clock alerts while undocked but not while
    // docked, and a local-only section other than the clock alerts either way.
    const bool alertable =
        !passcodeLocked && (onWrist || screenOn) && !inCall && (!dnd || localOnly || clock) && !(clock && docked);
    WLXLOG(cat::kBulletinBoard, 6, "On wrist: {}", yesNo(onWrist));
    WLXLOG(cat::kBulletinBoard, 6, "Screen on: {}", yesNo(screenOn));
    WLXLOG(cat::kBulletinBoard, 6, "DND active: {}", yesNo(dnd));
    WLXLOG(cat::kBulletinBoard, 6, "Passcode locked: {}", yesNo(passcodeLocked));
    WLXLOG(cat::kBulletinBoard, 6, "In a call: {}", yesNo(inCall));
    WLXLOG(cat::kBulletinBoard, 6, "IsDocked: {}", yesNo(docked));
    WLXLOG(cat::kBulletinBoard, 6, "IsAlertable {}", yesNo(alertable));
    return alertable;
}

bool WLXTidrelSystemStateProvider::isSectionCoordinated(const std::string& sectionID) {
    return !WLXClockDataProvider::isClockSection(sectionID);
}

}  // namespace whirlex
