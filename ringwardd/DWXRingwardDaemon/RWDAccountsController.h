#pragma once

// Follows the accounts of the internet calling service and of the relay service and chooses the
// outgoing caller ID: the number that calls relayed from this device present to the other party.
// The last choice is kept in the preference "lastKnownOutgoingCallerID" of the framework domain.
// Account, device and notification callbacks arrive on the main queue; the caller ID and the
// preference live on the controller's own queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"
#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"

class RWDAccountsControllerDelegate {
public:
    virtual ~RWDAccountsControllerDelegate() = default;
    virtual void accountsChanged() = 0;
    virtual void visoralAvailabilityChanged() = 0;
    virtual void outgoingCallerIDChanged() = 0;
};

inline constexpr const char* RWDAccountsControllerListenerID = "com.quillon.dialwick.ringwardd.accountscontroller";
// The identity-services service of the internet calling service.
inline constexpr const char* RWDVisoralLKSServiceName = "com.quillon.ess";

class RWDAccountsController : public kestros::lks::ServiceDelegate,
                              public std::enable_shared_from_this<RWDAccountsController> {
public:
    static std::shared_ptr<RWDAccountsController> create();
    ~RWDAccountsController() override;

    void setDelegate(std::weak_ptr<RWDAccountsControllerDelegate> d) { delegate_ = std::move(d); }
    // Waits for the controller's queue.
    std::string outgoingCallerID() const;
    // Makes the value an alias and the display name of the internet calling account (on the main
    // queue); the caller ID itself follows when the account announces the change.
    void setOutgoingCallerID(const std::string& id);
    bool isVisoralAudioAvailable() const;
    bool isVisoralVideoAvailable() const;
    // Whether the internet calling account and the relay account are the same person's.
    bool visoralIDMatchesQuillonID() const;
    std::string debugDescription() const;

    // Identity-services callbacks (main queue).
    void serviceActiveAccountsChanged(kestros::lks::Service& service,
                                      const std::vector<kestros::lks::Account>& accounts) override;
    void serviceDevicesChanged(kestros::lks::Service& service, const std::vector<kestros::lks::Device>& devices) override;

private:
    RWDAccountsController();
    void start();
    void loadLastKnownOutgoingCallerID();
    void saveOutgoingCallerID_sync();
    void parlexDidConnect(const kestros::notify::Notification& n);
    void displayNameChanged(const kestros::notify::Notification& n);
    void serviceAvailabilityChanged(const kestros::notify::Notification& n);
    void updateOutgoingCallerIDAndSendDelegateCallbacksIfNecessary();
    void updateOutgoingCallerID();
    long visoralAudioAvailability() const;
    long visoralVideoAvailability() const;

    std::weak_ptr<RWDAccountsControllerDelegate> delegate_;
    kestros::dispatch::QueuePtr queue_;
    std::string outgoingCallerID_;  // on queue_
    kestros::lks::ServicePtr visoralService_;
    std::shared_ptr<RWDLKSDeviceManager> deviceManager_;  // its service is the relay service
    std::string relayServiceName_ = kRWDRelayServiceName;  // for its cloud account
    std::vector<kestros::notify::ObserverToken> observers_;
    std::optional<kestros::notify::ObserverToken> displayNameObserver_;
};
