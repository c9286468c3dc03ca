#pragma once

// Antenna choices of the policy manager: the fixed coex/non-coex antenna configuration of
// Bluetooth and Wi-Fi, and the four Wi-Fi antenna-selection words from the cellular antenna
// tables. Runs on the server queue with the rest of the policy manager, which calls
// configureAntennaForCoex on a cellular network update, a Wi-Fi configuration change and the
// Bluetooth start-up configuration. It keeps no antenna state: the Wi-Fi controller forwards only
// what changed.

#include "coexordd/Platform/CXN_CoexPolicyContext.h"

namespace coexordd {

inline constexpr CXN_AntennaSelectionWords kAntennaSelectionStart = {0x0000, 0x4000, 0x8000, 0xC000};

class CXN_CoexAntennas {
public:
    explicit CXN_CoexAntennas(CXN_CoexPolicyContext& context) : context_(context) {}

    void configureAntennaForCoex();

private:
    void switchAntennas();
    void selectAntennas();

    CXN_CoexPolicyContext& context_;
};

}  // namespace coexordd
