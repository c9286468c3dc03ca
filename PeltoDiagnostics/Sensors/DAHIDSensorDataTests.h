#pragma once

// The four sensor-data presence tests: each samples its sensor for 2 s at its own interval and
// passes (0) when at least one sample arrived, 900 when none did, 2140/2141 when the sensor
// service or the HID event system is missing. The samples are not reported. The test manager
// runs the accelerometer (4005), gyro (4007) and ambient-light (4003) tests; the presence
// battery keeps one of each of the four.

#include <atomic>
#include <cstdint>

#include "PeltoDiagnostics/Sensors/DAHIDEventManager.h"

namespace diagnostics {

inline constexpr int64_t kDAAmbientLightSensorDataTestID = 4003;
inline constexpr int64_t kDAAccelerometerSensorDataTestID = 4005;
inline constexpr int64_t kDAGyroSensorDataTestID = 4007;

// Sampling of every sensor test.
inline constexpr double kDASensorSampleDuration = 2.0;

class DAAccelerometerSensorDataTest : public DAHIDEventManager {
public:
    static constexpr double kSampleInterval = 0.005;
    DAAccelerometerSensorDataTest();
    int64_t checkPresence() override;
};

class DAGyroSensorDataTest : public DAHIDEventManager {
public:
    static constexpr double kSampleInterval = 0.005;
    DAGyroSensorDataTest();
    int64_t checkPresence() override;

    // The time stamp of the last sample this object received (0 before the first), across runs.
    double lastTimestamp() const { return lastTimestamp_; }

private:
    static void eventCallback(DAHIDEventManager* target, void* refcon, const kestros::device::HIDServicePtr& service,
                              const kestros::plist::Value& event);
    double lastTimestamp_ = 0;
    bool getTemperature_ = false;
};

class DACompassSensorDataTest : public DAHIDEventManager {
public:
    static constexpr double kSampleInterval = 0.01;
    DACompassSensorDataTest();
    int64_t checkPresence() override;
};

class DAAmbientLightSensorDataTest : public DAHIDEventManager {
public:
    static constexpr double kSampleInterval = 0.1;
    static constexpr const char* kBrightnessFactorKey = "DisplayBrightnessFactor";
    DAAmbientLightSensorDataTest();
    // Holds the display's brightness factor at 1.0 while sampling and puts the value it read back
    // afterwards, whatever the outcome.
    int64_t checkPresence() override;

    bool enTestMode() const { return enTestMode_; }
    bool enMonitorMode() const { return enMonitorMode_; }
    int placement() const { return placement_; }

private:
    bool enTestMode_ = false;
    bool enMonitorMode_ = false;
    int placement_ = 0;
};

}  // namespace diagnostics
