/*
 * Joins each listed notification type to one event in both directions. An incoming notification
 * fires the event through a binder, and a firing of the event, whatever its cause, goes out as a
 * broadcast through an adapter. The directions use separate signals; feeding broadcasts back into
 * the incoming one would make a pair trigger itself without end.
 */
#include "Telvane/Source/Events/RadioStackEventBridges.h"

#include <memory>
#include <mutex>
#include <vector>

#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Events/QRMNotificationAdapters.h"
#include "Telvane/Source/Events/TelvaneEvents.h"

namespace event {

namespace {

using Type = QRMNotificationHandler::NotificationType;

// Outgoing adapters live as long as the process: nobody ever tears a bridge down.
std::vector<std::unique_ptr<adapter::SignalToQRMNotification>>& outgoing() {
    // Never freed, since destroying the vector at exit would disconnect each adapter's scoped
    // connection.
    static auto* list = new std::vector<std::unique_ptr<adapter::SignalToQRMNotification>>;
    return *list;
}

template <class... Args>
void bridge(Type type, EventLogger<Args...>& e) {
    // Dropping the returned connection does not disconnect it. The adapter below holds a scoped
    // connection instead, so it has to be stored.
    adapter::connectNotificationToEvent(type, adapter::makeBinder(e));
    outgoing().push_back(std::make_unique<adapter::SignalToQRMNotification>(e, type));
}

void wireBridges() {
    using H = QRMNotificationHandler;
    namespace g = event::global;
    bridge(H::kEventCallActive, g::active);
    bridge(H::kEventCallInactive, g::inactive);
    bridge(H::kEventRegistered, g::registered);
    bridge(H::kEventNotRegistered, g::notRegistered);
    bridge(H::kEventRadioOff, g::off);
    bridge(H::kEventRadioReset, g::reset);
    bridge(H::kEventRadioOn, g::on);
    bridge(H::kEventRfDisabling, g::disabling);
    bridge(H::kEventRfDisabled, g::disabled);
    bridge(H::kEventEnteringLowPower, g::enterLowPower);
    bridge(H::kEventExitingLowPower, g::exitLowPower);
    bridge(H::kEventDumpState, g::dumpState);
    bridge(H::kEventDataAttached, g::dataAttached);
    bridge(H::kEventDataNotAttached, g::dataNotAttached);
    bridge(H::kEventDataMode, g::dataModeChanged);
    bridge(H::kEventRadioMaxTxPower, g::radioMaxTxPower);
    bridge(H::kEventPdpContextActivated, g::contextActivated);
    bridge(H::kEventPdpContextDeactivated, g::contextDeactivated);
    bridge(H::kEventRAT, g::RATChanged);
    bridge(H::kEventECBMChanged, g::emergencyCallbackModeChanged);
    bridge(H::kEventEmergencyNumbersAvailbale, g::emergencyNumbersAvailable);
    bridge(H::kEventNewCallinECBM, g::NewCallInECBM);
    bridge(H::kEventECBMError, g::emergencyCallbackModeError);
    bridge(H::kEventCellularDataStatusAvailable, g::cellularDataStatusAvailable);
}

}  // namespace

void installRadioStackEventBridges(const std::function<void()>& done) {
    // A second install would bridge every notification twice.
    static std::once_flag once;
    // Concurrent callers wait here until the wiring is complete, so done runs after it on every
    // call, including those that wire nothing.
    std::call_once(once, wireBridges);
    if (done) done();
}

}  // namespace event
