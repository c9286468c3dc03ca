#pragma once

// Usage lines of the general log (types "1" reset, "2" on power, "3" off power): field 2 the
// usage time and field 3 the standby time (seconds), field 4 the battery level.

#include <cstdint>
#include <memory>
#include <string>

#include "PeltoDiagnostics/History/DALogLine.h"

namespace diagnostics {

class DAUsageLogLine : public DALogLine {
public:
    static std::shared_ptr<DAUsageLogLine> initWithLogLine(const DALogLine& logLine);

    const std::string& eventType() const { return type(); }
    // 0 when absent; held within 32 bits.
    int32_t usageTime() const;
    int32_t standbyTime() const;
    int32_t batteryLevel() const;
    bool isReset() const { return type() == "1"; }
    bool isOnPower() const { return type() == "2"; }
    bool isOffPower() const { return type() == "3"; }

protected:
    explicit DAUsageLogLine(const DALogLine& logLine) : DALogLine(FromLogLine{}, logLine) {}
};

// The leading integer of a field held within 32 bits (a damaged line must not wrap around).
int32_t DAClampedFieldValue(const DALogLine& line, size_t index);

}  // namespace diagnostics
