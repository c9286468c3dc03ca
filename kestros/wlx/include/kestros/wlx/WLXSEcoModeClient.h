#pragma once

// Power reserve as the shell reaches it: the eco-mode client of the platform's eco-mode service,
// and the device orientation's change notice that it follows.
//
// The eco-mode service itself (the low-power firmware that only shows the time) is not on this
// machine: the client keeps what it was last told in a process-wide record that the device
// simulator and tests read, and answers each request on the client's own queue, as the service's
// replies arrive off the caller's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::wlx {

// In-process, default centre: the wearer turned the display upside down or back.
inline constexpr const char* WLXSDeviceOrientationInvertedDidChangeNotification =
    "WLXSDeviceOrientationInvertedDidChangeNotification";

class WLXSEcoModeClient {
public:
    using Completion = std::function<void()>;
    WLXSEcoModeClient();

    void setEcoMode(bool on, bool thermalTrap, Completion completion);
    void setInfo24hMode(bool twentyFourHour, bool deviceRotatedUp, int32_t utcOffset, Completion completion);
    void setUtcOffset(int32_t seconds);
    void set24hMode(bool twentyFourHour);
    void setDeviceRotatedUp(bool rotatedUp);

    // What the eco-mode service was told, in order, for the simulator and tests.
    struct Service {
        bool ecoMode = false;
        bool thermalTrap = false;
        bool twentyFourHour = false;
        bool deviceRotatedUp = true;
        int32_t utcOffset = 0;
        std::vector<std::string> requests;
        // Off: the service never answers (a hung firmware), so completions never come.
        bool answers = true;
    };
    static Service service();
    static void setServiceAnswersForTests(bool answers);

private:
    void answer(Completion completion);
    dispatch::QueuePtr queue_;
};

}  // namespace kestros::wlx
