#pragma once

// Temperature history (test 3744) from the thermal lines of the general log: the highest
// temperature logged, how often the device entered its thermal alert and how long it stayed.
//   "responseCode" 0: no alert time; 1: time spent in alert (status -101); 2: entries and exits
//   do not pair (status -102).

#include <cstdint>
#include <mutex>

#include "PeltoDiagnostics/History/DALogCollectionOperation.h"
#include "PeltoDiagnostics/History/DAThermalLogLine.h"

namespace diagnostics {

inline constexpr int64_t kDATemperatureHistoryTestID = 3744;

class DATemperatureHistoryTest : public DALogCollectionOperation, public DALogCollectionOperationDataSource {
public:
    void start() override;
    // "ThermalUIAlertEnter", "ThermalUIAlertExit", "ThermalLevel".
    DALogIDs getLogIDs() override;
    void parseLogs();

    float maxTemperture() const;
    int32_t temperatureWarningCount() const;
    int32_t totalTimeInTemperatureWarning() const;
    int32_t responseCode() const;
    kestros::plist::Value dataDictionary() const;

private:
    mutable std::mutex thermalMutex_;
    float maxTemperture_ = 0;
    int32_t temperatureWarningCount_ = 0;
    int32_t totalTimeInTemperatureWarning_ = 0;
    int32_t responseCode_ = 0;
};

}  // namespace diagnostics
