#include "Whirlex/Backlight/WLXUIHIDHandler.h"

#include <fmt/format.h>
#include <mutex>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "kestros/device/HIDEventRouter.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::wlx::WLXLogCategory;

namespace {

constexpr int64_t key(int64_t page, int64_t usage) { return page * 65536 + usage; }

struct ButtonRow {
    std::optional<std::pair<int64_t, int64_t>> usage;
    uint32_t mask;
    std::optional<int64_t> reason;
    const char* logName;
};

// The shell's buttons: HID usage, mask, the backlight reason a press wakes the screen with, and
// the name its usage is counted under.
const ButtonRow kButtonTable[] = {
    {std::nullopt, kWLXButtonCrownAndSide, 11, "vesmoandright"},
    {std::pair<int64_t, int64_t>{12, 0x40}, kWLXButtonCrown, 8, "vesmo"},
    {std::pair<int64_t, int64_t>{12, 0x30}, kWLXButtonPower, 7, "power"},
    {std::pair<int64_t, int64_t>{12, 0x95}, kWLXButtonSide, 12, "right"},
    {std::pair<int64_t, int64_t>{12, 0x44}, kWLXButtonHome, std::nullopt, nullptr},
    {std::pair<int64_t, int64_t>{7, 0x52}, kWLXButtonUpArrow, std::nullopt, nullptr},
    {std::pair<int64_t, int64_t>{7, 0x51}, kWLXButtonDownArrow, std::nullopt, nullptr},
    {std::pair<int64_t, int64_t>{1, 0x83}, kWLXButtonSystemWake, std::nullopt, nullptr},
};

std::mutex& posterMutex() {
    static std::mutex m;
    return m;
}
WLXUIHIDHandler::ButtonPoster& poster() {
    static WLXUIHIDHandler::ButtonPoster p;
    return p;
}

std::string maskString(uint32_t mask) { return fmt::format("0x{:x}", mask); }

// The backlight's own view of the UI lock, as it last told the HID layer.
bool backlightHIDUILocked() {
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    return backlight && backlight->hidUILocked();
}

const char* eventTypeName(int type) {
    switch (type) {
        case 0: return "hold";
        case 1: return "hold released";
        case 2: return "single press";
        case 3: return "double press";
        case 4: return "down";
        case 5: return "up";
        case 6: return "long hold";
    }
    return "unknown";
}

}  // namespace

int WLXButtonEventTypeForAction(int action) {
    switch (action) {
        case kHDRSHLButtonActionUp: return 5;
        case kHDRSHLButtonActionDown: return 4;
        case kHDRSHLButtonActionTap: return 2;
        case kHDRSHLButtonActionDoubleTap: return 3;
        case kHDRSHLButtonActionHeld: return 0;
        case kHDRSHLButtonActionHeldAndReleased: return 1;
        case kHDRSHLButtonActionLongHeld: return 6;
    }
    return -1;
}

int WLXButtonActionForEventType(int eventType) {
    for (int action = 0; action <= 6; ++action)
        if (WLXButtonEventTypeForAction(action) == eventType) return action;
    return -1;
}

std::optional<std::string> WLXUIHIDButtonInfo::fullLogName(int action) const {
    if (!logName_) return std::nullopt;
    const char* what = action == kHDRSHLButtonActionTap         ? "pressed"
                       : action == kHDRSHLButtonActionDoubleTap ? "double_pressed"
                       : action == kHDRSHLButtonActionLongHeld  ? "held"
                                                                : nullptr;
    if (!what) return std::nullopt;
    return fmt::format("com.quillon.button.{}.{}", *logName_, what);
}

WLXUIHIDHandler::WLXUIHIDHandler() {
    for (const auto& row : kButtonTable) {
        if (row.usage) hidUsageToButton_[key(row.usage->first, row.usage->second)] = row.mask;
        if (row.reason || row.logName)
            buttonToButtonInfo_.emplace(row.mask, WLXUIHIDButtonInfo(row.reason, row.logName ? std::optional<std::string>(row.logName)
                                                                                             : std::nullopt));
    }
}

void WLXUIHIDHandler::didCreate() {
    routeSystemButtonsToShell();
    // The handler lives as long as the process's components; the HID layer holds it weakly.
    HDRSHLHIDHandler::sharedInstance()->setDelegate(std::static_pointer_cast<HDRHIDHandlerDelegate>(sharedInstance()));
    startHIDListeners();
    // Plug-ins' raw listeners come in through the client library; it holds the handler weakly.
    wlx::WLXSRawButtonEventListenerBridge::shared().setService(
        std::static_pointer_cast<wlx::WLXSRawButtonEventListenerService>(sharedInstance()));
}

void WLXUIHIDHandler::routeSystemButtonsToShell() {
    // System wake and the side button reach the shell even while an application is in front.
    const std::vector<device::HIDKeyboardDescriptor> keys{{1, 0x83}, {12, 0x95}};
    auto& router = device::HIDEventRouterManager::shared();
    router.addKeyboardDescriptors(device::HIDEventRouterTarget::SystemApplication, keys);
    router.removeKeyboardDescriptors(device::HIDEventRouterTarget::FocusedApplication, keys);
}

bool WLXUIHIDHandler::keyBelongsToFocusedApplication(long usagePage, long usage) const {
    auto main = WLXUIMainViewController::current();
    const bool appFocused = main && main->isAppShowing();
    return device::HIDEventRouterManager::shared().targetForKeyboardEvent(usagePage, usage, appFocused) ==
           device::HIDEventRouterTarget::FocusedApplication;
}

void WLXUIHIDHandler::startHIDListeners() {
    std::weak_ptr<WLXUIHIDHandler> weak = sharedInstance();
    auto open = [&](std::shared_ptr<device::HIDEventSystemClient>& client, int64_t page, int64_t usage, const char* what) {
        if (client) return;
        client = device::HIDEventSystemClient::create();
        if (!client) {
            KESTROS_LOG(log::kErr, "{} cannot open the HID event system: no {} sensor", kComponentName, what);
            return;
        }
        client->setMatching(plist::Value::dictionary({{"DeviceUsagePage", plist::Value(page)}, {"DeviceUsage", plist::Value(usage)}}));
        client->registerEventCallback([weak](const plist::Value& event, const device::HIDServicePtr& sender) {
            if (auto self = weak.lock(); self && sender) self->_handleHIDEvent(event, sender->registryID());
        });
        client->registerDeviceMatchingCallback([weak](const device::HIDServicePtr& service) {
            if (auto self = weak.lock(); self && service) self->_handleHIDServiceRegister(service);
        });
        client->scheduleWithRunLoop();
        for (auto& service : client->copyServices()) _handleHIDServiceRegister(service);
    };
    open(screenCoverClient_, device::kHIDPageDigitizer, device::kHIDUsageScreenCover, "screen-cover");
    open(owdClient_, device::kHIDPageVendorSensors, device::kHIDUsageWristProximity, "on-wrist");
}

void WLXUIHIDHandler::_handleHIDServiceRegister(const device::HIDServicePtr& service) {
    std::optional<int64_t> placement;
    if (auto p = service->property("Placement")) placement = p->isNumber() ? std::optional<int64_t>(p->asInt64()) : std::nullopt;
    registerService(placement, service->usagePairs(), service->registryID(), service->name(), service);
}

void WLXUIHIDHandler::_handleHIDEvent(const plist::Value& event, uint64_t sender) {
    if (event.getString("EventType") != std::optional<std::string>("Proximity")) return;
    const bool fromWrist = wristServiceID_ && sender == *wristServiceID_;
    const bool fromCover = screenCoverServiceID_ && sender == *screenCoverServiceID_;
    if (!fromWrist && !fromCover) return;
    if (fromWrist) KESTROS_LOG(log::kInfo, "Processing OWD HID event:\n{}", event.description());
    HDRSHLHIDHandler::sharedInstance()->HandleHIDEvent(event);
}

uint32_t WLXUIHIDHandler::implementedOperations() const {
    return kShouldAllowEvent | kButtonEvent | kProximityEventWithTimestamp | kHandleNonKeyboardHIDEvent | kButtonCanBeChorded;
}

bool WLXUIHIDHandler::shouldAllowEvent(const plist::Value& event) {
    const int64_t page = event.getInt("UsagePage").value_or(0), usage = event.getInt("Usage").value_or(0);
    return page == 12 && (usage == 0xCD || usage == 0xE2 || usage == 0xE9 || usage == 0xEA);
}

bool WLXUIHIDHandler::buttonCanBeChorded(long usagePage, long usage) {
    auto it = hidUsageToButton_.find(key(usagePage, usage));
    return it != hidUsageToButton_.end() && (it->second & 0xFFFF) != 0;
}

std::optional<uint32_t> WLXUIHIDHandler::buttonMaskFromButton(const HDRSHLButtonKeyState& state) const {
    if (state.isChord()) {
        uint32_t mask = 0;
        for (auto& member : static_cast<const HDRSHLChordedButtonKeyState&>(state).buttons())
            if (auto m = buttonMaskFromButton(*member)) mask |= *m;
        if (mask == 0) return std::nullopt;
        return mask;
    }
    auto& physical = static_cast<const HDRSHLPhysicalButtonKeyState&>(state);
    auto it = hidUsageToButton_.find(key(physical.usagePage(), physical.usage()));
    if (it == hidUsageToButton_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::pair<long, long>> WLXUIHIDHandler::usageForButton(uint32_t mask) const {
    for (auto& [k, m] : hidUsageToButton_)
        if (m == mask) return std::pair<long, long>{long(k / 65536), long(k % 65536)};
    return std::nullopt;
}

void WLXUIHIDHandler::_unlockUIIfNecessaryWithOptions(int64_t reason) {
    if (!WLXUILockManager::exists()) return;
    auto lock = WLXUILockManager::sharedInstance();
    if (lock->isUILocked())
        lock->unlockUIWithOptions(plist::Value::dictionary({{"WLXUIBacklightReason", plist::Value(reason)}}));
}

bool WLXUIHIDHandler::buttonEvent(HDRSHLButtonKeyState& state, int action) {
    const int eventType = WLXButtonEventTypeForAction(action);
    auto found = buttonMaskFromButton(state);
    if (!found) {
        KESTROS_LOG(log::kNotice, "{} Unknown button {} {}", kComponentName, state.description(), eventTypeName(eventType));
        return false;
    }
    const uint32_t mask = *found;
    WLXLOG(kButtons, 2, "{} {} {} {}", kComponentName, maskString(mask), eventTypeName(eventType), state.description());
    const bool screenOn = WLXShellBacklight::isOn();
    if (mask == kWLXButtonSystemWake && action == kHDRSHLButtonActionDown && screenOn)
        KESTROS_LOG(log::kErr, "{} tap-to-wake event arrived while the screen is on (HID UI locked: {})", kComponentName,
                    backlightHIDUILocked());
    if (auto info = buttonToButtonInfo_.find(mask); info != buttonToButtonInfo_.end()) {
        if (auto name = info->second.fullLogName(action)) metrics::addValueForScalarKey(*name, 1);
        if (action == kHDRSHLButtonActionDown) {
            if (screenOn) {
                if (buttonLitScreen_)
                    WLXLOG(kButtons, 2, "{} screen already on [{} lit screen]", kComponentName, maskString(buttonLitScreen_));
                else
                    WLXLOG(kButtons, 2, "{} screen already on", kComponentName);
            } else if (auto reason = info->second.backlightReason()) {
                buttonLitScreen_ = mask;
                WLXLOG(kButtons, 1, "{} turning screen on {}", kComponentName, maskString(mask));
                // How long the screen takes to come up after the press (unless a wake already
                // measures it).
                HDRSHLStartWakeDurationTimer("button");
                // The backlight's wake reason for the button, then the UI lock's own unlock.
                WLXShellBacklight::onForReason(*reason);
                _unlockUIIfNecessaryWithOptions(*reason);
            } else {
                WLXLOG(kButtons, 2, "{} no reason to turn screen on", kComponentName);
            }
        }
    }
    if (buttonLitScreen_ && action >= 0 && action <= 6) {
        switch (action) {
            case kHDRSHLButtonActionTap:
            case kHDRSHLButtonActionDoubleTap:
            case kHDRSHLButtonActionHeldAndReleased:
                if (mask == buttonLitScreen_ && !(action == kHDRSHLButtonActionDoubleTap && mask == kWLXButtonSide)) {
                    KESTROS_LOG(log::kInfo, "{} going to drop {} {} (lit screen)", kComponentName, maskString(mask),
                                eventTypeName(eventType));
                    buttonLitScreen_ = 0;
                    return false;
                }
                buttonLitScreen_ = 0;
                break;
            case kHDRSHLButtonActionHeld:
            case kHDRSHLButtonActionLongHeld: buttonLitScreen_ = 0; break;
            case kHDRSHLButtonActionDown:
                if (mask != buttonLitScreen_) buttonLitScreen_ = 0;
                break;
            default: break;
        }
    }
    if (!enabled_) {
        KESTROS_LOG(log::kInfo, "{} going to drop {} {} (not enabled yet)", kComponentName, maskString(mask),
                    eventTypeName(eventType));
        return false;
    }
    _updateRawEventListenersIfNeededForButtonEvent(state, action);
    ButtonPoster post;
    {
        std::lock_guard l(posterMutex());
        post = poster();
    }
    if (post) post(mask, eventType, state.firstDownTime(), state.lastUpTime());
    return false;
}

void WLXUIHIDHandler::_updateRawEventListenersIfNeededForButtonEvent(HDRSHLButtonKeyState& state, int action) {
    if (action != kHDRSHLButtonActionUp && action != kHDRSHLButtonActionDown) return;
    if (state.isChord()) {
        WLXLOG(kButtons, 3, "Ignoring chorded event {} for action {}", state.description(), action);
        return;
    }
    auto& physical = static_cast<HDRSHLPhysicalButtonKeyState&>(state);
    int raw = 0;
    if (physical.usagePage() == 12 && physical.usage() == 0x40) raw = wlx::kWLXSRawButtonCrown;
    else if (physical.usagePage() == 12 && physical.usage() == 0x95) raw = wlx::kWLXSRawButtonSide;
    if (!raw) return;
    const int rawEvent = action == kHDRSHLButtonActionDown ? wlx::kWLXSRawButtonEventDown : wlx::kWLXSRawButtonEventUp;
    auto listeners = rawButtonListeners_;
    for (auto& w : listeners)
        if (auto l = w.lock()) {
            WLXLOG(kButtons, 3, "Sending raw button event '{}' for button '{}' to {}", rawEvent, raw, static_cast<void*>(l.get()));
            l->sendEvent(rawEvent, raw);
        }
}

void WLXUIHIDHandler::setButtonPoster(ButtonPoster p) {
    std::lock_guard l(posterMutex());
    poster() = std::move(p);
}

void WLXUIHIDHandler::addEventListener(std::weak_ptr<WLXSRawButtonEventListener> listener) {
    auto l = listener.lock();
    if (!l) return;
    removeEventListener(l.get());
    rawButtonListeners_.push_back(std::move(listener));
}

void WLXUIHIDHandler::removeEventListener(const WLXSRawButtonEventListener* listener) {
    std::erase_if(rawButtonListeners_, [&](auto& w) {
        auto l = w.lock();
        return !l || l.get() == listener;
    });
}

void WLXUIHIDHandler::registerService(std::optional<int64_t> placement,
                                      const std::vector<std::pair<int64_t, int64_t>>& usagePairs, uint64_t registryID,
                                      const std::string& description, std::shared_ptr<device::HIDService> service) {
    if (placement) {
        if (*placement != 2) return;
        wristService_ = std::move(service);
        wristServiceID_ = registryID;
        KESTROS_LOG(log::kNotice, "Registered OWD service {}\n{}", registryID, description);
        return;
    }
    for (auto& [page, usage] : usagePairs)
        if (page == 13 && usage == 12) {
            screenCoverService_ = std::move(service);
            screenCoverServiceID_ = registryID;
            KESTROS_LOG(log::kNotice, "Registered a service for large body contact.");
            return;
        }
}

bool WLXUIHIDHandler::forceWristDetect(bool* alreadyOnWrist) {
    if (!wristService_) return false;
    auto event = wristService_->copyEvent();
    if (!event) return false;
    if (event->getString("EventType") == std::optional<std::string>("Proximity") &&
        (event->getInt("DetectionMask").value_or(0) & 1) == 0)
        return true;
    if (event->getString("EventType") == std::optional<std::string>("Proximity") && alreadyOnWrist) *alreadyOnWrist = true;
    KESTROS_LOG(log::kNotice, "Requested forceWristDetect, but got event {}\nso we're not starting the detection",
                event->description());
    return false;
}

bool WLXUIHIDHandler::proximityEvent(uint32_t mask, uint64_t sender, uint64_t timestamp) {
    auto& center = notify::NotificationCenter::defaultCenter();
    if (wristServiceID_ && sender == *wristServiceID_) {
        WLXLOG(kOnWrist, 1, "On wrist event mask {}", mask);
        center.post(kWLXUIProximityBack, this,
                    plist::Value::dictionary({{kWLXUIProximityBackOnKey, plist::Value((mask & 1) != 0)}}));
        return true;
    }
    if (screenCoverServiceID_ && sender == *screenCoverServiceID_) {
        if ((mask & 1) && !screenCovered_) {
            screenCovered_ = true;
            KESTROS_LOG(log::kNotice, "Large body contact detected - screen covered");
            center.post(kWLXUIScreenCovered, this,
                        plist::Value::dictionary({{kWLXUIScreenCoveredKey, plist::Value(true)},
                                                  {kWLXUIScreenCoveredTimestampKey, plist::Value(timestamp)}}));
            return true;
        }
        if (screenCovered_) {
            // A second covered report is taken as the cover going away.
            screenCovered_ = false;
            KESTROS_LOG(log::kNotice, "Large body contact detected - screen uncovered");
            center.post(kWLXUIScreenCovered, this,
                        plist::Value::dictionary({{kWLXUIScreenCoveredKey, plist::Value(false)},
                                                  {kWLXUIScreenCoveredTimestampKey, plist::Value(timestamp)}}));
            return true;
        }
        return false;
    }
    return false;
}

bool WLXUIHIDHandler::handleNonKeyboardHIDEvent(const plist::Value& event) {
    const plist::Value* kind = event.get("EventType");
    if (!kind || !kind->isString() || kind->stringValue() != "Button") return false;
    const auto mask = uint32_t(event.getInt("Buttons").value_or(0));
    const int type = int(event.getInt("ButtonEventType").value_or(-1));
    std::vector<std::pair<long, long>> usages;
    if (auto single = usageForButton(mask)) {
        usages.push_back(*single);
    } else {
        for (uint32_t bit = 1; bit && bit <= mask; bit <<= 1)
            if (mask & bit) {
                auto u = usageForButton(bit);
                if (!u) return false;
                usages.push_back(*u);
            }
    }
    if (usages.empty() || type < 0 || type > 6 || type == 5) return false;
    auto hid = HDRSHLHIDHandler::sharedInstance();
    const uint64_t now = time::ticks();
    auto ago = [&](int ms) {
        const uint64_t d = time::nanosecondsToTicks(uint64_t(ms) * 1000000, time::timebase());
        return now > d ? now - d : 0;
    };
    auto edge = [&](bool down, uint64_t t) {
        // Members go down in order and come up in reverse, as fingers on a chord do.
        const size_t n = usages.size();
        for (size_t i = 0; i < n; ++i) {
            auto& [page, usage] = usages[down ? i : n - 1 - i];
            if (keyBelongsToFocusedApplication(page, usage)) {
                KESTROS_LOG(log::kInfo, "{} key page 0x{:x} usage 0x{:x} goes to the focused application", kComponentName,
                            page, usage);
                continue;
            }
            hid->HandleHIDEvent(plist::Value::dictionary({{"EventType", plist::Value("Keyboard")},
                                                          {"UsagePage", plist::Value(int64_t(page))},
                                                          {"Usage", plist::Value(int64_t(usage))},
                                                          {"Down", plist::Value(down)},
                                                          {"Timestamp", plist::Value(t)}}));
        }
    };
    switch (type) {
        case 0: edge(true, now); break;
        case 1: edge(false, now); break;
        case 2:
            edge(true, ago(100));
            edge(false, now);
            break;
        case 3:
            edge(true, ago(300));
            edge(false, ago(250));
            edge(true, ago(100));
            edge(false, now);
            break;
        case 4:
            // Released after the hold threshold: the hold and its release come with the up.
            edge(true, ago(500));
            edge(false, now);
            break;
        case 6:
            // Held past the long-hold threshold (0.4 s + 0.6 s).
            edge(true, ago(1100));
            edge(false, now);
            break;
    }
    return true;
}

}  // namespace whirlex
