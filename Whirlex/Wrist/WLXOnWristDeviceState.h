#pragma once

// What the on-wrist manager knows about the device, as one value: the sensor's reading, the
// charger, the wearer's setting that turns wrist detection off and the forced-on-wrist test
// setting. The effective on-wrist state is derived from them. The manager never edits the value
// it holds; it installs an edited copy.

#include <cstdint>
#include <string>

namespace whirlex {

class WLXOnWristDeviceState {
public:
    bool isWristDetectDisabled() const { return wristDetectDisabled_; }
    void setWristDetectDisabled(bool v) { wristDetectDisabled_ = v; }
    bool isForceOnWristEnabled() const { return forceOnWristEnabled_; }
    void setForceOnWristEnabled(bool v) { forceOnWristEnabled_ = v; }
    bool isDeviceOnCharger() const { return deviceOnCharger_; }
    void setDeviceOnCharger(bool v) { deviceOnCharger_ = v; }
    int64_t sensorOnWristState() const { return sensorOnWristState_; }
    void setSensorOnWristState(int64_t v) { sensorOnWristState_ = v; }

    // Forced on wrist wins, then the charger, then a switched-off detection (worn), then the sensor.
    int64_t onWristState() const;

    bool operator==(const WLXOnWristDeviceState& other) const;
    uint64_t hash() const;
    std::string description() const;

private:
    bool wristDetectDisabled_ = false;
    bool forceOnWristEnabled_ = false;
    bool deviceOnCharger_ = false;
    int64_t sensorOnWristState_ = 2;
};

}  // namespace whirlex
