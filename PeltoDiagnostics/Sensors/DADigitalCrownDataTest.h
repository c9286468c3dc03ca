#pragma once

// Test 4001: the digital crown's optical sensor is there when its driver delivers one image frame
// within 2 s (operating mode 6 for the time of the check; the driver is left as it was found).
// The check runs the calling thread's run loop while it waits: the driver's frames arrive there.

#include "PeltoDiagnostics/TestFramework/DAPresenceCheck.h"

namespace diagnostics {

inline constexpr int64_t kDADigitalCrownDataTestID = 4001;

class DADigitalCrownDataTest : public DAPresenceCheck {
public:
    int64_t checkPresence() override;

    static constexpr double kWaitSeconds = 2.0;
    static constexpr uint32_t kCheckOperatingMode = 6;
};

}  // namespace diagnostics
