#pragma once

// Test 4008: Bluetooth is there as a 10 s scan of the Bluetooth driver decides (its status).

#include "PeltoDiagnostics/TestFramework/DAPresenceCheck.h"

namespace diagnostics {

inline constexpr int64_t kDABluetoothScanTestID = 4008;

class DABluetoothScanTest : public DAPresenceCheck {
public:
    int64_t checkPresence() override;

    static constexpr double kScanSeconds = 10.0;
};

}  // namespace diagnostics
