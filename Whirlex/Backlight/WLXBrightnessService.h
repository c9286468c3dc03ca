#pragma once

// Decides when the screen content is measured for the brightness control: a moment after the
// backlight turns on or a notification's long look appears, and when the wearer has been idle for
// a moment, in which case the application in front (a client of the brightness calculator
// service) is asked to trigger a measurement of its own frame. Clients need the service's
// entitlement.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSBrightnessAndOrientation.h"

namespace whirlex {

inline constexpr const char* kWLXBrightnessServiceIdleTimerActionName = "WLXBrightnessServiceIdleTimerActionName";
inline constexpr const char* kWLXBrightnessServiceIdleTimerReason = "WLXBrightnessServiceIdleTimer_Reason";
inline constexpr const char* kWLXBrightnessDelayKey = "WLXBrightnessDelay";
inline constexpr const char* kWLXBrightnessIdleIntervalMillisKey = "WLXBrightnessIdleIntervalMillis";
inline constexpr double kWLXBrightnessDefaultDelay = 0.1;
inline constexpr int64_t kWLXBrightnessDefaultIdleIntervalMillis = 250;

class WLXBrightnessService : public WLXSharedComponent<WLXBrightnessService>,
                             public kestros::qpc::ListenerDelegate,
                             public kestros::wlx::WLXBrightnessServerExportedInterface,
                             public std::enable_shared_from_this<WLXBrightnessService> {
public:
    static constexpr const char* kComponentName = "WLXBrightnessService";
    // The workspace's top active application's process id (tests replace the answer).
    static void setFrontApplicationPidQuery(std::function<std::optional<int32_t>()> query);

    ~WLXBrightnessService() override;

    // Creates the manager and starts listening (once).
    void start();
    bool isStarted() const { return started_; }

    void calculateBrightness(std::string reason, uint64_t renderTime) override;
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    void loadPreferences();
    std::optional<double> fractionToDelay() const { return fractionToDelay_; }
    double idleInterval() const { return idleInterval_; }
    size_t clientCount() const;

    // The idle trigger (what the idle monitor calls).
    void idleTimerFired();

private:
    friend class WLXSharedComponent<WLXBrightnessService>;
    WLXBrightnessService() = default;
    void setupIdleTimer();
    void backlightDidTurnOn();
    void longLookPresented();

    bool started_ = false;
    std::shared_ptr<kestros::qpc::ObjectListener> listener_;
    mutable std::mutex clientsMutex_;
    std::vector<std::shared_ptr<kestros::qpc::ObjectConnection>> clientConnections_;
    std::optional<double> fractionToDelay_ = kWLXBrightnessDefaultDelay;
    double idleInterval_ = 0;
    bool idleActionRegistered_ = false;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
