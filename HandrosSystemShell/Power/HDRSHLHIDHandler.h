#pragma once

// The shell layer's first look at every HID event: user activity restarts the idle timer, touch
// and button events are swallowed while the shell ignores interaction, and buttons go to the
// shell's button handler while hardware button handling is on. Main queue only.
//
// An event is a dictionary: "EventType" ("Button", "Touch", "Wheel", or another kind the shell
// leaves to the platform), and for buttons "Buttons" (mask), "ButtonEventType", "FirstDownTime",
// "LastUpTime" (integers).

#include <cstdint>
#include <functional>
#include <memory>

#include "kestros/plist/Value.h"

class HDRSHLHIDHandler {
public:
    using ButtonHandler = std::function<bool(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime)>;

    static std::shared_ptr<HDRSHLHIDHandler> sharedInstance();

    // True when the shell consumed the event.
    bool HandleHIDEvent(const kestros::plist::Value& event);

    void setButtonHandler(ButtonHandler handler) { buttonHandler_ = std::move(handler); }
    // Whether hardware button handling is on (off during start-up until setup or the deferred
    // launch work turns it on).
    void setButtonsEnabledQuery(std::function<bool()> query) { buttonsEnabled_ = std::move(query); }

    // Nested: interaction comes back when every begin has its end.
    void setIgnoringInteractionEvents(bool ignore);
    bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

    HDRSHLHIDHandler() = default;

private:
    ButtonHandler buttonHandler_;
    std::function<bool()> buttonsEnabled_;
    int ignoring_ = 0;
};
