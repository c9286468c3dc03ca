#include "PeltoDiagnostics/History/DAUsageLogLine.h"

#include <algorithm>
#include <limits>

namespace diagnostics {

int32_t DAClampedFieldValue(const DALogLine& line, size_t index) {
    return int32_t(std::clamp<int64_t>(line.valueFromFieldAtIndex(index), std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

std::shared_ptr<DAUsageLogLine> DAUsageLogLine::initWithLogLine(const DALogLine& logLine) {
    return std::shared_ptr<DAUsageLogLine>(new DAUsageLogLine(logLine));
}

int32_t DAUsageLogLine::usageTime() const { return DAClampedFieldValue(*this, 2); }
int32_t DAUsageLogLine::standbyTime() const { return DAClampedFieldValue(*this, 3); }
int32_t DAUsageLogLine::batteryLevel() const { return DAClampedFieldValue(*this, 4); }

}  // namespace diagnostics
