#pragma once

// The call capabilities: the record of which calls this device can host, display and place,
// computed from device facts, debug preferences, the paired host's state, the device list and the
// telephony capabilities, and served on "com.quillon.dialwick.ringwarddaemon.callcapabilities":
// the full record to clients with "access-call-capabilities", the public copy to the others;
// every change needs "modify-call-capabilities". All state lives on the component's queue.

#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallServices.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Interface.h"
#include "ringwardd/DWXRingwardDaemon/RWDAccountsController.h"
#include "ringwardd/DWXRingwardDaemon/RWDClientManager.h"

class RWDDrumvelPushHandler;
class RWDPinExchangeController;

class RWDCallCapabilities : public DWXCallCapabilitiesQPCServer,
                            public RWDAccountsControllerDelegate,
                            public kestros::qpc::ListenerDelegate,
                            public std::enable_shared_from_this<RWDCallCapabilities> {
public:
    static std::shared_ptr<RWDCallCapabilities> sharedInstance();
    // A separate instance on its own service name (tests).
    static std::shared_ptr<RWDCallCapabilities> create(const std::string& serviceName);
    static void resetForTests();
    ~RWDCallCapabilities() override;
    void invalidate();

    // DWXCallCapabilitiesQPCServer
    void callCapabilitiesState(std::function<void(Value)> reply) override;
    void setWiFiCallingEnabled(bool enabled) override;
    void setVoLTECallingEnabled(bool enabled) override;
    void setDrumvelCallingEnabled(bool enabled) override;
    void setRelayCallingEnabled(bool enabled) override;
    void setDrumvelCallingAllowedOnSecondaryDeviceWithID(bool allowed, std::string deviceID) override;
    void setDrumvelCallingAllowedOnDefaultPairedDevice(bool allowed) override;
    void setRelayCallingEnabledForDeviceWithID(bool enabled, std::string deviceID) override;
    void invalidateAndRefreshWiFiCallingProvisioningURL() override;
    void invalidateAndRefreshDrumvelCallingProvisioningURL() override;
    void requestPinFromPrimaryDevice() override;
    void cancelPinRequestFromPrimaryDevice() override;

    // RWDAccountsControllerDelegate
    void accountsChanged() override;
    void visoralAvailabilityChanged() override;
    void outgoingCallerIDChanged() override;

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    // In process.
    DWXCallCapabilitiesState state() const;
    void updateOutgoingCallerID(const std::string& callerID);
    void updatePairedHostDeviceCallCapabilitiesState(const DWXCallCapabilitiesState& s);
    void deviceListChanged(const kestros::notify::Notification& notification);
    void telephonyCallModelChanged(const kestros::notify::Notification& notification);
    std::string debugDescription() const;
    // The primary device this device places secondary-device calls through (a device with a free
    // slot), or none. Waits for the queue: not to be called on it.
    std::optional<DWXCloudCallingDevice> primaryDrumvelDevice() const;
    // Optional helpers of secondary-device calling; without one, what would go to it does nothing.
    void setDrumvelPinExchangeController(std::shared_ptr<RWDPinExchangeController> c);
    void setDrumvelPushHandler(std::shared_ptr<RWDDrumvelPushHandler> h);
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const std::shared_ptr<RWDClientManager>& clientManager() const { return clientManager_; }

private:
    RWDCallCapabilities() = default;
    void start(const std::string& serviceName);
    void initializePairedHostDeviceState();
    void savePairedHostDeviceState();
    void updateHostingAndDisplayingSupport();
    void updateCallAvailability();
    void updateRelayCapabilities();
    void updateFNKCapabilities();
    void updateFNKSystemCapabilities();
    void updateDynamicCapabilitiesAndUpdateClients();
    void updateClientsWithState();
    void withModify(const char* method, std::function<void()> work);
    void setCapabilityEnabled(const char* capability, const DWXFNKCapabilityInfo& info, bool enabled, const char* name);
    // Secondary-device calling: the primary device this device calls through, and the switches.
    std::optional<DWXCloudCallingDevice> primaryDrumvelDevice(bool allowFullDeviceSlots) const;
    bool isDrumvelCallingAllowedForCurrentDeviceUsingMapping(const kestros::plist::Value& primaryToSecondaries) const;
    void setDrumvelCallingAllowedOnSecondaryDevice(bool allowed, const std::string& deviceID);
    void setDrumvelCallingAccountID(const std::string& accountID);

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<RWDAccountsController> accountsController_;
    std::shared_ptr<RWDClientManager> clientManager_;
    std::shared_ptr<DWXCallCapabilitiesQPCClient> inProcessClient_;  // the default client's object
    kestros::qpc::ObjectListener::Ptr qpcListener_;
    DWXCallCapabilitiesState state_;
    DWXCallCapabilitiesState pairedHostDeviceState_;
    std::string drumvelCallingAccountID_;
    std::shared_ptr<RWDPinExchangeController> drumvelPinExchangeController_;  // on queue_
    std::shared_ptr<RWDDrumvelPushHandler> drumvelPushHandler_;               // on queue_
    int capabilityObserver_ = 0;
    std::vector<kestros::notify::ObserverToken> observers_;
};
