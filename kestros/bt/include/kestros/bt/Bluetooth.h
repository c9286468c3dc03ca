#pragma once

// The Bluetooth radio as the programs ask it: a central manager (the peripherals connected to this
// device, and its shared pairing agent with the paired peers), a peripheral manager, and the power
// state both report. The radio is outside this system, so its state is simulated (Simulator.h);
// tests and the device simulator switch it on and off, pair peers and connect them.
//
// Bluetooth LE rides on the radio medium (Medium.h), which is the air: a manager belongs to a
// station, the device's LE station (le_settings::localLowEnergyDevice(), joined at the first use
// of the air) unless its options name one. Peripheral managers put their
// advertisements on air as one LE advertisement of the station; a scanning central on another
// station hears them and matches them against its rules itself, as a controller does. GATT
// (connect, discovery, subscription, writes, notifications, disconnection) travels as medium
// requests in the format of LowEnergyWire.h. A peer that leaves the medium drops its links.
//
// The power state is the simulated radio's power and the device-wide switch together
// (BluetoothManager.h): switching it off in any process of the device gives PoweredOff on every
// manager of every process of that device; off stops scans and advertising, removes the published
// services and drops every LE link, as the radio does.
//
// What a device hears from each peer (RSSI) and the ATT MTU it offers are settings under the
// device root (LowEnergySettings.h), so runs are deterministic.
//
// Delegates are held weakly and called on the manager's queue. The queries may be made from any
// thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::bt {

class Station;
using Bytes = std::vector<uint8_t>;

// The power state the managers report.
enum class ManagerState : int {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5,
};

// A device this one is connected to.
struct Peripheral {
    UUID identifier;
    std::string name;
    // The services it offers (UUID strings).
    std::vector<std::string> services;
};

// A device this one is paired with.
struct Peer {
    UUID identifier;
    std::string name;
};

// ---- Bluetooth LE ----

// Errors of the LE layer; ATT errors of a peer travel as the ATT result code.
inline constexpr const char* kBluetoothLEErrorDomain = "KestrosBluetoothLEErrorDomain";
inline constexpr const char* kATTErrorDomain = "KestrosATTErrorDomain";
enum class LEError : int64_t {
    InvalidParameters = 1,   // a value over its limit, an empty identifier
    InvalidHandle = 2,       // a service or characteristic that is not this peripheral's
    NotConnected = 3,
    ConnectionFailed = 4,
    PeerRemovedPairing = 5,
    ConnectionTimeout = 6,   // the peer gave no answer in time
    PoweredOff = 7,
    PeerDisconnected = 8,    // the peer ended the link or left the air
    AlreadyAdvertising = 9,
    OperationInProgress = 10,
};
Error leError(LEError code, std::string description);

// ATT results a peripheral answers a request with.
enum class ATTResult : uint8_t {
    Success = 0x00,
    InvalidHandle = 0x01,
    ReadNotPermitted = 0x02,
    WriteNotPermitted = 0x03,
    InvalidPdu = 0x04,
    InsufficientAuthentication = 0x05,
    RequestNotSupported = 0x06,
    InvalidOffset = 0x07,
    InsufficientAuthorization = 0x08,
    PrepareQueueFull = 0x09,
    AttributeNotFound = 0x0A,
    AttributeNotLong = 0x0B,
    InsufficientEncryptionKeySize = 0x0C,
    InvalidAttributeValueLength = 0x0D,
    UnlikelyError = 0x0E,
    InsufficientEncryption = 0x0F,
    UnsupportedGroupType = 0x10,
    InsufficientResources = 0x11,
};

// Characteristic properties and attribute permissions (the bits the controller uses).
namespace characteristic_property {
inline constexpr uint32_t kRead = 0x02;
inline constexpr uint32_t kWriteWithoutResponse = 0x04;
inline constexpr uint32_t kWrite = 0x08;
inline constexpr uint32_t kNotify = 0x10;
inline constexpr uint32_t kIndicate = 0x20;
inline constexpr uint32_t kNotifyEncryptionRequired = 0x100;
}  // namespace characteristic_property
namespace attribute_permission {
inline constexpr uint32_t kReadable = 0x01;
inline constexpr uint32_t kWriteable = 0x02;
inline constexpr uint32_t kReadEncryptionRequired = 0x04;
inline constexpr uint32_t kWriteEncryptionRequired = 0x08;
}  // namespace attribute_permission

// Limits of the air.
inline constexpr size_t kMaxManufacturerDataLength = 28;
inline constexpr size_t kMatchingPatternLength = 22;
inline constexpr size_t kMaxAttributeValueLength = 512;
inline constexpr uint16_t kMinimumATTMTU = 23;
inline constexpr uint16_t kMaximumATTMTU = 517;
inline constexpr uint16_t kDefaultATTMTU = 185;
inline constexpr int kDefaultRSSI = -50;
// 127: no reading.
inline constexpr int kRSSIUnavailable = 127;
// How long a write or a connection waits for the peer's answer.
inline constexpr std::chrono::seconds kATTTransactionTimeout{30};
// Notifications a peripheral manager has in flight before its transmit queue is full.
inline constexpr size_t kDefaultTransmitQueueCapacity = 32;

// One matching rule of a scan, applied by the receiver to each entry of the maker's
// manufacturer data ([company id: 2][type][length: low five bits][payload]...): an entry of the
// rule's type whose payload, zero-filled to 22 bytes, equals the pattern where the mask is set,
// heard at the threshold or stronger, from one of the peers (any when empty).
struct MatchingRule {
    uint8_t type = 0;
    int rssiThreshold = -90;
    Bytes pattern{};  // up to 22 bytes; zero-filled
    Bytes mask{};     // up to 22 bytes; zero-filled
    std::vector<UUID> peers{};
    bool operator==(const MatchingRule&) const = default;
};

struct ScanOptions {
    bool allowDuplicates = false;
    bool privileged = false;
    std::vector<MatchingRule> matchingRules;
    // In units of 0.625 ms as the controller takes them; 65535 is the largest interval.
    uint16_t window = 30;
    uint16_t interval = 300;
    bool active = false;
    // Zone scan: each pattern (up to 22 bytes) is compared with the manufacturer data from its
    // fifth byte; a zone no peer carries any more is reported lost after `lostAfter`.
    std::vector<Bytes> zonePatterns;
    // The silence after which a peer matching a rule is reported lost for the rule's type.
    std::chrono::milliseconds lostAfter{std::chrono::seconds(10)};
};

// What a scan hears of one advertiser.
struct AdvertisementData {
    Bytes manufacturerData;
    // 37, 38 or 39.
    uint8_t channel = 37;
    bool wifiOn = false;
    bool saturated = false;
    bool privileged = false;
    bool foregroundInterval = false;
    bool operator==(const AdvertisementData&) const = default;
};

// What a peripheral manager is asked to advertise.
struct AdvertisingOptions {
    Bytes manufacturerData;  // up to 28 bytes
    bool privileged = false;
    bool foregroundInterval = false;
};

class CentralManager;
class PeripheralManager;
struct LEHost;
class RemotePeripheral;
class RemoteCentral;
class RemoteService;
class RemoteCharacteristic;
class MutableService;
class MutableCharacteristic;

// A characteristic as the peer's GATT server offers it.
class RemoteCharacteristic {
    friend class CentralManager;
public:
    const UUID& uuid() const { return uuid_; }
    uint32_t properties() const { return properties_; }
    uint16_t handle() const { return handle_; }
    bool isNotifying() const;
    // The last notified value.
    Bytes value() const;
    std::shared_ptr<RemoteService> service() const { return service_.lock(); }

    RemoteCharacteristic(UUID uuid, uint32_t properties, uint16_t handle, std::weak_ptr<RemoteService> service)
        : uuid_(std::move(uuid)), properties_(properties), handle_(handle), service_(std::move(service)) {}

private:
    friend class RemotePeripheral;
    friend struct LEHost;
    const UUID uuid_;
    const uint32_t properties_;
    const uint16_t handle_;
    const std::weak_ptr<RemoteService> service_;
    mutable std::mutex m_;
    bool notifying_ = false;
    Bytes value_;
};

class RemoteService {
public:
    const UUID& uuid() const { return uuid_; }
    bool isPrimary() const { return primary_; }
    uint16_t handle() const { return handle_; }
    // Empty until discoverCharacteristics reports.
    std::vector<std::shared_ptr<RemoteCharacteristic>> characteristics() const;

    RemoteService(UUID uuid, bool primary, uint16_t handle) : uuid_(std::move(uuid)), primary_(primary), handle_(handle) {}

private:
    friend class RemotePeripheral;
    const UUID uuid_;
    const bool primary_;
    const uint16_t handle_;
    mutable std::mutex m_;
    std::vector<std::shared_ptr<RemoteCharacteristic>> characteristics_;
};

class RemotePeripheralDelegate {
public:
    virtual ~RemotePeripheralDelegate() = default;
    virtual void peripheralDidDiscoverServices(RemotePeripheral& peripheral, const std::optional<Error>& error) {}
    virtual void peripheralDidDiscoverCharacteristics(RemotePeripheral& peripheral,
                                                      const std::shared_ptr<RemoteService>& service,
                                                      const std::optional<Error>& error) {}
    virtual void peripheralDidUpdateNotificationState(RemotePeripheral& peripheral,
                                                      const std::shared_ptr<RemoteCharacteristic>& characteristic,
                                                      const std::optional<Error>& error) {}
    virtual void peripheralDidWriteValue(RemotePeripheral& peripheral,
                                         const std::shared_ptr<RemoteCharacteristic>& characteristic,
                                         const std::optional<Error>& error) {}
    // A notification arrived; the value is the characteristic's value().
    virtual void peripheralDidUpdateValue(RemotePeripheral& peripheral,
                                          const std::shared_ptr<RemoteCharacteristic>& characteristic,
                                          const std::optional<Error>& error) {}
};

enum class PeripheralState : int { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

// A peer's GATT server as one central manager sees it: one object per peer and manager, from
// discovery, retrieval or connection alike. Its identifier is the peer's, which is the same in
// the peripheral role (RemoteCentral).
class RemotePeripheral : public std::enable_shared_from_this<RemotePeripheral> {
public:
    const UUID& identifier() const { return identifier_; }
    std::string name() const;
    PeripheralState state() const;
    void setDelegate(std::weak_ptr<RemotePeripheralDelegate> delegate);
    std::shared_ptr<RemotePeripheralDelegate> delegate() const;

    // The link's ATT MTU (the smaller of the two sides'); 23 while not connected.
    uint16_t attMTU() const;
    // Without response: MTU minus 3; with response: the longest attribute value.
    size_t maximumWriteValueLength(bool withResponse) const;

    // Empty UUID list: every service. Answers with peripheralDidDiscoverServices.
    void discoverServices(const std::vector<UUID>& serviceUUIDs);
    std::vector<std::shared_ptr<RemoteService>> services() const;
    // Empty UUID list: every characteristic of the service.
    void discoverCharacteristics(const std::vector<UUID>& characteristicUUIDs, const std::shared_ptr<RemoteService>& service);
    void setNotifyValue(bool enabled, const std::shared_ptr<RemoteCharacteristic>& characteristic);
    // With response; the answer is peripheralDidWriteValue, with the peer's ATT result as the
    // error when it is not success.
    void writeValue(const Bytes& value, const std::shared_ptr<RemoteCharacteristic>& characteristic);
    // Asks the peer for the value; the answer is peripheralDidUpdateValue, with the value as the
    // characteristic's value(), or the peer's ATT result as the error when it is not success.
    void readValue(const std::shared_ptr<RemoteCharacteristic>& characteristic);

    struct Private;
    RemotePeripheral(UUID identifier, std::shared_ptr<Private> p);
    ~RemotePeripheral();

private:
    friend class CentralManager;
    friend struct LEHost;
    const UUID identifier_;
    std::shared_ptr<Private> p_;
};

// A peer's central subscribed to or writing to this device's services.
class RemoteCentral {
public:
    const UUID& identifier() const { return identifier_; }
    // The longest value a notification to this central carries (its link's MTU minus 3).
    size_t maximumUpdateValueLength() const { return mtu_ - 3; }
    uint16_t attMTU() const { return mtu_; }
    RemoteCentral(UUID identifier, uint16_t mtu, uint64_t link) : identifier_(std::move(identifier)), mtu_(mtu), link_(link) {}
    uint64_t linkForSimulation() const { return link_; }

private:
    const UUID identifier_;
    const uint16_t mtu_;
    const uint64_t link_;
};

// A characteristic this device publishes. Without a value it is dynamic: reads and writes reach
// the delegate as requests. Its permissions decide what a peer may do whatever its properties
// offer: read or write at all, and only over an encrypted link.
class MutableCharacteristic {
public:
    MutableCharacteristic(UUID uuid, uint32_t properties, std::optional<Bytes> value, uint32_t permissions)
        : uuid_(std::move(uuid)), properties_(properties), permissions_(permissions), value_(std::move(value)) {}
    const UUID& uuid() const { return uuid_; }
    uint32_t properties() const { return properties_; }
    uint32_t permissions() const { return permissions_; }
    std::optional<Bytes> value() const;
    std::vector<std::shared_ptr<RemoteCentral>> subscribedCentrals() const;

private:
    friend class PeripheralManager;
    friend struct LEHost;
    const UUID uuid_;
    const uint32_t properties_;
    const uint32_t permissions_;
    mutable std::mutex m_;
    std::optional<Bytes> value_;
    std::vector<std::shared_ptr<RemoteCentral>> subscribed_;
};

class MutableService {
public:
    MutableService(UUID uuid, bool primary) : uuid_(std::move(uuid)), primary_(primary) {}
    const UUID& uuid() const { return uuid_; }
    bool isPrimary() const { return primary_; }
    std::vector<std::shared_ptr<MutableCharacteristic>> characteristics;

private:
    const UUID uuid_;
    const bool primary_;
};

// One read or write a peer's central asked for; answered with PeripheralManager::respond (exactly
// once: the peer waits for it, and gives up after kATTTransactionTimeout). A read is answered
// with the request's value.
struct ATTRequest {
    std::shared_ptr<RemoteCentral> central;
    std::shared_ptr<MutableCharacteristic> characteristic;
    Bytes value;
    size_t offset = 0;
    uint64_t idForSimulation = 0;
};

enum class ConnectionLatency : int { Low = 0, Medium = 1, High = 2 };

class CentralManagerDelegate {
public:
    virtual ~CentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
    // Only for a manager that receives system events: a peripheral connected or went, whoever
    // connected it.
    virtual void centralManagerDidUpdatePeripheralConnectionState(CentralManager& central, const Peripheral& peripheral) {}

    // LE scanning and links.
    virtual void centralManagerDidDiscoverPeripheral(CentralManager& central, const std::shared_ptr<RemotePeripheral>& peripheral,
                                                     const AdvertisementData& advertisement, int rssi) {}
    virtual void centralManagerDidConnectPeripheral(CentralManager& central, const std::shared_ptr<RemotePeripheral>& peripheral) {}
    virtual void centralManagerDidFailToConnectPeripheral(CentralManager& central,
                                                          const std::shared_ptr<RemotePeripheral>& peripheral,
                                                          const Error& error) {}
    // No error: this side cancelled.
    virtual void centralManagerDidDisconnectPeripheral(CentralManager& central, const std::shared_ptr<RemotePeripheral>& peripheral,
                                                       const std::optional<Error>& error) {}
    // A peer that matched a rule of the type has been silent for the scan's lostAfter.
    virtual void centralManagerDidLosePeripheral(CentralManager& central, const std::shared_ptr<RemotePeripheral>& peripheral,
                                                 uint8_t type) {}
    // No peer carries the zone any more: its pattern zero-filled to 22 bytes, and a mask of 0xFF
    // over the pattern's length.
    virtual void centralManagerDidLoseZone(CentralManager& central, const Bytes& pattern, const Bytes& mask) {}
};

class PeripheralManagerDelegate {
public:
    virtual ~PeripheralManagerDelegate() = default;
    virtual void peripheralManagerDidUpdateState(PeripheralManager& peripheral) = 0;

    virtual void peripheralManagerDidAddService(PeripheralManager& manager, const std::shared_ptr<MutableService>& service,
                                                const std::optional<Error>& error) {}
    virtual void peripheralManagerDidStartAdvertising(PeripheralManager& manager, const std::optional<Error>& error) {}
    virtual void peripheralManagerCentralDidSubscribe(PeripheralManager& manager, const std::shared_ptr<RemoteCentral>& central,
                                                      const std::shared_ptr<MutableCharacteristic>& characteristic) {}
    virtual void peripheralManagerCentralDidUnsubscribe(PeripheralManager& manager, const std::shared_ptr<RemoteCentral>& central,
                                                        const std::shared_ptr<MutableCharacteristic>& characteristic) {}
    // A read of a dynamic characteristic the permissions allow; respond with the value set.
    virtual void peripheralManagerDidReceiveReadRequest(PeripheralManager& manager, const ATTRequest& request) {}
    virtual void peripheralManagerDidReceiveWriteRequests(PeripheralManager& manager, const std::vector<ATTRequest>& requests) {}
    virtual void peripheralManagerIsReadyToUpdateSubscribers(PeripheralManager& manager) {}
};

// The pairing agent of a central manager.
class PairingAgent {
public:
    std::vector<Peer> retrievePairedPeers() const;
};

class CentralManager : public std::enable_shared_from_this<CentralManager> {
public:
    struct Options {
        // Whether the platform may ask the wearer to switch Bluetooth on.
        bool showPowerAlert = true;
        // Whether connection changes of every peripheral are told, not only of this manager's own.
        bool receiveSystemEvents = false;
        // The station whose air LE uses; nullptr: this device's LE station
        // (le_settings::localLowEnergyDevice()).
        std::shared_ptr<Station> station = nullptr;
        // Tells the delegate the state once soon after creation, as a platform manager does when
        // it starts.
        bool tellInitialState = false;
    };
    static std::shared_ptr<CentralManager> create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                  dispatch::QueuePtr queue, Options options);
    ~CentralManager();
    CentralManager(const CentralManager&) = delete;
    CentralManager& operator=(const CentralManager&) = delete;

    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate);
    ManagerState state() const;
    const Options& options() const { return options_; }
    const dispatch::QueuePtr& queue() const { return queue_; }

    // The connected peripherals offering one of services; with allowAll, an empty list of services
    // matches every connected peripheral. None while the radio is off.
    std::vector<Peripheral> retrieveConnectedPeripheralsWithServices(const std::vector<std::string>& services,
                                                                     bool allowAll) const;
    // The same agent for the manager's life.
    std::shared_ptr<PairingAgent> sharedPairingAgent();

    // ---- LE ----
    // Starts or restarts the scan (a new call replaces the options). Refused while not powered
    // on, and for patterns or masks over 22 bytes. Advertisements here carry manufacturer data
    // only, so a scan for named services hears nothing. Without rules or zones every advertiser
    // is heard; with them, the ones a rule or a zone matches.
    Status scanForPeripherals(const std::vector<UUID>& serviceUUIDs, ScanOptions options);
    void stopScan();
    bool isScanning() const;
    // The options of the running scan.
    std::optional<ScanOptions> currentScan() const;
    // Answers centralManagerDidConnectPeripheral or ...DidFailToConnect (also at once while off).
    void connect(const std::shared_ptr<RemotePeripheral>& peripheral);
    // Cancels a link or a pending connection; answers centralManagerDidDisconnectPeripheral.
    // With force, the links the peer opened to this device's peripheral role end as well: the
    // peer's central hears the disconnect, this side's peripheral managers the unsubscriptions.
    void cancelPeripheralConnection(const std::shared_ptr<RemotePeripheral>& peripheral, bool force = false);
    // The peripherals under those identifiers: the peers in range and the ones known already.
    std::vector<std::shared_ptr<RemotePeripheral>> retrievePeripherals(const std::vector<UUID>& identifiers);

    // For the simulated radio.
    void tellStateChanged();
    void tellConnectionChanged(const Peripheral& peripheral);

    struct LE;

private:
    CentralManager(dispatch::QueuePtr queue, Options options);
    std::weak_ptr<CentralManagerDelegate> delegate() const;
    friend struct LEHost;
    friend class RemotePeripheral;

    const dispatch::QueuePtr queue_;
    const Options options_;
    mutable std::mutex m_;
    std::weak_ptr<CentralManagerDelegate> delegate_;
    std::shared_ptr<PairingAgent> pairingAgent_;
    std::shared_ptr<LE> le_;
};

class PeripheralManager : public std::enable_shared_from_this<PeripheralManager> {
public:
    struct Options {
        bool showPowerAlert = true;
        // As for CentralManager.
        std::shared_ptr<Station> station = nullptr;
        bool tellInitialState = false;
    };
    static std::shared_ptr<PeripheralManager> create(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                                     dispatch::QueuePtr queue, Options options);
    ~PeripheralManager();
    PeripheralManager(const PeripheralManager&) = delete;
    PeripheralManager& operator=(const PeripheralManager&) = delete;

    void setDelegate(std::weak_ptr<PeripheralManagerDelegate> delegate);
    ManagerState state() const;
    const dispatch::QueuePtr& queue() const { return queue_; }

    // ---- LE ----
    // Publishes the service; answers peripheralManagerDidAddService (an error while off, for a
    // service added already, or one with a characteristic of another service).
    void addService(const std::shared_ptr<MutableService>& service);
    void removeService(const std::shared_ptr<MutableService>& service);
    void removeAllServices();
    // Answers peripheralManagerDidStartAdvertising; manufacturer data over 28 bytes is refused
    // with an error and nothing goes on air. A new start replaces what is advertised.
    void startAdvertising(const AdvertisingOptions& options);
    void stopAdvertising();
    bool isAdvertising() const;
    // Notifies the value to the centrals (every subscribed one when empty). False when the
    // transmit queue is full: nothing was sent, and peripheralManagerIsReadyToUpdateSubscribers
    // follows once there is room.
    bool updateValue(const Bytes& value, const std::shared_ptr<MutableCharacteristic>& characteristic,
                     const std::vector<std::shared_ptr<RemoteCentral>>& centrals);
    // Answers one read or write request (a second answer is ignored); a successful read answers
    // the request's value (at most 512 bytes).
    void respond(const ATTRequest& request, ATTResult result);
    void setDesiredConnectionLatency(ConnectionLatency latency, const std::shared_ptr<RemoteCentral>& central);
    std::optional<ConnectionLatency> desiredConnectionLatency(const UUID& central) const;

    // Test hook: notifications in flight before the queue is full (kDefaultTransmitQueueCapacity).
    void setTransmitQueueCapacityForTesting(size_t capacity);

    // For the simulated radio.
    void tellStateChanged();

    struct LE;

private:
    PeripheralManager(dispatch::QueuePtr queue, Options options);
    std::weak_ptr<PeripheralManagerDelegate> delegate() const;
    friend struct LEHost;

    const dispatch::QueuePtr queue_;
    const Options options_;
    mutable std::mutex m_;
    std::weak_ptr<PeripheralManagerDelegate> delegate_;
    std::shared_ptr<LE> le_;
};

}  // namespace kestros::bt
