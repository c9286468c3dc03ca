#pragma once

// The daemon object: starts the process's services in their order, holds one listener per
// named service and decides which connections each accepts, and runs the main run loop. What a
// request does afterwards happens in the connection objects and the command centre.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Activity.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"
#include "velorad/Daemon/VLDSyncTriggerMessage.h"

// The background-task agent's client name of the daemon and its job names.
inline constexpr const char* kVLDBackgroundTaskAgentClientName = "com.quillon.velorad.bta";
inline constexpr const char* kVLDSyncJobName = "com.quillon.velorad.bta.sync";
inline constexpr const char* kVLDDestroyJobName = "com.quillon.velorad.bta.destroy";
// The raw sync-trigger service's system notification that a sync is needed, and the daily
// fetch of the phone's shared settings on the wrist device.
inline constexpr const char* kVLDSyncNeededSystemNotification = "com.quillon.assistant.sync_needed";
inline constexpr const char* kVLDPeerFetchActivityIdentifier = "com.quillon.assistant.qpc_activity.peer_fetch";
// Posted by the pairing registry when a device was paired.
inline constexpr const char* kVLDDeviceDidPairNotification = "com.quillon.peltoregistry.devicedidpair";
// How long one keepAlive holds the process.
inline constexpr double kVLDKeepAliveSeconds = 10.0;
// The daily peer fetch's interval, and the floor and ceiling of its back-off.
inline constexpr int64_t kVLDPeerFetchInterval = 86400;

// The back-off step of a repeating activity: below the ceiling the interval doubles (raised to
// the floor when smaller); at or above it nothing changes. The new interval.
int64_t VLDBackOffInterval(int64_t current, int64_t floor, int64_t ceiling);

// Posted when a request from outside is to be shown by the assistant's interface.
inline constexpr const char* kVLDAssistantRequestNotification = "com.quillon.assistant.request";

// The load-time hook: every image added to or removed from the process leaves a trace point
// without arguments. Registers once however often called.
inline constexpr uint32_t kVLDTraceImageAdded = 0x2b100530;
inline constexpr uint32_t kVLDTraceImageRemoved = 0x2b100534;
void VLDRegisterImageTracePoints();

class VLDDaemonPeerServicesSource;
class VLDPeerLocationRemote;
class VLDVeloraConnectionRemote;
class VLDSharedDataRemote;

// Whether this device can have a paired device: the device-information answer
// "SupportsPairedDevice" (YES when missing).
bool VLDDeviceSupportsPairedDevice();

class VLDDaemon : public kestros::qpc::ListenerDelegate, public std::enable_shared_from_this<VLDDaemon> {
public:
    // Made once; records the two launch times first.
    static VLDDaemon& sharedDaemon();
    // System uptime in seconds and the tick count when the daemon object was made.
    static double processLaunchTime();
    static uint64_t processLaunchMachTime();

    ~VLDDaemon() override;

    // The launch sequence, then the main run loop; does not return.
    [[noreturn]] void run();
    // Prepares for shutdown and exits with status 0.
    [[noreturn]] void shutdown();

    void _daemonDidLaunch();
    void _daemonWillShutdown();

    void startUIRequest();
    void scheduleSyncJobWithReason(const std::optional<std::string>& reason);
    void scheduleSyncJob();
    // The server-side destruction of the account marked for it, when the network allows.
    void scheduleDestroyJob();
    void unscheduleDestroyJob();
    // Holds the process (a transaction) for the next 10 s; each call holds it 10 s from then.
    void keepAlive();

    // Launch steps, each called once.
    // Internal installs with network logging on: the URL client's diagnostics for the process.
    void _setupInternal();
    void _setupBackgroundTaskAgent();
    void _setupNotifyHandlers();
    void _setupSyncListener();
    void _registerForSyncNotifications();
    // No criteria: the activity is dropped.
    void _registerPeerFetchActivity(const kestros::qpc::qpc_object_t& criteria);
    // A matched system notification, on the daemon's queue.
    void _handleSystemNotification(const std::string& name);
    void _handleBackgroundTaskJob(const std::string& jobName, const kestros::qpc::qpc_object_t& event);
    void _handlePeerFetchActivity(const kestros::qpc::qpc_activity_t& activity);
    bool _needsPeerFetchOnFirstUnlockForTesting() const { return _needsPeerFetchOnFirstUnlock; }
    bool _syncNotifyTokenRegisteredForTesting() const { return _syncNotifyTokenRegistered; }
    const kestros::qpc::ObjectListener::Ptr& _clientListenerForTesting() const { return _clientListener; }
    const kestros::qpc::ObjectListener::Ptr& _dictationListenerForTesting() const { return _dictationListener; }
    const kestros::qpc::ObjectListener::Ptr& _settingsListenerForTesting() const { return _settingsListener; }
    // An event as the sync-trigger listener gets it.
    void _handleSyncListenerEventForTesting(const kestros::qpc::qpc_object_t& event) { _handleSyncListenerEvent(event); }

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    const kestros::dispatch::QueuePtr& queue() const { return _queue; }

private:
    VLDDaemon();

    void _setupIDSServices();
    // The phone's serving ends of the device and location services, made on first call where the
    // device supports a paired device; none otherwise.
    const std::shared_ptr<VLDSharedDataRemote>& _sharedDataService();
    const std::shared_ptr<VLDPeerLocationRemote>& _peerLocationService();
    // On the daemon's queue: the location service pushes this device's location to the peer.
    void updateLocationForPeer();
    void _setupListeners();
    void _setupPairedSync();
    void _handleSyncListenerEvent(const kestros::qpc::qpc_object_t& event);
    void _handleSyncConnectionEvent(const kestros::qpc::qpc_connection_t& peer, const kestros::qpc::qpc_object_t& event);
    void _handleSyncTrigger(const VLDSyncTriggerMessage& message);

    bool _clientListenerShouldAcceptNewConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    bool _settingsListenerShouldAcceptNewConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    bool _dictationListenerShouldAcceptNewConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    bool _managedStorageListenerShouldAcceptNewConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    bool _neurelSyncListenerShouldAcceptNewConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    bool _analyticsListenerShouldAcceptNewConnection(const kestros::qpc::ObjectConnection::Ptr& connection);

    kestros::dispatch::QueuePtr _queue;
    kestros::qpc::ObjectListener::Ptr _analyticsListener;
    kestros::qpc::ObjectListener::Ptr _clientListener;
    kestros::qpc::ObjectListener::Ptr _dictationListener;
    kestros::qpc::ObjectListener::Ptr _settingsListener;
    kestros::qpc::ObjectListener::Ptr _neurelSyncListener;
    kestros::qpc::ObjectListener::Ptr _managedStorageListener;
    kestros::qpc::qpc_connection_t _syncListener;
    bool _syncNotifyTokenRegistered = false;
    int _syncNotifyToken = 0;
    bool _needsPeerFetchOnFirstUnlock = false;
    // The matched system notifications the daemon follows.
    std::vector<int> _systemNotificationTokens;
    std::shared_ptr<VLDDaemonPeerServicesSource> _peerServicesSource;
    std::shared_ptr<VLDSharedDataRemote> _sharedDataRemote;
    std::shared_ptr<VLDPeerLocationRemote> _peerLocationRemote;
    // The relay of the wrist device's server stream; lives as long as the daemon.
    std::shared_ptr<VLDVeloraConnectionRemote> _proxyConnectionRemote;
};
