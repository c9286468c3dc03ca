#pragma once

// The shell's side of power reserve: it switches eco mode on through the eco-mode client and keeps
// the eco-mode service told how to draw the time (24-hour format, whether the device is worn
// rotated, the UTC offset with the face's time offset). Created and held by the application
// object; notices arrive on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXSEcoModeClient.h"

namespace whirlex {

// The platform's paired-device registry's notice that a phone was paired.
inline constexpr const char* kWLXPairedDeviceRegistryDeviceDidPairNotification = "PairedDeviceRegistryDeviceDidPair";

class WLXEcoModeManager {
public:
    WLXEcoModeManager();
    ~WLXEcoModeManager();
    WLXEcoModeManager(const WLXEcoModeManager&) = delete;
    WLXEcoModeManager& operator=(const WLXEcoModeManager&) = delete;

    kestros::wlx::WLXSEcoModeClient& ecoModeClient() { return *ecoModeClient_; }
    void setEcoModeClient(std::shared_ptr<kestros::wlx::WLXSEcoModeClient> client) { ecoModeClient_ = std::move(client); }

    // The caller's completion runs on the main queue once the service has answered.
    void setEcoMode(bool on, bool thermalTrap, std::function<void()> completion);
    bool ecoMode() const { return kestros::wlx::WLXSEcoModeClient::service().ecoMode; }
    // The completion runs on the client's thread.
    void commitCurrentEcoModeStateWithCompletion(std::function<void()> completion);
    // Commits and waits, blocking, until the service has the state or 10 s have passed.
    void prepareForPowerDown();

    // What the last power-down handed over.
    struct PowerDownState {
        int64_t orientation = 1;  // 1 upright, 2 upside down
        int64_t utcOffsetSeconds = 0;
        bool committed = false;  // the service answered in time
    };
    int powerDownPreparations() const { return preparations_; }
    const PowerDownState& lastPowerDownState() const { return state_; }

    // The locale's hour format has no AM/PM marker.
    static bool uses24HourTime();
    // The system time zone's seconds from UTC, plus the face's time offset, in whole seconds.
    static int32_t committedUtcOffset();

private:
    std::shared_ptr<kestros::wlx::WLXSEcoModeClient> ecoModeClient_;
    std::vector<kestros::notify::ObserverToken> observers_;
    int preparations_ = 0;
    PowerDownState state_;
};

}  // namespace whirlex
