// The HID handler's side of the wrist proximity service: every event becomes the in-process
// "kWLXUIProximityBack" notice, and a detection asks it for the service's current event.

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Wrist/WLXWristDetectionSensor.h"
#include "kestros/device/WristProximity.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

void WLXUIHIDHandler::didCreate() {
    auto observation = kestros::device::observeWristProximity(kestros::dispatch::Queue::main(), [](bool contact) {
        kestros::notify::NotificationCenter::defaultCenter().post(
            kWLXUIProximityBack, nullptr,
            kestros::plist::Value::dictionary({{kWLXUIProximityBackOnKey, kestros::plist::Value(contact)}}));
    });
    wristProximity_ = std::shared_ptr<kestros::device::WristProximityObservation>(std::move(observation));
}

bool WLXUIHIDHandler::forceWristDetect(bool& alreadyOnWrist) {
    alreadyOnWrist = false;
    auto contact = kestros::device::currentWristContact();
    if (!contact) return false;
    if (*contact) {
        alreadyOnWrist = true;
        return false;
    }
    return true;
}

}  // namespace whirlex
