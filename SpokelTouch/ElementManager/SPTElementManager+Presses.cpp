// Simulated presses and automation touches: touches the wearer cannot make while the screen
// reader owns the screen (a firm press with its peek and pop stages, a long press) become synthetic
// fingers at the current element; the raw touches of an automation client, admitted by the
// inspection server, become hand records posted through the event server.

#include <chrono>
#include <thread>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXEventRecord.h>
#include <kestros/accessibility/AXEventServer.h>
#include <kestros/accessibility/SRDelayedCalls.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

constexpr const char* kDrillSound = "Sounds/Drill.aiff";
// The force a simulated press starts at and climbs by, one step every 5 ms.
constexpr double kForceStep = 20.0;
constexpr auto kForceStepPause = std::chrono::microseconds(5000);

void playSound(const char* path) { SPTOutputManager::outputManager().playSoundFast(path); }

bool containsElement(const std::vector<SPTElementPtr>& elements, const SPTElementPtr& element) {
    for (const auto& e : elements)
        if (e == element || (e && e->isEqual(element))) return true;
    return false;
}

ax::AXEventRecord automationHandRecord(uint32_t handEventType, SPTPoint location, std::vector<ax::AXHandPath> paths) {
    auto record = ax::AXEventRecord::hand(handEventType, std::move(paths), kestros::time::ticks());
    record.location = ax::AXPoint{location.x, location.y};
    record.handInfo->currentFingerCount = static_cast<uint32_t>(record.handInfo->paths.size());
    // The screen reader's own mark, so that its event tap lets the record pass; the event server
    // stamps the record with the poster's identifier whatever is claimed here.
    record.senderID = ax::kAXScreenReaderSenderID;
    return record;
}

void sendThroughEventServer(const ax::AXEventRecord& record) {
    ax::AXEventServer::shared().sendHIDSystemEvent(record, ax::kAXScreenReaderSenderID);
}

}  // namespace

// ---- force press ------------------------------------------------------------------------------------

void SPTElementManager::handleSimulatedForceTouchEvent(const EventPtr&) {
    const SPTElementPtr element = currentElement_;
    auto system = SPTElement::systemWideElement();
    if (!element || !system) return;
    const SPTPoint centre = element->centerPoint();
    const uint32_t context = element->windowContextId();

    // A second press follows a first one directly: the command given just before this one.
    const bool secondPress = commandBeforeCurrentEvent_ == SPTEventCommandPreview && didPeekEvent_;
    double force = secondPress ? ax::forceTouchThresholdForPeek() : kForceStep;
    const double endForce = secondPress ? ax::forceTouchThresholdForPop() : ax::forceTouchThresholdForPeek();
    const bool popped = secondPress;
    // The ramp blocks this thread for 5 ms a step: the pressure has to build up as a finger's would.
    while (force < endForce) {
        system->postFingerTouchAtPoint(centre, force, context);
        std::this_thread::sleep_for(kForceStepPause);
        force += kForceStep;
    }
    if (!containsElement(touchEventElements_, element)) touchEventElements_.push_back(element);
    if (simulatedForceLiftTimer_) simulatedForceLiftTimer_->dispatchAfterDelay(popped ? kSimulatedForcePopHold : kSimulatedForcePeekHold);
    didPeekEvent_ = !popped;
}

void SPTElementManager::simulatedForceTouchLift() {
    // While a preview shows, the finger stays down: the preview's end lifts it.
    if (!isInPreview_) {
        auto system = SPTElement::systemWideElement();
        if (system) {
            for (const auto& element : touchEventElements_) {
                if (!element) continue;
                const SPTPoint centre = element->centerPoint();
                const uint32_t context = element->windowContextId();
                system->postFingerLiftAtPoint(centre, context);
                system->postFingerLiftAtPoint(centre, ax::AXEventServer::shared().contextIdHostingContextId(context));
            }
        }
        didPeekEvent_ = false;
        touchEventElements_.clear();
    }
    if (simulatedForceLiftTimer_) simulatedForceLiftTimer_->cancel();
}

// ---- pass-through ----------------------------------------------------------------------------------

void SPTElementManager::finishPassthroughMode() {
    // The event side carries the pass-through hold on this device, so nothing sets the flag this
    // runs under; the step stays complete for when something does.
    if (auto system = SPTElement::systemWideElement()) system->postFingerLiftAtPoint(passthroughFinish_, 0);
    passthroughStart_ = SPTPoint{};
    passthroughOffset_ = SPTPoint{};
    passthroughFinish_ = SPTPoint{};
    inPassthroughMode_ = false;
}

// ---- long press ---------------------------------------------------------------------------------------

bool SPTElementManager::handleSimulatedLongPress(const EventPtr& event) {
    const SPTElementPtr element = currentElement_;
    auto system = SPTElement::systemWideElement();
    // Nothing to press on.
    if (!event || !element || !system) return false;
    const SPTPoint centre = element->centerPoint();
    const uint32_t context = element->windowContextId();
    if (event->isKeyEvent()) {
        // From a hardware key: the finger stays down for as long as the key is held.
        auto key = event->keyInfo();
        if (key && key->keyDown()) {
            playSound(kDrillSound);
            system->postFingerTouchAtPoint(centre, event->touchForce(), context);
        } else if (key && key->keyUp()) {
            system->postFingerLiftAtPoint(centre, context);
        }
        return true;
    }
    system->postFingerTouchAtPoint(centre, event->touchForce(), context);
    playSound(kDrillSound);
    ax::SRMainThreadCalls::performAfter(this, kSimulatedLongPressDuration, [system, centre, context] {
        system->postFingerLiftAtPoint(centre, context);
    });
    return true;
}

// ---- automation touches -----------------------------------------------------------------------------

bool SPTElementManager::isAdmittedAutomationEvent(const EventPtr& event) {
    if (event && event->isSystemServerEvent()) return true;
    // Only the inspection server turns an automation client's touches into these commands, and only
    // in automation mode; anything else claiming them is not let through to the screen.
    SR_LOG(ax::kSRLogEvents, 2, "automation touch dropped: not from the inspection server: {}",
           event ? event->description() : std::string("none"));
    return false;
}

std::optional<int64_t> SPTElementManager::automationFingerIdentifier(const EventPtr& event) {
    auto identifier = event->valueForIndex<int64_t>(kSPTEventInfoKeySystemServerArgument);
    if (!identifier) SR_LOG(ax::kSRLogEvents, 2, "automation touch dropped: no finger identifier");
    return identifier;
}

void SPTElementManager::handleAutomationGeneratedTouchDownEvent(const EventPtr& event) {
    if (!isAdmittedAutomationEvent(event)) return;
    auto identifier = automationFingerIdentifier(event);
    if (!identifier) return;
    if (!fingersFromTouchCommands_.contains(*identifier) && fingersFromTouchCommands_.size() >= kMaxAutomationFingers) {
        SR_LOG(ax::kSRLogEvents, 2, "automation touch dropped: already {} fingers down", fingersFromTouchCommands_.size());
        return;
    }
    fingersFromTouchCommands_[*identifier] = event->touchPoint();
    if (fingersFromTouchCommands_.size() > 1) handleAutomationGeneratedChordChangeEvent(event);
    else sendAutomationTouchCommand(ax::kAXHandEventFingerDown, event->touchPoint());
}

void SPTElementManager::handleAutomationGeneratedTouchMoveEvent(const EventPtr& event) {
    if (!isAdmittedAutomationEvent(event)) return;
    auto identifier = automationFingerIdentifier(event);
    if (!identifier) return;
    if (!fingersFromTouchCommands_.contains(*identifier) && fingersFromTouchCommands_.size() >= kMaxAutomationFingers) {
        SR_LOG(ax::kSRLogEvents, 2, "automation touch dropped: already {} fingers down", fingersFromTouchCommands_.size());
        return;
    }
    fingersFromTouchCommands_[*identifier] = event->touchPoint();
    sendAutomationTouchCommand(ax::kAXHandEventFingerMoved, event->touchPoint());
}

void SPTElementManager::handleAutomationGeneratedTouchUpEvent(const EventPtr& event) {
    if (!isAdmittedAutomationEvent(event)) return;
    auto identifier = automationFingerIdentifier(event);
    if (!identifier) return;
    fingersFromTouchCommands_.erase(*identifier);
    if (!fingersFromTouchCommands_.empty()) handleAutomationGeneratedChordChangeEvent(event);
    else sendAutomationTouchCommand(ax::kAXHandEventFingerLift, event->touchPoint());
}

void SPTElementManager::handleAutomationGeneratedTouchCancelEvent(const EventPtr& event) {
    if (!isAdmittedAutomationEvent(event)) return;
    fingersFromTouchCommands_.clear();
    sendAutomationTouchCommand(ax::kAXHandEventCancel, event->touchPoint());
}

void SPTElementManager::handleAutomationGeneratedChordChangeEvent(const EventPtr& event) {
    std::vector<ax::AXHandPath> paths;
    paths.reserve(fingersFromTouchCommands_.size());
    for (const auto& [identifier, point] : fingersFromTouchCommands_) {
        ax::AXHandPath path;
        path.location = ax::AXPoint{point.x, point.y};
        path.index = static_cast<uint32_t>(static_cast<uint64_t>(identifier) & 0xFF);
        path.proximity = ax::kAXPathProximityInRange | ax::kAXPathProximityTouching;
        paths.push_back(path);
    }
    sendThroughEventServer(automationHandRecord(ax::kAXHandEventChordChange, event ? event->touchPoint() : SPTPoint{},
                                                std::move(paths)));
}

void SPTElementManager::sendAutomationTouchCommand(uint32_t handEventType, SPTPoint location) {
    sendThroughEventServer(automationHandRecord(handEventType, location, {}));
}

}  // namespace spokeltouch
