#include "PeltoDiagnostics/History/DAThermalLogLine.h"

#include "PeltoDiagnostics/History/DAUsageLogLine.h"

namespace diagnostics {

DAThermalLogLine::DAThermalLogLine(const DALogLine& logLine) : DALogLine(FromLogLine{}, logLine), eventType_(logLine.type()) {
    setType("Thermal");
}

std::shared_ptr<DAThermalLogLine> DAThermalLogLine::initWithLogLine(const DALogLine& logLine) {
    return std::shared_ptr<DAThermalLogLine>(new DAThermalLogLine(logLine));
}

float DAThermalLogLine::maxTemp() const {
    const size_t index = eventType_ == "ThermalLevel" ? 3 : 2;
    return float(DAClampedFieldValue(*this, index)) / 100.0f;
}

}  // namespace diagnostics
