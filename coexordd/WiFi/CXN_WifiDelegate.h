#pragma once

// What the Wi-Fi manager client tells its owner, the Wi-Fi controller.

#include <cstdint>

namespace coexordd {

class CXN_WifiDelegate {
public:
    virtual ~CXN_WifiDelegate() = default;
    virtual void powerStateChanged(bool powered) = 0;
    // state 1: link lost or band unknown, 2: 2.4 GHz, 3: 5 GHz, 4: hosted access point changed.
    virtual void WiFiStateChanged(int32_t state, int32_t channel) = 0;
    virtual void WiFiErrorReport() = 0;
};

}  // namespace coexordd
