#pragma once

// The main glance preheat provider: while both this device and the paired phone are on their
// chargers it preheats every preheatable glance in batches 20 s apart, a round an hour; otherwise
// it preheats a range of glances around the selected one at most once between two 07:00 resets.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Glances/WLXPrelaunchScheduleProvider.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

inline constexpr const char* kWLXForcePoweredGlancePreheatNotification = "com.quillon.Whirlex.forcePoweredGlancePreheat";
inline constexpr const char* kWLXResetGlancePreheatNotification = "com.quillon.Whirlex.resetGlancePreheat";
inline constexpr const char* kWLXForceUnpoweredGlancePreheatNotification = "com.quillon.Whirlex.forceUnpoweredGlancePreheat";
inline constexpr const char* kWLXPoweredPreheatStaggeredBatchSizeKey = "PoweredPreheatStaggeredBatchSize";

class WLXGlancePowerPreheatScheduleProvider : public WLXPrelaunchScheduleProvider,
                                              public std::enable_shared_from_this<WLXGlancePowerPreheatScheduleProvider> {
public:
    enum PowerState : uint32_t { kUnknown = 0, kOnCharger = 1, kOffCharger = 2 };
    static constexpr double kStaggerInterval = 20;
    static constexpr double kPoweredRoundInterval = 3600;
    static constexpr double kUnpoweredInterval = 32400;
    static constexpr unsigned kUnpoweredPowerRequiringGlances = 3;
    static constexpr unsigned kUnpoweredGlanceLimit = 7;

    WLXGlancePowerPreheatScheduleProvider();
    ~WLXGlancePowerPreheatScheduleProvider() override;
    const char* providerName() const override { return "WLXGlancePowerPreheatScheduleProvider"; }
    std::optional<double> nextScheduledDate() override;
    void execute() override;
    void resume() override;

    // Read on the provider's queue (tests read them after draining).
    uint32_t localDevicePowerState() const { return localDevicePowerState_; }
    uint32_t remoteDevicePowerState() const { return remoteDevicePowerState_; }
    std::optional<double> lastPreheatDate() const { return lastPreheatDate_; }
    std::optional<double> offPowerPreheatBudgetResetDate() const { return offPowerPreheatBudgetResetDate_; }
    uint32_t offPowerPreheatCount() const { return offPowerPreheatCount_; }
    uint32_t onPowerStaggeredBatchSize() const { return onPowerStaggeredBatchSize_; }
    const std::optional<std::vector<std::string>>& briselIdentifiersToPreheatOnPower() const {
        return briselIdentifiersToPreheatOnPower_;
    }
    int remoteChargerStateNotifyToken() const { return remoteChargerStateNotifyToken_; }

private:
    void _registerForBriselEvents();
    void _unregisterForBriselEvents();
    void _localDevicePowerStateChanged();
    void _fetchRemoteState();
    bool _isOnPower() const;
    void _executePowered();
    void _preheatBatch();
    void _executeUnpowered();
    void _resetOffPowerPreheatBudget();
    void _reduceAvailableOffPowerPreheatBudget();
    void _preheatGlanceRangeWithCompletion(std::function<void(bool)> completion);
    std::vector<std::string> _briselIdentifiersForUnpoweredPreheat() const;
    void _reset();
    void _forceUnpoweredPreheat();

    std::atomic<int> remoteChargerStateNotifyToken_{-1};
    uint32_t remoteDevicePowerState_ = kUnknown;
    std::optional<double> lastPreheatDate_;
    std::optional<double> offPowerPreheatBudgetResetDate_;
    uint32_t offPowerPreheatCount_ = 0;
    uint32_t onPowerStaggeredBatchSize_ = 3;
    uint32_t localDevicePowerState_ = kUnknown;
    std::optional<std::vector<std::string>> briselIdentifiersToPreheatOnPower_;
    std::vector<int> testTokens_;
    kestros::notify::ObserverToken acObserver_;
};

// 07:00:00 local time of the day of `now` when its hour is below 7, otherwise of the next day.
double WLXNextSevenOClock(double now);

}  // namespace whirlex
