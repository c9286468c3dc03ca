#pragma once
// The radio's battery-measurement model: capacity, low-battery flag and temperature sensors.
// A device without a baseband has none.
#include <cstdint>

class BatteryMeasurementModel {
public:
    virtual ~BatteryMeasurementModel();

    virtual uint32_t getBatteryCapacity() = 0;
    virtual bool isBatteryLow() = 0;
    // True when the reading is valid.
    virtual bool getTemperature(int32_t sensor, int32_t& filtered, int32_t& raw) = 0;
    virtual void setTemperatureFilter(int64_t sensor, int32_t decay) = 0;
    virtual void setMaxTemperature(int32_t maximum) = 0;
    virtual void setPeriodicTemperatureUpdate(int32_t seconds) = 0;
};
