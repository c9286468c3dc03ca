#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/plist/Value.h"
#include "SpokelTouch/Core/SPTGeometry.h"

namespace spokeltouch {

class SPTEvent;
class SPTElement;

// What the event factory is told by the element manager: the current element (so a flick can
// follow a right-to-left layout) and the elements that take touches directly.
class SPTElementUpdateProtocol {
public:
    virtual ~SPTElementUpdateProtocol() = default;
    // Called on the element-manager thread.
    virtual void currentElementDidUpdate(std::shared_ptr<SPTElement> element) = 0;
    virtual void directInteractionElementsUpdated(std::vector<std::shared_ptr<SPTElement>> elements) = 0;
    virtual bool directInteractionGestureInProgress() const = 0;
};

// The receiver of every event the factory makes (the element manager).
class SPTElementManagementProtocol {
public:
    virtual ~SPTElementManagementProtocol() = default;
    // Called on the main thread; the receiver queues the event on its own thread, never waits.
    virtual void handleEvent(std::shared_ptr<SPTEvent> event) = 0;
    virtual void setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol> delegate) = 0;

    // ---- asked by the event tap's part of the factory ----
    // A system-wide accessibility notification the factory observed for the manager.
    virtual void handleNotification(int32_t /*kind*/, const kestros::plist::Value& /*data*/) {}
    // Whether crown records are the screen reader's (else the system keeps them).
    virtual bool shouldSnarfCrown() const { return false; }
    // Whether an edge hold at the position (1-5) may become a system-control command; the
    // element manager of this device allows none.
    virtual bool allowsSystemControlEventForPosition(int32_t /*position*/) const { return false; }
    // The frame of the text line the reader is on, on the screen; a zero origin means none.
    virtual SPTRect currentLineFrame() const { return {}; }
    // ---- end of the event tap's block ----
};

// The rotor owner (the element manager): asked before a two-finger rotation turns the rotor.
class SPTRotorManagementProtocol {
public:
    virtual ~SPTRotorManagementProtocol() = default;
    virtual bool rotorEnabled() const = 0;
    virtual void hideVisualRotor() = 0;
};

// Direct touch (elements that take touches themselves): what the factory asks of the element
// manager while it hands touches to such an element. Asked on the event side; the manager keeps
// the answers in atomics and queues setDirectInteractionElement on its own thread.
// (element manager movement: the four operations; each does nothing unless overridden.)
class SPTDirectTouchManagementProtocol {
public:
    virtual ~SPTDirectTouchManagementProtocol() = default;
    virtual bool inDirectTouchMode() const { return false; }
    virtual bool shouldTurnTrackingIntoDirectTouch() const { return false; }
    virtual void setShouldTurnTrackingIntoDirectTouch(bool /*turn*/) {}
    // The element a finger went down on becomes current (and is described).
    virtual void setDirectInteractionElement(std::shared_ptr<SPTElement> /*element*/) {}
};

// The factory's delegate (the workspace): buttons, keys and system events reach it through the
// event tap's part of the factory. Each operation does nothing unless the delegate overrides it.
class SPTEventFactoryCallbackProtocol {
public:
    virtual ~SPTEventFactoryCallbackProtocol() = default;
    virtual void handleKeyboardKeyEvent(const kestros::accessibility::AXEventRecord&, int32_t /*eventOrigin*/) {}
    virtual void handleVolumeButtonPress(const kestros::accessibility::AXEventRecord&) {}
    virtual void handleMenuButtonPress(const kestros::accessibility::AXEventRecord&) {}
    virtual void handleLockButtonPress(const kestros::accessibility::AXEventRecord&) {}
    virtual void handleMediaKeyPress(const kestros::accessibility::AXEventRecord&) {}
    virtual void handlePlayPauseKeyPress(const kestros::accessibility::AXEventRecord&) {}
    virtual void handleRingerSwitchSwitched(const kestros::accessibility::AXEventRecord&) {}
    virtual void handleProximityEvent(const kestros::accessibility::AXEventRecord&) {}
    virtual void handleOrientationChanged() {}
    virtual void handleSystemWideServerDied() {}
    virtual void handleReturnToLeapdeck() {}
    virtual void handleSetForcedOrientation(int32_t /*orientation*/, bool /*shouldAnnounce*/) {}
    virtual void handleUnsetForcedOrientationAndAnnounce(bool /*shouldAnnounce*/) {}
};

}  // namespace spokeltouch
