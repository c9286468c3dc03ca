/*
 * Turns the daemon's central state into a power-state message for one client. Creation subscribes
 * to the central-state notification and then runs the same handler once by hand, so the client
 * hears the current state without waiting for a change. The handler reads the state afresh from
 * DaemonBluetooth instead of taking it from the notification. Client messages are only logged.
 */
#include "nearbeld/NBRStateTracker.h"

#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

std::shared_ptr<NBRStateTracker> NBRStateTracker::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                                     std::optional<std::string> processName) {
    auto self = std::make_shared<NBRStateTracker>(std::move(connection), std::move(processName));
    // Registered here and not in the constructor because it takes a shared_ptr to the tracker,
    // which exists only once make_shared has returned.
    self->observation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBRStateTracker>(
        self, kDBCentralStateChanged, nullptr,
        [](NBRStateTracker& tracker, const kestros::notify::Notification&) { tracker.centralStateChanged(); });
    self->centralStateChanged();
    return self;
}

NBRStateTracker::~NBRStateTracker() {
    NBLLog(kNBLLogDetail, "{}'s NBRStateTracker going away", NBLDescribe(processName_));
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(observation_);
}

void NBRStateTracker::centralStateChanged() {
    // Both tables are indexed by the central state and must keep the same order: state 2 logs and
    // sends the Bluetooth-off entries, state 3 the Bluetooth-on entries.
    static constexpr const char* kStates[] = {kNBRPowerStateUndefined, kNBRPowerStateBluetoothResetting,
                                              kNBRPowerStateBluetoothOff, kNBRPowerStateBluetoothOn};
    static constexpr const char* kLines[] = {"kNBRPowerStateUndefined", "kNBRPowerStateResetting",
                                             "kNBRPowerStateBluetoothOff", "kNBRPowerStateBluetoothOn"};
    const int32_t state = DaemonBluetooth::shared()->centralState();
    // Guards the table lookups below; a value such as 4 or -1 sends nothing, so the client keeps
    // the last state it was told.
    if (state < 0 || state > 3) {
        NBLLog(kNBLLogDetail, "Daemon state changed to something unknown");
        return;
    }
    NBLLog(kNBLLogDetail, "Sending {} {}", NBLDescribe(processName_), kLines[state]);
    if (connection_)
        connection_->postMessage(
            Object::dictionary({{kEventType, Object::text(kStateChanged)}, {kDaemonState, Object::text(kStates[state])}}));
}

void NBRStateTracker::messageArrived(const Object& message) {
    NBLLog(kNBLLogDetail, "Unexpected message arrived from {}: {}", NBLDescribe(processName_), message.description());
}

// Needs no cleanup of its own: QPCConnection drops its hold on the tracker after this call, and
// the destructor removes the observer once the last hold is gone.
void NBRStateTracker::connectionDied() { NBLLog(kNBLLogDetail, "QPC Connection from {} died", NBLDescribe(processName_)); }

}  // namespace nearbeld
