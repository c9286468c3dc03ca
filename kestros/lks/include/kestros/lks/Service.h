#pragma once

// Identity-services messaging: a named service over which a program sends dictionaries, data and
// protocol-buffer envelopes to the other devices of its account (in practice the paired phone) and
// is told of what arrives, of device-list changes and of how each send ended. Delivery runs through
// the device fabric (Fabric.h): in process for tests, or through a fabric hub shared by several
// device roots. The fabric stamps each message with the sending device's id from the connection
// that carried it, so fromID is authenticated; only devices of the own account are served.
//
// Delegates are held weakly and called on the queue they were added with.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::lks {

inline constexpr char kLKSErrorDomain[] = "com.quillon.lks.error";
enum LKSErrorCode : int64_t {
    kLKSErrorInvalidArguments = 1,  // empty service, payload of the wrong kind, too large
    kLKSErrorNoDestinations = 2,    // no destination is a device of this account
    kLKSErrorDeliveryFailed = 3,    // the device could not take it (scripted failure, gone)
    kLKSErrorTimedOut = 4,          // the device did not come within the send's time-out
    kLKSErrorNotConnected = 5,      // the fabric hub went away
    // The service's outgoing queue is full (messages waiting for a device that is away); the
    // service tells its delegates when there is space again.
    kLKSErrorNoSpace = 27,
    kLKSErrorDataProtection = 31,   // the payload could not be protected for the device
    // The destination runs a version of the messaging layer that cannot take the message.
    kLKSErrorIncompatibleDestinationVersion = 33,
};

// The longest time-out a send may ask for (seconds).
inline constexpr double LKSMaxMessageTimeout = 7 * 24 * 3600.0;

// Destination that names whichever device of the account is the default paired device.
inline constexpr char LKSDefaultPairedDevice[] = "pair:default";
// Destination ids of devices: this prefix and the device's unique id.
inline constexpr char kDeviceDestinationPrefix[] = "device:";

// Send options (a dictionary given to the send calls).
inline constexpr char LKSSendMessageOptionTimeoutKey[] = "LKSSendMessageOptionTimeoutKey";  // seconds
inline constexpr char LKSSendMessageOptionForceLocalDeliveryKey[] = "LKSSendMessageOptionForceLocalDeliveryKey";
inline constexpr char LKSSendMessageOptionFireAndForgetKey[] = "LKSSendMessageOptionFireAndForgetKey";
inline constexpr char LKSSendMessageOptionExpectsPeerResponseKey[] = "LKSSendMessageOptionExpectsPeerResponseKey";
inline constexpr char LKSSendMessageOptionPeerResponseIdentifierKey[] =
    "LKSSendMessageOptionPeerResponseIdentifierKey";
// Carried with the message as given: the payload is to be encrypted end to end; the message is
// the wrist-app companion's traffic; the platform's usage-prediction service (which budgets and
// schedules the layer's traffic) is to be bypassed; the owners of the traffic as that service
// counts them (an array of texts).
inline constexpr char LKSSendMessageOptionEncryptPayloadKey[] = "LKSSendMessageOptionEncryptPayloadKey";
inline constexpr char LKSSendMessageOptionMarionelTrafficKey[] = "LKSSendMessageOptionMarionelTrafficKey";
inline constexpr char LKSSendMessageOptionBypassUsagePredictionKey[] = "LKSSendMessageOptionBypassUsagePredictionKey";
inline constexpr char LKSSendMessageOptionUsagePredictionOwnersKey[] = "LKSSendMessageOptionUsagePredictionOwnersKey";

// Link preference: the packets per second the service asks of the link (integer; 0 releases).
inline constexpr char LKSLinkPreferenceOptionPacketsPerSecondKey[] = "LKSLinkPreferenceOptionPacketsPerSecondKey";

// Largest payload one send may carry (a screenshot fits).
inline constexpr size_t kMaxPayloadBytes = 4 * 1024 * 1024;

// What the fabric knows of a device.
struct DeviceRecord {
    std::string uniqueID{};
    std::string name{};
    std::string modelIdentifier{};
    std::string account{};  // devices meet only within one account
    bool isDefaultPairedDevice = false;
    // Whether the fabric reaches the device now (a device that is away stays listed).
    bool isConnected = true;
    // Whether a connected device is within radio range (otherwise it is reached through the
    // cloud).
    bool isNearby = true;
    // Absolute time at which the device was last reachable; 0 when never seen.
    double lastActivityDate = 0;
    // What the device says of its system: product name, version and build.
    std::string productName{};
    std::string productVersion{};
    std::string productBuildVersion{};
};

class Device {
public:
    Device() = default;
    explicit Device(DeviceRecord record) : record_(std::move(record)) {}
    const std::string& uniqueIDOverride() const { return record_.uniqueID; }
    const std::string& name() const { return record_.name; }
    const std::string& modelIdentifier() const { return record_.modelIdentifier; }
    const std::string& productName() const { return record_.productName; }
    const std::string& productVersion() const { return record_.productVersion; }
    const std::string& productBuildVersion() const { return record_.productBuildVersion; }
    bool isDefaultPairedDevice() const { return record_.isDefaultPairedDevice; }
    bool isConnected() const { return record_.isConnected; }
    bool isNearby() const { return record_.isConnected && record_.isNearby; }
    double lastActivityDate() const { return record_.lastActivityDate; }
    const DeviceRecord& record() const { return record_; }

private:
    DeviceRecord record_;
};

struct Account {
    std::string uniqueID{};
    std::string loginID{};
    bool isActive = true;
    std::string serviceName{};  // the service the account was listed by
};

struct MessageContext;

// A protocol-buffer envelope: the encoded message, its type number and whether it answers a
// request; one that arrived also carries what came with it.
struct Protobuf {
    Protobuf() = default;
    Protobuf(plist::Bytes data, uint16_t type, bool isResponse)
        : data(std::move(data)), type(type), isResponse(isResponse) {}
    plist::Bytes data;
    uint16_t type = 0;
    bool isResponse = false;
    std::shared_ptr<const MessageContext> context;
};

// What came with an incoming message.
struct MessageContext {
    std::string outgoingResponseIdentifier;  // the sender's identifier of this message
    std::string incomingResponseIdentifier;  // for a response: the request's identifier
    std::string fromID;                      // destination id of the sender ("device:<id>")
    std::string senderUniqueID;              // the sender's unique device id
    bool expectsPeerResponse = false;
    int64_t priority = 0;
};

// Destination id of a device ("device:<id>"); none when it has no unique id.
std::optional<std::string> LKSCopyIDForDevice(const Device& device);
// This process's device unique id (created once per device root).
std::optional<std::string> LKSCopyLocalDeviceUniqueID();

class Service;
using ServicePtr = std::shared_ptr<Service>;

class ServiceDelegate {
public:
    virtual ~ServiceDelegate() = default;
    virtual void serviceAccountIncomingMessageFromIDContext(Service& service, const Account& account,
                                                            const plist::Value& message, const std::string& fromID,
                                                            const MessageContext& context) {}
    virtual void serviceAccountIncomingDataFromIDContext(Service& service, const Account& account,
                                                         const plist::Bytes& data, const std::string& fromID,
                                                         const MessageContext& context) {}
    virtual void serviceAccountIncomingUnhandledProtobufFromIDContext(Service& service, const Account& account,
                                                                      const Protobuf& protobuf,
                                                                      const std::string& fromID,
                                                                      const MessageContext& context) {}
    virtual void serviceDevicesChanged(Service& service, const std::vector<Device>& devices) {}
    // The same devices, but one came in reach or went out of it.
    virtual void serviceNearbyDevicesChanged(Service& service, const std::vector<Device>& devices) {}
    virtual void serviceAccountIdentifierDidSendWithSuccessError(Service& service, const Account& account,
                                                                 const std::string& identifier, bool success,
                                                                 const std::optional<Error>& error) {}
    virtual void serviceActiveAccountsChanged(Service& service, const std::vector<Account>& accounts) {}
    // The outgoing queue that refused sends with kLKSErrorNoSpace has room again.
    virtual void serviceSpaceDidBecomeAvailable(Service& service) {}
};

// Receives the incoming requests of one protocol-buffer type (protobuf.context is set).
using ProtobufAction = std::function<void(const Protobuf& protobuf)>;

class Endpoint;
using EndpointPtr = std::shared_ptr<Endpoint>;

class Service : public std::enable_shared_from_this<Service> {
public:
    // The service on this process's device.
    static ServicePtr create(std::string serviceName);
    // The service on another device of a fabric (the paired-phone simulator, a second device in a
    // test).
    static ServicePtr create(std::string serviceName, EndpointPtr endpoint);
    ~Service();

    const std::string& serviceName() const { return name_; }
    const EndpointPtr& endpoint() const { return endpoint_; }

    // The first delegate of the service's owner also gets what arrived since the service was made.
    void addDelegate(std::weak_ptr<ServiceDelegate> delegate, dispatch::QueuePtr queue);
    void removeDelegate(const ServiceDelegate* delegate);
    // The platform's own listener (session routing): told like any delegate, but the service has
    // no owner listening until addDelegate.
    void addRoutingDelegate(std::weak_ptr<ServiceDelegate> delegate, dispatch::QueuePtr queue);
    bool hasOwnerDelegate() const;

    // Incoming requests (not responses) of the type go to action, on queue (the main queue when
    // none), instead of to the delegates as unhandled; none removes it.
    void setProtobufActionForIncomingRequestsOfType(uint16_t type, ProtobufAction action,
                                                    dispatch::QueuePtr queue = nullptr);
    struct ActionEntry {
        ProtobufAction action;
        dispatch::QueuePtr queue;
    };
    // For the endpoint: the action for an incoming protobuf, if any.
    std::optional<ActionEntry> protobufActionFor(uint16_t type, bool isResponse) const;

    // The other devices of the account that the fabric lists now.
    std::vector<Device> devices() const;
    std::vector<Account> accounts() const;

    // Each answers whether the send was accepted and sets *identifier (a new UUID string); the
    // outcome follows through serviceAccountIdentifierDidSendWithSuccessError, unless the options
    // say fire-and-forget. destinations are device destination ids or LKSDefaultPairedDevice.
    bool sendMessage(const plist::Value& message, const Account* fromAccount, const std::set<std::string>& destinations,
                     int64_t priority, const plist::Value& options, std::string* identifier,
                     std::optional<Error>* error);
    bool sendData(const plist::Bytes& data, const std::set<std::string>& destinations, int64_t priority,
                  const plist::Value& options, std::string* identifier, std::optional<Error>* error);
    bool sendProtobuf(const Protobuf& protobuf, const std::set<std::string>& destinations, int64_t priority,
                      const plist::Value& options, std::string* identifier, std::optional<Error>* error);

    // How the link to the paired device should serve this service (a dictionary of the
    // LKSLinkPreferenceOption keys); each call replaces the last. Recorded for the simulator.
    void setLinkPreferences(const plist::Value& preferences);
    std::optional<plist::Value> linkPreferences() const;
    // Every preference set so far, oldest first.
    std::vector<plist::Value> linkPreferenceHistory() const;

    struct DelegateEntry {
        std::weak_ptr<ServiceDelegate> delegate;
        const ServiceDelegate* key = nullptr;
        dispatch::QueuePtr queue;
        bool routing = false;
    };
    // For the endpoint: the delegates to tell, in the order added.
    std::vector<DelegateEntry> delegates() const;

private:
    Service(std::string name, EndpointPtr endpoint);
    // Answers the entry added, none when the delegate was there already or is gone.
    std::optional<DelegateEntry> add(std::weak_ptr<ServiceDelegate> delegate, dispatch::QueuePtr queue, bool routing);
    bool send(int kind, plist::Value payload, uint16_t type, bool isResponse, const std::set<std::string>& destinations,
              int64_t priority, const plist::Value& options, std::string* identifier, std::optional<Error>* error);

    std::string name_;
    EndpointPtr endpoint_;
    mutable std::mutex m_;
    std::vector<DelegateEntry> delegates_;
    std::map<uint16_t, ActionEntry> actions_;
    std::vector<plist::Value> linkPreferences_;
};

}  // namespace kestros::lks
