#include "HandrosSystemShell/Power/HDRSHLHIDHandler.h"

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLPowerSingleton.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

using namespace kestros;

std::shared_ptr<HDRSHLHIDHandler> HDRSHLHIDHandler::sharedInstance() { return HDRSHLPowerSingleton<HDRSHLHIDHandler>::get(true); }

void HDRSHLHIDHandler::setIgnoringInteractionEvents(bool ignore) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (ignore) {
        ++ignoring_;
    } else if (ignoring_ > 0) {
        --ignoring_;
    } else {
        KESTROS_LOG(log::kNotice, "HID: end of ignoring interaction events without a begin");
    }
}

bool HDRSHLHIDHandler::HandleHIDEvent(const plist::Value& event) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    const plist::Value* type = event.get("EventType");
    if (!type || !type->isString()) return false;  // not one the shell knows: the platform's
    const std::string& kind = type->stringValue();
    const bool interaction = kind == "Button" || kind == "Touch" || kind == "Wheel";
    if (!interaction) return false;
    if (auto backlight = HDRSHLBacklight::sharedInstanceIfExists()) backlight->tickleUserInteraction();
    if (ignoring_ > 0) return true;
    if (kind != "Button") return false;
    if (buttonsEnabled_ && !buttonsEnabled_()) {
        KESTROS_LOG(log::kInfo, "HID: button handling is off; dropping a button event");
        return true;
    }
    auto number = [&](const char* key) -> int64_t {
        const plist::Value* v = event.get(key);
        return v && v->isNumber() ? v->asInt64() : 0;
    };
    if (!buttonHandler_) return false;
    return buttonHandler_(uint32_t(number("Buttons")), int(number("ButtonEventType")), uint64_t(number("FirstDownTime")),
                          uint64_t(number("LastUpTime")));
}
