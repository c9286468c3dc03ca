#pragma once

// Thermal lines of the general log: "ThermalUIAlertEnter" / "ThermalUIAlertExit" with the
// temperature in hundredths of a degree in field 2, "ThermalLevel" with it in field 3. The line's
// type reads "Thermal"; eventType keeps the log type it had.

#include <memory>
#include <string>

#include "PeltoDiagnostics/History/DALogLine.h"

namespace diagnostics {

class DAThermalLogLine : public DALogLine {
public:
    static std::shared_ptr<DAThermalLogLine> initWithLogLine(const DALogLine& logLine);

    const std::string& eventType() const { return eventType_; }
    // Degrees.
    float maxTemp() const;
    bool isTrapEvent() const { return eventType_ == "ThermalUIAlertEnter" || eventType_ == "ThermalUIAlertExit"; }
    bool isTrapEntry() const { return eventType_ == "ThermalUIAlertEnter"; }

protected:
    explicit DAThermalLogLine(const DALogLine& logLine);

private:
    std::string eventType_;
};

}  // namespace diagnostics
