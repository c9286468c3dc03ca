#pragma once

// The shell layer's first look at every HID event. User activity restarts the idle timer; touch
// and button events are swallowed while the shell ignores interaction. Keyboard events (the
// hardware buttons) keep one key state per physical button and one chord state, whose gestures
// go to the delegate as button actions; proximity events go to the delegate as detection masks.
// Main queue only.
//
// An event is a dictionary with "EventType":
//   "Keyboard": "UsagePage", "Usage" (integers), "Down" (bool), "Timestamp" (Mach ticks);
//   "Proximity": "DetectionMask", "SenderID", "Timestamp";
//   "Touch", "Wheel", "Button" (the simulator's presses), or another kind the delegate or the
//   platform handles.

#include <cstdint>
#include <map>
#include <memory>

#include "HandrosSystemShell/Power/HDRSHLButtonKeyState.h"
#include "kestros/plist/Value.h"

// Button actions as the delegate hears them.
enum HDRSHLButtonAction : int {
    kHDRSHLButtonActionUp = 0,
    kHDRSHLButtonActionDown = 1,
    kHDRSHLButtonActionTap = 2,
    kHDRSHLButtonActionDoubleTap = 3,
    kHDRSHLButtonActionHeld = 4,
    kHDRSHLButtonActionHeldAndReleased = 5,
    kHDRSHLButtonActionLongHeld = 6,
};

// Every operation is optional: implementedOperations() names the ones a delegate has.
class HDRHIDHandlerDelegate {
public:
    enum Operation : uint32_t {
        kShouldAllowEvent = 1u << 0,
        kButtonEvent = 1u << 1,
        kProximityEvent = 1u << 2,
        kProximityEventWithTimestamp = 1u << 3,
        kHandleNonKeyboardHIDEvent = 1u << 4,
        kButtonCanBeChorded = 1u << 5,
    };
    virtual ~HDRHIDHandlerDelegate() = default;
    virtual uint32_t implementedOperations() const = 0;
    virtual bool shouldAllowEvent(const kestros::plist::Value&) { return true; }
    // True when consumed.
    virtual bool buttonEvent(HDRSHLButtonKeyState&, int /*action*/) { return false; }
    virtual void proximityEvent(uint32_t /*mask*/, uint64_t /*sender*/) {}
    virtual bool proximityEvent(uint32_t /*mask*/, uint64_t /*sender*/, uint64_t /*timestamp*/) { return false; }
    virtual bool handleNonKeyboardHIDEvent(const kestros::plist::Value&) { return false; }
    virtual bool buttonCanBeChorded(long /*usagePage*/, long /*usage*/) { return false; }
};

class HDRSHLHIDHandler : public HDRSHLButtonKeyStateDelegate, public std::enable_shared_from_this<HDRSHLHIDHandler> {
public:
    static std::shared_ptr<HDRSHLHIDHandler> sharedInstance();

    // Kept weakly; the operations it implements are recorded now.
    void setDelegate(std::weak_ptr<HDRHIDHandlerDelegate> delegate);
    std::shared_ptr<HDRHIDHandlerDelegate> delegate() const { return delegate_.lock(); }

    // True when the shell consumed the event.
    bool HandleHIDEvent(const kestros::plist::Value& event);

    // Nested: interaction comes back when every begin has its end.
    void setIgnoringInteractionEvents(bool ignore);
    bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

    // The key state of a physical button (usage page × 65536 + usage), or none.
    std::shared_ptr<HDRSHLPhysicalButtonKeyState> keyStateFor(long usagePage, long usage) const;
    const std::shared_ptr<HDRSHLChordedButtonKeyState>& chordedButton();

    void buttonHeld(HDRSHLButtonKeyState& state, int heldState) override;
    void buttonHeldAndReleased(HDRSHLButtonKeyState& state) override;
    void buttonTapped(HDRSHLButtonKeyState& state) override;

    static constexpr const char* kStackshotReason = "Manually triggered stackshot via HandrosSystemShell";
    static constexpr uint32_t kStackshotExceptionCode = 0xBAAAAAAD;
    static constexpr const char* kStackshotTakenNotification = "com.quillon.hid.stackshotTaken";
    // Key edges go to the power log as the shell's client, while the power log takes them.
    static constexpr int kPowerLogAgent = 42;
    static constexpr const char* kPowerLogEvent = "HID-Handler";

    HDRSHLHIDHandler() = default;

private:
    bool handleKeyboardEvent(const kestros::plist::Value& event);
    void report(HDRSHLButtonKeyState& state, int action);
    void filterForSwallow(const kestros::plist::Value& event);

    int keyDownCount_ = 0;
    bool swallowingKeyEvents_ = false;
    bool volumeUpDown_ = false;
    bool volumeDownDown_ = false;
    std::map<int64_t, std::shared_ptr<HDRSHLPhysicalButtonKeyState>> buttonKeyStateMap_;
    uint32_t flags_ = 0;
    std::shared_ptr<HDRSHLChordedButtonKeyState> chordedButton_;
    std::weak_ptr<HDRHIDHandlerDelegate> delegate_;
    int ignoring_ = 0;
};
