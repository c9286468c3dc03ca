#pragma once

// The shell's one answer to how the device reaches its paired phone: derived on its update queue
// from the identity-services view of the default paired device, internet reachability, airplane
// mode and, while "kWLXConnectionStatusMonitorQPS" is set, the push connection. In-process
// observers hear each change (on the update queue); "connected nearby" is also posted as a named
// notification; the connection status service serves it to other programs.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"
#include "kestros/net/PushConnection.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXSConcurrentObserverStore.h"
#include "kestros/wlx/WLXSConnectionStatus.h"

namespace kestros::device {
class RadiosPreferences;
}
namespace whirlex {
class WLXReachability;

inline constexpr const char* kWLXConnectionStatusMonitorQPSKey = "kWLXConnectionStatusMonitorQPS";
inline constexpr const char* kWLXConnectivityIndicatorService = "com.quillon.private.alvorn.connectivityindicator";
inline constexpr const char* kWLXConnectionStatusUpdateQueueLabel = "com.quillon.whirlex.wlxsconnectionstatusservice-updates";
inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class WLXConnectionStatusManager : public WLXSharedComponent<WLXConnectionStatusManager>,
                                   public kestros::lks::ServiceDelegate,
                                   public kestros::net::PushConnectionDelegate,
                                   public std::enable_shared_from_this<WLXConnectionStatusManager> {
public:
    static constexpr const char* kComponentName = "WLXConnectionStatusManager";
    ~WLXConnectionStatusManager() override;

    uint32_t status() const { return status_.load(); }
    // Absolute time; 0 when never seen.
    double lastConnectedDate() const { return lastConnectedDate_.load(); }

    // Replaces the computed status as a computation would (diagnostics, and tests of the
    // observers); the next computation may change it again. Runs on the update queue.
    void setStatus(uint32_t status, double lastConnection = 0);

    // A new observer is told the current status once (unless still unknown). The store holds
    // observers weakly: one that goes away simply drops out.
    void addObserver(const std::shared_ptr<kestros::wlx::WLXSConnectionStatusObserver>& observer);
    void removeObserver(const kestros::wlx::WLXSConnectionStatusObserver* observer);
    const kestros::wlx::WLXSConcurrentObserverStore<kestros::wlx::WLXSConnectionStatusObserver>& observers() const {
        return observers_;
    }

    // Identity services (update queue).
    void serviceNearbyDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) override;
    void serviceActiveAccountsChanged(kestros::lks::Service&, const std::vector<kestros::lks::Account>&) override;
    void serviceDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) override;
    // Push connection (its queue).
    void didReceivePublicToken(const kestros::net::PushToken&) override;
    void didReceiveToken(const kestros::net::PushToken&, const std::string&) override {}
    void didReceiveIncomingMessage(const kestros::net::PushMessage&) override {}
    void didChangeConnectedStatus(bool connected) override;
    // Radios (update queue).
    void airplaneModeChanged();

    const kestros::dispatch::QueuePtr& updateQueue() const { return updateQueue_; }
    // Queues a recomputation.
    void _dispatchUpdateStatus();

private:
    friend class WLXSharedComponent<WLXConnectionStatusManager>;
    WLXConnectionStatusManager();
    void didCreate();

    bool _loadPreferences();
    void _loadPreferencesAndUpdateIfChanged();
    void _reachabilityUpdated();
    uint32_t __updateStatus();
    void _informObserversOfChangeInStatus();
    void _notifyChangeInStatus();
    void _tell(kestros::wlx::WLXSConnectionStatusObserver& o) const;
    std::optional<kestros::lks::Device> _defaultPairedDevice() const;
    int _readReachabilityStatus() const;

    std::atomic<uint32_t> status_{0};
    std::atomic<double> lastConnectedDate_{0};
    kestros::lks::ServicePtr lksService_;
    std::mutex pushLock_;
    std::shared_ptr<kestros::net::PushConnection> qpsConnection_;
    kestros::dispatch::QueuePtr updateQueue_;
    kestros::wlx::WLXSConcurrentObserverStore<kestros::wlx::WLXSConnectionStatusObserver> observers_{
        kestros::wlx::WLXSConnectionStatusObserverStoreName};
    std::unique_ptr<kestros::device::RadiosPreferences> airplaneModeController_;
    std::shared_ptr<WLXReachability> reachability_;
    int reachabilityStatus_ = 0;  // update queue
    std::vector<kestros::notify::ObserverToken> tokens_;
};

}  // namespace whirlex
