#include "Whirlex/Wrist/WLXOnWristDeviceState.h"

#include "kestros/wlx/WLXSOnWrist.h"

namespace whirlex {

using namespace kestros::wlx;

int64_t WLXOnWristDeviceState::onWristState() const {
    if (forceOnWristEnabled_) return WLXOnWristStateOnWrist;
    if (deviceOnCharger_) return WLXOnWristStateCharging;
    if (wristDetectDisabled_) return WLXOnWristStateOnWrist;
    return sensorOnWristState_;
}

bool WLXOnWristDeviceState::operator==(const WLXOnWristDeviceState& o) const {
    return wristDetectDisabled_ == o.wristDetectDisabled_ && forceOnWristEnabled_ == o.forceOnWristEnabled_ &&
           deviceOnCharger_ == o.deviceOnCharger_ && sensorOnWristState_ == o.sensorOnWristState_;
}

uint64_t WLXOnWristDeviceState::hash() const {
    return (uint64_t(sensorOnWristState_) & 3) | (uint64_t(wristDetectDisabled_) << 2) |
           (uint64_t(forceOnWristEnabled_) << 3) | (uint64_t(deviceOnCharger_) << 4);
}

std::string WLXOnWristDeviceState::description() const {
    auto yesNo = [](bool b) { return b ? "YES" : "NO"; };
    return "<WLXOnWristDeviceState: onWristState: " + WLXOnWristStateName(onWristState()) +
           "; sensorOnWristState: " + WLXOnWristStateName(sensorOnWristState_) +
           "; wristDetectDisabled: " + yesNo(wristDetectDisabled_) +
           "; forceOnWristEnabled: " + yesNo(forceOnWristEnabled_) + "; deviceOnCharger: " + yesNo(deviceOnCharger_) + ">";
}

}  // namespace whirlex
