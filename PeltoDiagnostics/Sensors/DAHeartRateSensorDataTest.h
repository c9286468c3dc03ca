#pragma once

// Test 4000: the heart-rate sensor is there when its driver delivers one input within 2 s (scan
// schedule 3 for the time of the check; the driver is left as it was found).

#include "PeltoDiagnostics/TestFramework/DAPresenceCheck.h"
#include "kestros/dispatch/Queue.h"

namespace diagnostics {

inline constexpr int64_t kDAHeartRateSensorDataTestID = 4000;

class DAHeartRateSensorDataTest : public DAPresenceCheck {
public:
    int64_t checkPresence() override;

    static constexpr double kWaitSeconds = 2;
    static constexpr uint8_t kCheckScanSchedule = 3;

    // Where the updates are started; a global queue unless a test sets one it can hold.
    void setStartQueue(kestros::dispatch::QueuePtr queue) { startQueue_ = std::move(queue); }

private:
    kestros::dispatch::QueuePtr startQueue_;
};

}  // namespace diagnostics
