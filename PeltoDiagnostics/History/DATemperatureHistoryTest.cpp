#include "PeltoDiagnostics/History/DATemperatureHistoryTest.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace diagnostics {

using kestros::plist::Value;

DALogIDs DATemperatureHistoryTest::getLogIDs() {
    return std::vector<std::string>{"ThermalUIAlertEnter", "ThermalUIAlertExit", "ThermalLevel"};
}

void DATemperatureHistoryTest::start() {
    DALogCollectionOperation::start();
    parseLogs();
    if (auto result = testResult()) result->setData(dataDictionary());
    finish();
}

void DATemperatureHistoryTest::parseLogs() {
    float maxTemperature = 0;
    int32_t count = 0;
    double total = 0;
    int32_t responseCode = 0;
    std::optional<int64_t> status;
    std::shared_ptr<DAThermalLogLine> open;
    for (const std::shared_ptr<DALogLine>& base : logLines()) {
        if (!base) continue;
        auto line = DAThermalLogLine::initWithLogLine(*base);
        maxTemperature = std::max(maxTemperature, line->maxTemp());
        if (!line->isTrapEvent()) continue;
        if (line->isTrapEntry()) {
            ++count;
            if (open) {  // two entries in a row
                responseCode = 2;
                status = -102;
            }
            open = line;
        } else {
            if (open) {
                // A line without a date gives no usable duration.
                if (open->date() && line->date())
                    total = std::trunc(*line->date() - *open->date() + total);
            } else {  // an exit without an entry
                ++count;
                responseCode = 2;
                status = -102;
            }
            open.reset();
        }
    }
    // Held within 32 bits: a log can at most span fourteen days, but a damaged one must not wrap.
    const int32_t totalSeconds = int32_t(std::clamp<double>(total, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max()));
    if (totalSeconds > 0 && responseCode == 0) {
        responseCode = 1;
        status = -101;
    }
    if (open) {  // an entry without exit
        responseCode = 2;
        status = -102;
    }
    {
        std::lock_guard lock(thermalMutex_);
        maxTemperture_ = maxTemperature;
        temperatureWarningCount_ = count;
        totalTimeInTemperatureWarning_ = totalSeconds;
        responseCode_ = responseCode;
    }
    if (status)
        if (auto result = testResult()) result->setTestStatus(*status);
}

float DATemperatureHistoryTest::maxTemperture() const {
    std::lock_guard lock(thermalMutex_);
    return maxTemperture_;
}

int32_t DATemperatureHistoryTest::temperatureWarningCount() const {
    std::lock_guard lock(thermalMutex_);
    return temperatureWarningCount_;
}

int32_t DATemperatureHistoryTest::totalTimeInTemperatureWarning() const {
    std::lock_guard lock(thermalMutex_);
    return totalTimeInTemperatureWarning_;
}

int32_t DATemperatureHistoryTest::responseCode() const {
    std::lock_guard lock(thermalMutex_);
    return responseCode_;
}

Value DATemperatureHistoryTest::dataDictionary() const {
    std::lock_guard lock(thermalMutex_);
    return Value::dictionary({{"maxTemperature", Value(maxTemperture_)},
                              {"temperatureWarningCount", Value(int64_t(temperatureWarningCount_))},
                              {"totalTimeInTemperatureWarning", Value(int64_t(totalTimeInTemperatureWarning_))},
                              {"responseCode", Value(int64_t(responseCode_))}});
}

}  // namespace diagnostics
