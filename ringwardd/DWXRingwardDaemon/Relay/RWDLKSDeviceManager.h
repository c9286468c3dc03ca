#pragma once

// The account's devices on the relay topic (paired device, default paired device, the caller
// identities of outgoing relayed calls), the judgements made of a device, and the messengers: the
// base and the direct one to the paired device.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRelayMessage.h"

inline constexpr const char* RWDLKSDeviceListChangedNotification = "RWDLKSDeviceListChangedNotification";
inline constexpr const char* kRWDRelayServiceName = "com.quillon.private.alvorn.phoneseamlo";
inline constexpr int64_t kRWDRelayMessagePriority = 300;
inline constexpr double kRWDPairedMessageTimeout = 15;

using RWDLKSDevice = kestros::lks::Device;
using RWDOptionalDevice = std::optional<RWDLKSDevice>;

// Judgements of a device. The override of the paired device ("pairedDeviceUniqueIDOverride" of
// the framework domain) is read once per process, and only on internal builds.
std::optional<std::string> RWDPairedDeviceUniqueIDOverride();
void RWDResetPairedDeviceUniqueIDOverrideForTests();
bool RWDDeviceIsConnected(const RWDLKSDevice& d);
bool RWDDeviceSupportsPhoneCalls(const RWDLKSDevice& d);
bool RWDDeviceIsPairedDevice(const RWDLKSDevice& d);
bool RWDDeviceCanReceiveRelayedCalls(const RWDOptionalDevice& d);
bool RWDDeviceCanReceiveMessagesForCallService(const RWDLKSDevice& d, int service);
bool RWDDevicesAreEqual(const RWDOptionalDevice& a, const RWDOptionalDevice& b);
std::vector<std::string> RWDDeviceLinkedUserURIs(const RWDLKSDevice& d);
std::optional<std::string> RWDDevicePhoneNumberURI(const RWDLKSDevice& d);
std::string RWDDeviceNormalizedDeviceType(const RWDLKSDevice& d);
std::string RWDDeviceDescription(const RWDOptionalDevice& d);
// "tel:+1555" -> "+1555", "mailto:a@b" -> "a@b".
std::string RWDStripIdentityPrefix(const std::string& uri);

class RWDLKSDeviceManager : public kestros::lks::ServiceDelegate,
                            public std::enable_shared_from_this<RWDLKSDeviceManager> {
public:
    static std::shared_ptr<RWDLKSDeviceManager> sharedInstance();
    // A manager over a given service (tests, a second device in one process).
    static std::shared_ptr<RWDLKSDeviceManager> create(kestros::lks::ServicePtr service);
    // Replaces the shared instance (null: the next use makes one for this device).
    static void setSharedInstanceForTests(std::shared_ptr<RWDLKSDeviceManager> m);

    std::vector<RWDLKSDevice> devices() const;
    RWDOptionalDevice pairedDevice() const;
    RWDOptionalDevice defaultPairedDevice() const;
    std::set<std::string> availableOutgoingRelayCallerIDs() const;
    bool telephonyCapableDeviceExists() const;
    bool relayCapableDeviceExists() const;
    bool pairedDeviceExists() const { return pairedDevice().has_value(); }
    bool defaultPairedDeviceExists() const { return defaultPairedDevice().has_value(); }
    RWDOptionalDevice deviceWithUniqueID(const std::string& uniqueID) const;
    RWDOptionalDevice deviceForFromID(const std::string& fromID) const;
    const kestros::lks::ServicePtr& service() const { return service_; }
    // Any one account of the service (none before the service knows one).
    std::optional<kestros::lks::Account> account() const;
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    void addServiceDelegate(std::weak_ptr<kestros::lks::ServiceDelegate> d, kestros::dispatch::QueuePtr q);
    void removeServiceDelegate(const kestros::lks::ServiceDelegate* d);
    std::string debugDescription() const;

    // ServiceDelegate
    void serviceDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) override;
    void serviceActiveAccountsChanged(kestros::lks::Service&, const std::vector<kestros::lks::Account>&) override;
    // A device came in reach or went out of it: the paired device may change.
    void serviceNearbyDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) override;

private:
    explicit RWDLKSDeviceManager(kestros::lks::ServicePtr service);
    void start();
    void update();  // on queue_

    kestros::lks::ServicePtr service_;
    kestros::dispatch::QueuePtr queue_;
    // Guarded by queue_.
    std::vector<RWDLKSDevice> devices_;
    RWDOptionalDevice defaultPairedDevice_;
    RWDOptionalDevice pairedDevice_;
    std::set<std::string> callerIDs_;
    bool telephonyCapableDeviceExists_ = false;
    bool relayCapableDeviceExists_ = false;
};

class RWDLKSMessenger;

// What a messenger tells the relay messaging controller.
class RWDLKSMessengerDelegate {
public:
    virtual ~RWDLKSMessengerDelegate() = default;
    virtual void messengerHandledMessageFromDevice(RWDLKSMessenger& messenger, const RWDMessagingRelayMessagePtr& message,
                                                   const RWDOptionalDevice& device) = 0;
    virtual void messengerConnectionEnded(RWDLKSMessenger&, const std::vector<std::string>& identifiers,
                                          bool didStartConnecting) {}
    virtual void messengerConnectionFailed(RWDLKSMessenger&, const std::vector<std::string>& identifiers,
                                           bool didStartConnecting) {}
    virtual void messengerConnectionCouldNotEstablishLink(RWDLKSMessenger&, const std::vector<std::string>& identifiers,
                                                          bool didStartConnecting) {}
};

// Completion of a send: 0 sent, 1 no session, 2 refused by the identity-services layer.
using RWDMessengerCompletion = std::function<void(int)>;

class RWDLKSMessenger {
public:
    virtual ~RWDLKSMessenger() = default;
    // The base sends nothing and completes with 0 at once.
    virtual void sendMessage(const RWDMessagingRelayMessagePtr& message, RWDMessengerCompletion completion);
    std::shared_ptr<RWDLKSMessengerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RWDLKSMessengerDelegate> d) { delegate_ = std::move(d); }
    virtual const char* name() const { return "RWDLKSMessenger"; }

private:
    std::weak_ptr<RWDLKSMessengerDelegate> delegate_;
};

class RWDPairedLKSDeviceMessenger : public RWDLKSMessenger,
                                    public kestros::lks::ServiceDelegate,
                                    public std::enable_shared_from_this<RWDPairedLKSDeviceMessenger> {
public:
    static std::shared_ptr<RWDPairedLKSDeviceMessenger> create(std::shared_ptr<RWDLKSDeviceManager> manager = nullptr);
    ~RWDPairedLKSDeviceMessenger() override;

    void sendMessage(const RWDMessagingRelayMessagePtr& message, RWDMessengerCompletion completion) override;
    void sendMessageWithTimeout(const RWDMessagingRelayMessagePtr& message, double timeout,
                                RWDMessengerCompletion completion);
    kestros::plist::Value sendMessageOptionsWithTimeout(double timeout) const;
    const char* name() const override { return "RWDPairedLKSDeviceMessenger"; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // ServiceDelegate
    void serviceAccountIncomingDataFromIDContext(kestros::lks::Service&, const kestros::lks::Account&,
                                                 const kestros::plist::Bytes& data, const std::string& fromID,
                                                 const kestros::lks::MessageContext&) override;
    void serviceAccountIdentifierDidSendWithSuccessError(kestros::lks::Service&, const kestros::lks::Account&,
                                                         const std::string& identifier, bool success,
                                                         const std::optional<kestros::Error>& error) override;

private:
    explicit RWDPairedLKSDeviceMessenger(std::shared_ptr<RWDLKSDeviceManager> manager);
    std::shared_ptr<RWDLKSDeviceManager> manager_;
    kestros::dispatch::QueuePtr queue_;
};
