#pragma once

// A simulated sensor whose one on/off reading lives in the named-notification broker's state of
// the sensor's own name, so that every program under the same device root reads what the device
// simulator or a test reported, and the reading outlives the process that reported it.
//
// The state: 0 no report yet, else bit 0 set and bit 1 the reading; the bits above count the
// reports, so that two reports of the same reading are two events.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestros/dispatch/Queue.h"

namespace kestros::device {

struct SensorReading {
    bool hasEvent = false;
    bool on = false;
    uint64_t serial = 0;

    static SensorReading fromState(uint64_t state);
    uint64_t state() const;
};

// Reports a reading under name and posts it. False when the broker cannot be reached.
bool reportSensorReading(const char* name, bool on);
// The reading under name now; none when the broker cannot be reached.
std::optional<SensorReading> currentSensorReading(const char* name);

// Calls handler on queue with every report made under name after the call, until the returned
// observation is dropped. None when the broker cannot be reached.
class SensorReadingObservation {
public:
    explicit SensorReadingObservation(int token) : token_(token) {}
    ~SensorReadingObservation();
    SensorReadingObservation(const SensorReadingObservation&) = delete;
    SensorReadingObservation& operator=(const SensorReadingObservation&) = delete;

private:
    int token_;
};
std::unique_ptr<SensorReadingObservation> observeSensorReadings(const char* name, dispatch::QueuePtr queue,
                                                                std::function<void(const SensorReading&)> handler);

}  // namespace kestros::device
