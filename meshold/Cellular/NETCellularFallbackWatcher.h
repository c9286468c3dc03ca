#pragma once

// Tracks which running apps have connections that fell back from Wi-Fi to cellular, publishes
// whether they have any as the state of "com.quillon.meshold.cellular_fallback_activity", tells
// its handlers (the client connections) about network events that matter for fallback, and decides
// once per device whether it is in the falling-back half of the fallback metrics test. A
// process-wide singleton; all of its work runs on the main queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Source.h"
#include "meshold/Cellular/NETCellularFallbackWatcherDelegate.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Managers/NETQualityManager.h"

namespace kestros::prefs {
class SCPreferences;
}

inline constexpr const char* kCellularFallbackActivityNotification = "com.quillon.meshold.cellular_fallback_activity";

// The primary interface as the interface manager reports it: its name and type (1 Wi-Fi).
struct NETFallbackPrimaryInterface {
    std::string name;
    int type = 0;
};

// A change handler of the interface manager and of the quality manager, registered as it is made.
class NETCellularFallbackWatcher : public NETInterfaceManagerDelegate,
                                   public NETQualityManagerDelegate,
                                   public std::enable_shared_from_this<NETCellularFallbackWatcher> {
public:
    // What the watcher asks of the rest of the daemon. Unset members answer none.
    struct Neighbours {
        std::function<std::optional<NETFallbackPrimaryInterface>()> currentPrimaryInterface;
    };
    static void setNeighbours(Neighbours neighbours);

    // Created on first use; null only when its timer could not be made.
    static std::shared_ptr<NETCellularFallbackWatcher> sharedWatcher();
    static void resetSharedWatcherForTests();
    ~NETCellularFallbackWatcher() override;

    void registerFallbackWatcherHandler(const std::shared_ptr<NETCellularFallbackWatcherDelegate>& handler);
    void unregisterFallbackWatcherHandler(const std::shared_ptr<NETCellularFallbackWatcherDelegate>& handler);

    // A null bundle changes nothing.
    void handleFallbackConnectionConnectedForBundleID(const char* bundleID, const char* processName);
    void handleFallbackConnectionCancelledForBundleID(const char* bundleID, const char* processName);
    void handleApplicationStateChangeForBundleID(const char* bundleID, uint32_t state);

    // Interface-manager change handler: the changes themselves do not matter, only that the
    // primary interface may have moved.
    void handleInterfaceChangeArray();
    void handleInterfaceChangeArray(const NETChangeArray& changes) override;
    // Quality-manager change handler.
    void handleWiFiAlternateNetworkAdviceLevelChanged(const void* network, uint32_t newAdviceLevel);
    void handleWiFiAlternateNetworkAdviceLevelChanged(NETQualityManager& manager, uint32_t newAdviceLevel) override;
    void handleWiFiPreferencesChanged(bool wifiAllowed);
    // The Wi-Fi preferences session's callback: acts only for the context it was registered with.
    void handleWiFiPreferencesCallback(void* context);

    std::string privateDescription() const;

    bool hasFallbackActivityForRunningApps() const { return hasFallbackActivityForRunningApps_; }
    bool shouldFallbackInMetricsTesting() const { return shouldFallbackInMetricsTesting_; }
    int32_t totalFallbackConnectionCount() const { return totalFallbackConnectionCount_; }

    static const char* applicationStateName(uint32_t state, std::string& scratch);

private:
    NETCellularFallbackWatcher() = default;
    bool init();
    void registerAsChangeHandler();
    void handleCellularFallbackActivityForRunningAppsChange(bool initial);
    void postCellularFallbackActivityNotification();
    void notifyIfDeviceShouldUseCellularFallbackInMetricsTesting();
    void notifyOfInterestingFallbackNetworkEvent(int32_t event);
    void performSelfCheck();

    bool hasFallbackActivityForRunningApps_ = false;
    bool shouldFallbackInMetricsTesting_ = false;
    std::map<std::string, int64_t> bundleIDToFallbackConnectionCountMap_;
    std::vector<std::string> runningBundleIDs_;
    int32_t totalFallbackConnectionCount_ = 0;
    std::shared_ptr<kestros::dispatch::TimerSource> notifyAfterTimer_;
    int notifyToken_ = -1;
    int metricsTestingNotifyToken_ = -1;
    std::shared_ptr<kestros::prefs::SCPreferences> wifiPreferencesMonitor_;
    int32_t wifiPreferencesChangePending_ = 0;
    bool wifiAllowedLatest_ = true;
    std::optional<NETFallbackPrimaryInterface> primaryInterface_;
    int32_t primaryInterfaceChangePending_ = 0;
    std::vector<std::weak_ptr<NETCellularFallbackWatcherDelegate>> fallbackWatchers_;
};
