#pragma once

// The shell's side of the HID layer: maps HID usages to the shell's button masks, turns the
// screen on and unlocks the UI for a button press, drops the rest of the press that lit the
// screen, feeds raw crown and side-button edges to raw listeners, counts button usage and posts
// each button event to the application object's button entry. It also takes the proximity reports
// of the on-wrist and screen-cover sensors. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLHIDHandler.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/wlx/WLXSRawButtonEventListener.h"

namespace kestros::device {
class HIDEventSystemClient;
class HIDService;
}  // namespace kestros::device

namespace whirlex {

// Button masks.
inline constexpr uint32_t kWLXButtonCrown = 0x1;
inline constexpr uint32_t kWLXButtonSide = 0x2;
inline constexpr uint32_t kWLXButtonCrownAndSide = 0x3;
inline constexpr uint32_t kWLXButtonPower = 0x10000;
inline constexpr uint32_t kWLXButtonHome = 0x20000;
inline constexpr uint32_t kWLXButtonUpArrow = 0x40000;
inline constexpr uint32_t kWLXButtonDownArrow = 0x80000;
inline constexpr uint32_t kWLXButtonSystemWake = 0x100000;

inline constexpr const char* kWLXUIProximityBack = "kWLXUIProximityBack";
inline constexpr const char* kWLXUIProximityBackOnKey = "kWLXUIProximityBackOnKey";
inline constexpr const char* kWLXUIScreenCovered = "kWLXUIScreenCovered";
inline constexpr const char* kWLXUIScreenCoveredKey = "kWLXUIScreenCoveredKey";
inline constexpr const char* kWLXUIScreenCoveredTimestampKey = "kWLXUIScreenCoveredTimestampKey";

// The event type a HID button action is posted as (-1 for an action not in the table).
int WLXButtonEventTypeForAction(int action);
// The HID button action a handler is registered for, for an event type (-1 when none).
int WLXButtonActionForEventType(int eventType);

class WLXUIHIDButtonInfo {
public:
    WLXUIHIDButtonInfo(std::optional<int64_t> backlightReason, std::optional<std::string> logName)
        : backlightReason_(backlightReason), logName_(std::move(logName)) {}
    const std::optional<int64_t>& backlightReason() const { return backlightReason_; }
    const std::optional<std::string>& logName() const { return logName_; }
    // "com.quillon.button.<log name>.pressed|double_pressed|held", none for other actions.
    std::optional<std::string> fullLogName(int action) const;

private:
    std::optional<int64_t> backlightReason_;
    std::optional<std::string> logName_;
};

// Raw edges of the crown (button 1) and side button (button 2): event 0 down, 1 up.
using kestros::wlx::WLXSRawButtonEventListener;

class WLXUIHIDHandler : public WLXSharedComponent<WLXUIHIDHandler>,
                        public HDRHIDHandlerDelegate,
                        public kestros::wlx::WLXSRawButtonEventListenerService {
public:
    static constexpr const char* kComponentName = "WLXUIHIDHandler";
    using ButtonPoster = std::function<void(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime)>;

    // Button events are posted only once enabled (the application enables it once its main
    // window is visible).
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }
    // The application object's button entry (process-wide: the start-up installs it before the
    // handler is created).
    static void setButtonPoster(ButtonPoster poster);

    // Plug-ins add theirs through the client library's bridge, which the handler serves from its creation.
    void addEventListener(std::weak_ptr<WLXSRawButtonEventListener> listener) override;
    void removeEventListener(const WLXSRawButtonEventListener* listener) override;

    std::optional<uint32_t> buttonMaskFromButton(const HDRSHLButtonKeyState& state) const;
    // The usage page and usage of a single button's mask.
    std::optional<std::pair<long, long>> usageForButton(uint32_t mask) const;

    // The sensor services as the HID event system registers them: placement 2 is the on-wrist
    // sensor; a service without placement whose usage pairs hold (13, 12) covers the screen.
    // The on-wrist service is kept: a forced detection reads its current event.
    void registerService(std::optional<int64_t> placement, const std::vector<std::pair<int64_t, int64_t>>& usagePairs,
                         uint64_t registryID, const std::string& description = {},
                         std::shared_ptr<kestros::device::HIDService> service = nullptr);
    // A service the HID event system found (now or later): its "Placement" and usage pairs say
    // which sensor it is.
    void _handleHIDServiceRegister(const std::shared_ptr<kestros::device::HIDService>& service);
    // An event of a watched sensor: only proximity events of the two registered services go on
    // to the HID layer.
    void _handleHIDEvent(const kestros::plist::Value& event, uint64_t sender);
    bool hasScreenCoverClient() const { return screenCoverClient_ != nullptr; }
    bool hasOnWristClient() const { return owdClient_ != nullptr; }
    std::optional<uint64_t> onWristServiceID() const { return wristServiceID_; }
    // Whether the wrist detection may start: the on-wrist service's current proximity event (none:
    // no service or no event). *alreadyOnWrist is set when the sensor already reports the wrist.
    bool forceWristDetect(bool* alreadyOnWrist);
    bool isScreenCovered() const { return screenCovered_; }
    uint32_t buttonLitScreen() const { return buttonLitScreen_; }

    uint32_t implementedOperations() const override;
    bool shouldAllowEvent(const kestros::plist::Value& event) override;
    bool buttonEvent(HDRSHLButtonKeyState& state, int action) override;
    bool proximityEvent(uint32_t mask, uint64_t sender, uint64_t timestamp) override;
    // The simulator's presses ("Button" events: 0 down, 1 up, 2 press, 3 double press, 4 long press, 6 very long
    // press) become the key edges the hardware would give.
    bool handleNonKeyboardHIDEvent(const kestros::plist::Value& event) override;
    bool buttonCanBeChorded(long usagePage, long usage) override;

private:
    friend class WLXSharedComponent<WLXUIHIDHandler>;
    WLXUIHIDHandler();
    void didCreate();
    void routeSystemButtonsToShell();
    void startHIDListeners();
    // Whether the event router gives this key edge to the application in front instead.
    bool keyBelongsToFocusedApplication(long usagePage, long usage) const;
    void _updateRawEventListenersIfNeededForButtonEvent(HDRSHLButtonKeyState& state, int action);
    void _unlockUIIfNecessaryWithOptions(int64_t reason);

    std::optional<uint64_t> wristServiceID_;
    std::optional<uint64_t> screenCoverServiceID_;
    std::shared_ptr<kestros::device::HIDService> wristService_;
    std::shared_ptr<kestros::device::HIDService> screenCoverService_;
    std::shared_ptr<kestros::device::HIDEventSystemClient> screenCoverClient_;
    std::shared_ptr<kestros::device::HIDEventSystemClient> owdClient_;
    std::map<uint32_t, WLXUIHIDButtonInfo> buttonToButtonInfo_;
    std::map<int64_t, uint32_t> hidUsageToButton_;
    bool screenCovered_ = false;
    uint32_t buttonLitScreen_ = 0;
    std::vector<std::weak_ptr<WLXSRawButtonEventListener>> rawButtonListeners_;
    bool enabled_ = true;
};

}  // namespace whirlex
