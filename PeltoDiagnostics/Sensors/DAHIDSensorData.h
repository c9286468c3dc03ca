#pragma once

// The samples of the sensor-data tests: one plain object per sensor event. Each answers
// dictionaries of its readings (property name -> float number): filterData, scalarData and
// vectorData; dataWithVectorDictionary makes a new sample from a vectorData dictionary.

#include <cstdint>
#include <memory>

#include "kestros/plist/Value.h"

namespace diagnostics {

class DADAFilterData {
public:
    virtual ~DADAFilterData() = default;
    virtual kestros::plist::Value filterData() const = 0;
};

class DADAScalarData {
public:
    virtual ~DADAScalarData() = default;
    virtual kestros::plist::Value scalarData() const = 0;
};

class DADAVectorData {
public:
    virtual ~DADAVectorData() = default;
    virtual kestros::plist::Value vectorData() const = 0;
};

// What the tests collect.
class DAHIDSensorSample {
public:
    virtual ~DAHIDSensorSample() = default;
    double timestamp = -1.0;  // seconds of the host clock
};

class DAAccelerometerData : public DAHIDSensorSample, public DADAFilterData, public DADAScalarData, public DADAVectorData {
public:
    float x = 0, y = 0, z = 0;
    kestros::plist::Value filterData() const override;
    kestros::plist::Value scalarData() const override;
    kestros::plist::Value vectorData() const override;
    // Unknown keys and values that are not numbers are ignored.
    static std::shared_ptr<DAAccelerometerData> dataWithVectorDictionary(const kestros::plist::Value& dictionary);
};

class DAGyroData : public DAHIDSensorSample, public DADAFilterData, public DADAScalarData, public DADAVectorData {
public:
    float x = 0, y = 0, z = 0;
    float temperature = -1.0f;
    uint16_t sequenceNumber = 0;
    double interval = 0;
    kestros::plist::Value filterData() const override;
    kestros::plist::Value scalarData() const override;
    kestros::plist::Value vectorData() const override;
    static std::shared_ptr<DAGyroData> dataWithVectorDictionary(const kestros::plist::Value& dictionary);
};

class DACompassData : public DAHIDSensorSample, public DADAFilterData, public DADAScalarData, public DADAVectorData {
public:
    float x = 0, y = 0, z = 0;
    kestros::plist::Value filterData() const override;
    kestros::plist::Value scalarData() const override;
    kestros::plist::Value vectorData() const override;
    static std::shared_ptr<DACompassData> dataWithVectorDictionary(const kestros::plist::Value& dictionary);
};

class DAAmbientLightData : public DAHIDSensorSample, public DADAFilterData, public DADAVectorData {
public:
    float lux = 0, ch0 = 0, ch1 = 0, ch2 = 0, ch3 = 0;
    kestros::plist::Value filterData() const override;
    kestros::plist::Value vectorData() const override;
    static std::shared_ptr<DAAmbientLightData> dataWithVectorDictionary(const kestros::plist::Value& dictionary);
};

}  // namespace diagnostics
