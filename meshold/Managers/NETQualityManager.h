#pragma once

// Follows the Wi-Fi and cellular networks of interest that the network-symptom service reports,
// keeps their quality predictions fresh, tells its change handlers when a network's quality
// information or the Wi-Fi alternate-network advice changes, and answers the path evaluator
// whether a conditional (deferrable) connection may run now given network quality.
// A process-wide singleton made on first use; all of its work runs on the main queue.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Source.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/net/PathInterfaceType.h"

class NETQualityManager;

class NETQualityManagerDelegate {
public:
    virtual ~NETQualityManagerDelegate() = default;
    virtual void handleNetworkQualityChange(NETQualityManager& manager) { (void)manager; }
    virtual void handleWiFiAlternateNetworkAdviceLevelChanged(NETQualityManager& manager, uint32_t newAdviceLevel) {
        (void)manager;
        (void)newAdviceLevel;
    }
};

// Reasons the path verdict gives.
inline constexpr const char* kQualityReasonDisabledBySettings =
    "allowed because network quality evaluation disabled by settings";
inline constexpr const char* kQualityReasonNonCellular = "allowed because connection is over non-Cellular interface";
inline constexpr const char* kQualityReasonDeadline =
    "allowed because we are too close to the deadline or the deadline passed, ignoring network quality evaluation";
inline constexpr const char* kQualityReasonWiFiSoon = "denied because WiFi will be available in the next few hours";
inline constexpr const char* kQualityReasonCellularNotTracked = "allowed because Cellular is not tracked";
inline constexpr const char* kQualityReasonCellularInfoMissing = "allowed because Cellular network info not available";
inline constexpr const char* kQualityReasonAllSatisfied = "allowed because all criteria are satisfied";
inline constexpr const char* kQualityReasonCellularNotGood =
    "denied because cellular is not good for doing discretionary work at the moment";

inline constexpr const char* kNetworkQualityEvaluationEnabledSetting = "meshold_network_quality_evaluation_enabled";

class NETQualityManager : public kestros::net::NetworkOfInterestManagerDelegate,
                          public std::enable_shared_from_this<NETQualityManager> {
public:
    static constexpr int64_t kPredictionsRefreshSeconds = 21600;
    static constexpr int64_t kPredictionsRefreshLeewaySeconds = 60;
    static constexpr int64_t kChangeCoalescingMilliseconds = 100;
    static constexpr int64_t kWiFiAvailabilityLookAheadSeconds = 10800;
    static constexpr double kDeadlineShare = 0.9;

    // Null when the service's manager could not be made (not tried again).
    static std::shared_ptr<NETQualityManager> sharedManager();
    ~NETQualityManager() override;

    // A handler stays registered until it unregisters (client connections do so as they end).
    void registerChangeHandler(const std::shared_ptr<NETQualityManagerDelegate>& handler);
    void unregisterChangeHandler(const std::shared_ptr<NETQualityManagerDelegate>& handler);
    // Only for the parameters of a conditional connection.
    void registerChangeHandler(const std::shared_ptr<NETQualityManagerDelegate>& handler,
                               const kestros::net::nw_parameters_t& parameters);

    kestros::net::NetworkOfInterestPtr getTrackedNetworkOfType(int32_t interfaceType) const;
    // Date: wall-clock nanoseconds since 1970.
    bool willNetworkBecomeAvailableBeforeDate(const kestros::net::NetworkOfInterestPtr& network, int64_t date) const;
    void evaluatePathBasedOnNetworkQuality(const kestros::net::nw_path_t& path);

    void refreshNetworkPredictionsForNetwork(const kestros::net::NetworkOfInterestPtr& network);
    void refreshNetworkPredictionsForAllTrackedNetworks();
    void setUpNetworkPredictionsRefreshPeriodicTimer();
    void startTrackingNetwork(const kestros::net::NetworkOfInterestPtr& network);
    void stopTrackingNetwork(const kestros::net::NetworkOfInterestPtr& network);
    void notifyOfNetworkQualityChange();
    void notifyOfWiFiAlternateNetworkAdviceLevelChanged(int32_t level);

    // The service's delegate calls.
    void didStartTrackingNOI(const kestros::net::NetworkOfInterestPtr& network) override;
    void didStopTrackingNOI(const kestros::net::NetworkOfInterestPtr& network) override;
    void didStopTrackingAllNOIs(const std::vector<kestros::net::NetworkOfInterestPtr>& networks) override;
    // A change of an observed property of a tracked network.
    void observeValueForKeyPath(const std::string& keyPath, const kestros::net::NetworkOfInterestPtr& network,
                                const std::string& change);

    std::string privateDescription() const;

    std::vector<kestros::net::NetworkOfInterestPtr> trackedNetworks() const;
    int32_t changePending() const { return changePending_; }
    bool hasPredictionsRefreshTimer() const { return predictionsRefreshTimer_ != nullptr; }

private:
    NETQualityManager() = default;
    bool init();
    void deliverNetworkQualityChange();

    struct Observation {
        kestros::net::NetworkOfInterestPtr network;
        std::vector<uint64_t> tokens;
    };

    std::shared_ptr<kestros::net::NetworkOfInterestManager> noiManager_;
    // Written on the main queue; the path hook reads it on the connection library's threads.
    mutable std::mutex trackedLock_;
    std::vector<kestros::net::NetworkOfInterestPtr> trackedNetworks_;
    std::vector<std::shared_ptr<NETQualityManagerDelegate>> changeHandlers_;
    std::shared_ptr<kestros::dispatch::TimerSource> predictionsRefreshTimer_;
    int32_t changePending_ = 0;
    std::vector<Observation> observations_;
};

// Name of a predicted quality ("None", "Fair", "Best", else "Unknown").
const char* NETQualityName(int32_t quality);
// Name of a network-of-interest interface type ("WiFi", "Cellular", else "Unknown").
const char* NETQualityInterfaceTypeName(int32_t interfaceType);
