/*
 * Takes HID events on the main thread, notes user activity and routes each event by its kind. A
 * keyboard edge updates the key state of its button first and then, for buttons that can be
 * chorded, the shared chord state; both report gestures through the callbacks at the end, which
 * turn them into button actions for the handler's own delegate. Other kinds go to that delegate
 * directly if it declared the operation. Key states stay in the map once made, so later edges of a
 * button meet the same state.
 */
#include "HandrosSystemShell/Power/HDRSHLHIDHandler.h"

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLPowerSingleton.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"

using namespace kestros;

namespace {

// A missing key and a value that is not a number both read as 0, so callers cannot tell them from
// a real 0.
int64_t integer(const plist::Value& event, const char* key) {
    const plist::Value* v = event.get(key);
    return v && v->isNumber() ? v->asInt64() : 0;
}

// Accepts a bool or a number, where nonzero is true; a missing key or another type is false.
bool boolean(const plist::Value& event, const char* key) {
    const plist::Value* v = event.get(key);
    if (!v) return false;
    if (v->isBool()) return v->boolValue();
    return v->isNumber() && v->asInt64() != 0;
}

constexpr int64_t kConsumerPage = 12;
constexpr int64_t kVolumeUp = 0xE9;
constexpr int64_t kVolumeDown = 0xEA;

}  // namespace

std::shared_ptr<HDRSHLHIDHandler> HDRSHLHIDHandler::sharedInstance() { return HDRSHLPowerSingleton<HDRSHLHIDHandler>::get(true); }

void HDRSHLHIDHandler::setIgnoringInteractionEvents(bool ignore) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (ignore) {
        // A count rather than a flag: after two begins and one end the handler is still ignoring.
        // An extra end is logged and leaves the count at 0, so it cannot cancel a later begin.
        ++ignoring_;
    } else if (ignoring_ > 0) {
        --ignoring_;
    } else {
        KESTROS_LOG(log::kNotice, "HID: end of ignoring interaction events without a begin");
    }
}

void HDRSHLHIDHandler::setDelegate(std::weak_ptr<HDRHIDHandlerDelegate> delegate) {
    delegate_ = delegate;
    auto d = delegate.lock();
    // The mask outlives the weakly held delegate, so the calls below test the locked pointer as
    // well as the bit.
    flags_ = d ? d->implementedOperations() : 0;
}

const std::shared_ptr<HDRSHLChordedButtonKeyState>& HDRSHLHIDHandler::chordedButton() {
    // Made on first use, since weak_from_this() needs the handler to be owned by a shared_ptr
    // already.
    if (!chordedButton_) chordedButton_ = HDRSHLChordedButtonKeyState::create(weak_from_this());
    return chordedButton_;
}

std::shared_ptr<HDRSHLPhysicalButtonKeyState> HDRSHLHIDHandler::keyStateFor(long usagePage, long usage) const {
    // Usage page 12 with usage 0xE9 gives 12 × 65536 + 233 = 786665. handleKeyboardEvent has to
    // build its keys the same way, or lookups here would miss.
    auto it = buttonKeyStateMap_.find(int64_t(usagePage) * 65536 + usage);
    return it == buttonKeyStateMap_.end() ? nullptr : it->second;
}

void HDRSHLHIDHandler::filterForSwallow(const plist::Value& event) {
    // Counts the keys held from sources other than the built-in ones; nothing ever turns the
    // swallowing on, so every event goes through.
    const int64_t source = integer(event, "SenderID");
    // An event without a SenderID reads as 0 and is not counted.
    if (source == 0 || source == 2) return;
    if (boolean(event, "Down")) ++keyDownCount_;
    else if (keyDownCount_ > 0) --keyDownCount_;
}

bool HDRSHLHIDHandler::HandleHIDEvent(const plist::Value& event) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    const plist::Value* type = event.get("EventType");
    if (!type || !type->isString()) return false;  // not one the shell knows: the platform's
    const std::string& kind = type->stringValue();
    const bool interaction = kind == "Button" || kind == "Touch" || kind == "Wheel" || kind == "Keyboard";
    if (interaction) {
        // Comes before the ignore test, so input that is swallowed still counts as activity.
        if (auto backlight = HDRSHLBacklight::sharedInstanceIfExists()) backlight->tickleUserInteraction();
        if (ignoring_ > 0) return true;
    }
    filterForSwallow(event);
    if (swallowingKeyEvents_) return true;
    if (kind == "Keyboard") return handleKeyboardEvent(event);
    auto d = delegate();
    if (kind == "Proximity") {
        const auto mask = uint32_t(integer(event, "DetectionMask"));
        const auto sender = uint64_t(integer(event, "SenderID"));
        // A delegate that declares both forms gets both calls, and the event is reported as not
        // consumed whatever they return.
        if (d && (flags_ & HDRHIDHandlerDelegate::kProximityEvent)) d->proximityEvent(mask, sender);
        if (d && (flags_ & HDRHIDHandlerDelegate::kProximityEventWithTimestamp))
            d->proximityEvent(mask, sender, uint64_t(integer(event, "Timestamp")));
        return false;
    }
    if (d && (flags_ & HDRHIDHandlerDelegate::kHandleNonKeyboardHIDEvent)) return d->handleNonKeyboardHIDEvent(event);
    return false;
}

bool HDRSHLHIDHandler::handleKeyboardEvent(const plist::Value& event) {
    const long page = long(integer(event, "UsagePage"));
    const long usage = long(integer(event, "Usage"));
    const bool down = boolean(event, "Down");
    const auto timestamp = uint64_t(integer(event, "Timestamp"));
    bool result = false;
    auto d = delegate();
    if (d && (flags_ & HDRHIDHandlerDelegate::kButtonEvent)) {
        const int64_t key = int64_t(page) * 65536 + usage;
        std::shared_ptr<HDRSHLPhysicalButtonKeyState> state;
        if (auto it = buttonKeyStateMap_.find(key); it != buttonKeyStateMap_.end()) {
            state = it->second;
            // Gestures this edge completes, such as a double tap or the end of a hold, reach the
            // delegate inside this call, before the plain up action below.
            state->setDown(down, timestamp);
        } else {
            // Asked once, when the button is first seen; the answer stays with the key state.
            const bool chorded = (flags_ & HDRHIDHandlerDelegate::kButtonCanBeChorded) && d->buttonCanBeChorded(page, usage);
            state = HDRSHLPhysicalButtonKeyState::create(page, usage, chorded, down, timestamp, weak_from_this());
            buttonKeyStateMap_[key] = state;
        }
        // Sent for each keyboard event, even for a repeated edge that setDown ignored.
        result = d->buttonEvent(*state, down ? kHDRSHLButtonActionDown : kHDRSHLButtonActionUp);
        if (state->canBeChorded()) {
            auto& chord = chordedButton();
            // Has to follow the button's own edge: the chord stops the gestures of its members,
            // and a member not yet marked down would ignore the stop.
            chord->physicalButtonStateChange(state, timestamp, down);
            // Counted after the change. Released members remain in the set while the chord's tap
            // window runs, so their up edges are sent for the chord too, and its answer replaces
            // the button's.
            if (chord->buttons().size() >= 2)
                result = d->buttonEvent(*chord, down ? kHDRSHLButtonActionDown : kHDRSHLButtonActionUp);
        }
    }
    // Tracked whether or not there is a delegate. With one volume key held, the down edge of the
    // other makes both flags true; the request then runs on a global queue, so the main thread
    // does not wait for it.
    if (page == kConsumerPage && (usage == kVolumeUp || usage == kVolumeDown)) {
        (usage == kVolumeUp ? volumeUpDown_ : volumeDownDown_) = down;
        if (volumeUpDown_ && volumeDownDown_) {
            dispatch::Queue::global(dispatch::Priority::Default)->async([] {
                KESTROS_LOG(log::kNotice, "HID: stackshot requested (exception code 0x{:X})", kStackshotExceptionCode);
                metrics::requestStackshot(kStackshotReason, kStackshotExceptionCode);
            });
            notify::notify_post(kStackshotTakenNotification);
        }
    }
    // Asked first, so the dictionary is built only when the log takes the event.
    if (metrics::powerLogShouldLogRegisteredEvent(kPowerLogAgent, kPowerLogEvent))
        metrics::powerLogRegisteredEvent(kPowerLogAgent, kPowerLogEvent,
                                         plist::Value::dictionary({{"usagePage", plist::Value(int64_t(page))},
                                                                   {"usage", plist::Value(int64_t(usage))},
                                                                   {"event", plist::Value(down ? "key_down" : "key_up")}}));
    return result;
}

void HDRSHLHIDHandler::report(HDRSHLButtonKeyState& state, int action) {
    auto d = delegate();
    if (d && (flags_ & HDRHIDHandlerDelegate::kButtonEvent)) d->buttonEvent(state, action);
}

void HDRSHLHIDHandler::buttonHeld(HDRSHLButtonKeyState& state, int heldState) {
    // Anything but kHold is sent as a long hold; _handleButtonHeld is called with just those two.
    report(state, heldState == HDRSHLButtonKeyState::kHold ? kHDRSHLButtonActionHeld : kHDRSHLButtonActionLongHeld);
}

void HDRSHLHIDHandler::buttonHeldAndReleased(HDRSHLButtonKeyState& state) { report(state, kHDRSHLButtonActionHeldAndReleased); }

void HDRSHLHIDHandler::buttonTapped(HDRSHLButtonKeyState& state) {
    // Relies on the key state clearing its tap count after this callback, not before.
    report(state, state.tapCount() == 2 ? kHDRSHLButtonActionDoubleTap : kHDRSHLButtonActionTap);
}
