#pragma once

// The device fabric behind identity-services messaging: the devices of one or more accounts and
// the messages between them. A Fabric routes in process; a FabricHub serves one fabric to other
// processes (each a device, typically one per device root) over the stream socket
// "\0k.lks.<name>", and a process joins it when its root's configuration or KESTROS_LKS_FABRIC
// names the hub. An Endpoint is one device on a fabric: this process's device (Endpoint::local),
// or a scripted peer such as the paired-phone simulator (Endpoint::attach) that tests and the
// device simulator drive through the same Service API and read back through received().
//
// The local device's identity lives in the device root: its unique id in
// /var/mobile/Library/IdentityServices/LocalDeviceID (made once), its name, model, account and
// fabric in /Library/Preferences/com.quillon.kestros.lks.plist ("DeviceName", "ModelIdentifier",
// "ProductName", "ProductVersion", "ProductBuildVersion",
// "Account", "IsDefaultPairedDevice", "Fabric").

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/lks/Service.h"
#include "kestros/time/Clock.h"

namespace kestros::lks {

enum class PayloadKind : int64_t { Message = 0, Data = 1, Protobuf = 2 };

// One message in flight.
struct Envelope {
    std::string service;
    PayloadKind kind = PayloadKind::Message;
    plist::Value payload;  // a dictionary (Message) or data (Data, Protobuf)
    uint16_t protobufType = 0;
    bool isResponse = false;
    std::string identifier;  // the sender's identifier
    int64_t priority = 0;
    plist::Value options;     // the send options, as given
    std::string senderID;     // stamped by the fabric from the sending connection
    std::string recipientID;  // stamped by the fabric

    double timeout() const;  // LKSSendMessageOptionTimeoutKey, 0 when absent or not positive
    bool fireAndForget() const;
};

// A device's side of the fabric: what the fabric calls back. Calls come from any thread and never
// under the fabric's lock, but one at a time and in the order of the changes they report.
class Station {
public:
    virtual ~Station() = default;
    virtual void deliver(const Envelope& envelope) = 0;
    virtual void devicesChanged(const std::vector<Device>& devices) = 0;
    virtual void sendCompleted(const std::string& service, const std::string& identifier, bool success,
                               const std::optional<Error>& error) = 0;
    // The device's service had sends refused for want of space and has room again.
    virtual void spaceAvailable(const std::string& service) {}
};

// How many messages of one sending service may wait for devices that are away; more are refused
// with kLKSErrorNoSpace.
inline constexpr size_t kDefaultWaitingLimit = 64;

class Fabric : public std::enable_shared_from_this<Fabric> {
public:
    static std::shared_ptr<Fabric> create();
    // The process's in-process fabric (reset between tests).
    static std::shared_ptr<Fabric> shared();
    ~Fabric();

    // A device joins: refused when its id is empty or already attached, or when it says it is the
    // default paired device while two devices of its account already are (the pair); the
    // refusal is logged.
    Status attach(const DeviceRecord& record, std::weak_ptr<Station> station);
    void detach(const std::string& uniqueID);

    // The other attached devices of id's account.
    std::vector<Device> devicesFor(const std::string& uniqueID) const;
    std::optional<DeviceRecord> record(const std::string& uniqueID) const;

    // Routes a message from the attached device senderID (whatever the envelope claims). Refused
    // (kLKSErrorNoDestinations) when no destination is a device of the sender's account; else the
    // outcome goes to the sender's sendCompleted once every destination took it, failed, or its
    // time-out passed while it was away.
    Status send(const std::string& senderID, const std::set<std::string>& destinations, Envelope envelope);

    // Scripting: the next count sends to the device fail with the code (of kLKSErrorDomain); a
    // device that is unreachable stays listed, and what is sent to it waits for its time-out.
    void failNextSends(const std::string& uniqueID, int count, int64_t code = kLKSErrorDeliveryFailed);
    void setReachable(const std::string& uniqueID, bool reachable);
    // Scripting: whether a reachable device is within radio range (otherwise reached through the
    // cloud); the other devices hear it as a nearby-devices change.
    void setNearby(const std::string& uniqueID, bool nearby);
    // Scripting: the network between the devices. Every message sent from now on passes through
    // hook (with the sending device's id) before it is routed, and may be changed there; none
    // removes it. The hook runs on the sender's thread, outside the fabric's lock.
    using TransitHook = std::function<void(const std::string& senderID, Envelope& envelope)>;
    void setTransitHook(TransitHook hook);
    // Scripting: the waiting limit of every sending service (kDefaultWaitingLimit at first).
    void setWaitingLimit(size_t limit);

    struct Impl;

private:
    Fabric();
    std::shared_ptr<Impl> impl_;
};

// One device on a fabric, with its services.
class Endpoint : public Station, public std::enable_shared_from_this<Endpoint> {
public:
    // This process's device: joins the configured hub, else the in-process fabric.
    static EndpointPtr local();
    // A device of record's identity on fabric (the in-process one when null).
    static Result<EndpointPtr> attach(DeviceRecord record, std::shared_ptr<Fabric> fabric = nullptr);
    // A device joining the hub named hubName (a FabricHub in another process or this one).
    static Result<EndpointPtr> connect(DeviceRecord record, const std::string& hubName);
    ~Endpoint() override;

    const DeviceRecord& record() const { return record_; }
    std::vector<Device> devices() const;
    Account account() const;
    // False once a hub connection ended.
    bool connected() const;
    // The hub this device joined; empty on an in-process fabric.
    const std::string& hubName() const { return hubName_; }
    // Leaves the fabric: the other devices see it go.
    void detach();

    // What arrived, oldest first (the last kMaxRecorded), and a hook called for each arrival on
    // the delivering thread, for scripts.
    static constexpr size_t kMaxRecorded = 256;
    std::vector<Envelope> received() const;
    void clearReceived();
    void setReceiveHook(std::function<void(const Envelope&)> hook);

    // Station, for the fabric.
    void deliver(const Envelope& envelope) override;
    void devicesChanged(const std::vector<Device>& devices) override;
    void sendCompleted(const std::string& service, const std::string& identifier, bool success,
                       const std::optional<Error>& error) override;
    void spaceAvailable(const std::string& service) override;

    // For Service.
    Status send(const std::set<std::string>& destinations, Envelope envelope);
    void addService(const std::shared_ptr<Service>& service);
    // The first delegate of service's owner: what waited for it.
    void claimWaiting(const std::shared_ptr<Service>& service, const Service::DelegateEntry& entry);
    void removeService(const Service* service);

    struct Uplink;

private:
    explicit Endpoint(DeviceRecord record);
    std::vector<std::shared_ptr<Service>> servicesNamed(const std::string& name) const;
    void handToServices(const Envelope& envelope);
    void tell(const std::shared_ptr<Service>& service, const Service::DelegateEntry& entry, const Envelope& envelope);
    // To the service's action for the envelope when it has one, else to the entries.
    void handTo(const std::shared_ptr<Service>& service, const std::vector<Service::DelegateEntry>& entries,
                const Envelope& envelope);

    DeviceRecord record_;
    std::string hubName_;
    std::unique_ptr<Uplink> uplink_;
    mutable std::mutex m_;
    std::vector<std::weak_ptr<Service>> services_;
    std::vector<Device> devices_;
    std::deque<Envelope> received_;
    std::function<void(const Envelope&)> hook_;
    // Arrivals for a service this device has not made yet, or whose owner does not listen yet
    // (it may be starting up), oldest first; routed: the platform's own delegates were told.
    static constexpr size_t kMaxUnclaimed = 32;
    struct Unclaimed {
        Envelope envelope;
        bool routed = false;
    };
    std::deque<Unclaimed> unclaimed_;
};

// The local device's record from the device root (id made on first use).
DeviceRecord localDeviceRecord();
// The hub named by KESTROS_LKS_FABRIC or the root's "Fabric" key; empty when none.
std::string configuredHubName();
// The account the root's device information names ("Account"); none when it names none.
std::optional<std::string> configuredAccount();
// "\0k.lks.<name>".
std::string hubAddress(const std::string& hubName);

// Serves a fabric to other processes.
// A hub whose root names an account serves only devices of that account: a hello naming another
// is refused and logged, since the hello is the device's own claim.
class FabricHub {
public:
    static Result<std::unique_ptr<FabricHub>> listen(const std::string& hubName,
                                                     std::shared_ptr<Fabric> fabric = nullptr);
    ~FabricHub();
    const std::shared_ptr<Fabric>& fabric() const;
    size_t connections() const;
    void stop();

    struct Impl;

private:
    explicit FabricHub(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The hub's wire: each frame is a big-endian 32-bit length and a binary property list.
inline constexpr size_t kMaxFrameBytes = kMaxPayloadBytes + 64 * 1024;
plist::Value envelopeToValue(const Envelope& envelope);
// A clear error for anything that is not a well-formed envelope.
Result<Envelope> envelopeFromValue(const plist::Value& value);
plist::Value recordToValue(const DeviceRecord& record);
Result<DeviceRecord> recordFromValue(const plist::Value& value);
// Splits complete frames off the front of buffer (consumed bytes removed); an oversized or
// undecodable frame is an error and the stream is not to be trusted further.
Result<std::vector<plist::Value>> takeFrames(std::vector<uint8_t>& buffer);
Result<std::vector<uint8_t>> encodeFrame(const plist::Value& value);

}  // namespace kestros::lks
