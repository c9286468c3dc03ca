#pragma once

// The one owner of the device's shared Bluetooth LE central and peripheral roles. Feature objects
// ask it to advertise, scan and connect and hear what happened through in-process notifications
// it posts, with itself as the posting object. Main queue only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/bt/Bluetooth.h"
#include "kestros/plist/Value.h"
#include "nearbeld/NBLObject.h"

namespace nearbeld {

inline constexpr const char* kDBCentralStateChanged = "nDBCentralStateChanged";
inline constexpr const char* kDBPeripheralStateChanged = "nDBPeripheralStateChanged";
inline constexpr const char* kDBAerolinkStateChanged = "nDBAerolinkStateChanged";
// System-wide, posted once when the owner is made.
inline constexpr const char* kNearbelLaunchNotification = "com.quillon.nearbel.launch";

// User info of the discovered-entry and lost-device notifications.
inline constexpr const char* kDeviceAdvertisingPacket = "kDeviceAdvertisingPacket";
inline constexpr const char* kDeviceRSSI = "kDeviceRSSI";
inline constexpr const char* kDevicePeripheral = "kDevicePeripheral";
inline constexpr const char* kDeviceAdvertisingData = "kDeviceAdvertisingData";
inline constexpr const char* kDeviceType = "kDeviceType";
// Items of the advertisement dictionary (kDeviceAdvertisingData), each when the radio reports it.
inline constexpr const char* kAdvertisementChannel = "kAdvertisementChannel";
inline constexpr const char* kAdvertisementWlanOn = "kAdvertisementWlanOn";
inline constexpr const char* kAdvertisementSaturated = "kAdvertisementSaturated";

// User info of the advertising notices: 2 pending, 1 started, 0 the radio failed to start.
inline constexpr const char* kAdvertiseStatus = "kAdvertiseStatus";
inline constexpr const char* kAdvertiseError = "kAdvertiseError";
enum DBAdvertiseStatus : int64_t { DBAdvertiseFailed = 0, DBAdvertiseStarted = 1, DBAdvertisePending = 2 };

// Who asked for an advertiser (a client connection's number; 0 the daemon itself). Each owner's
// advertiser of a type stands on its own, so one owner's stop never ends another's.
using DBAdvertiserOwner = uint64_t;

// One advertiser of a type as packed: the payload and the foreground-interval wish.
struct DBAdvertiser {
    int32_t type = 0;
    std::vector<uint8_t> data;
    bool fgInterval = false;
    bool operator==(const DBAdvertiser&) const = default;
};

// The packing limits: the structure is [length][0xFF][company: 2][type][length][payload]...
inline constexpr size_t kDBAdvertisementMaxLength = 28;
// Highest first; other types are refused as advertisers.
inline constexpr int32_t kDBAdvertisingPriority[] = {14, 13, 9, 10, 5, 12, 2, 4, 11};

// What a feature object installs as a peripheral's delegate to hear of its connection; the owner
// forwards the central's connection callbacks to a delegate that is one.
class DBPeripheralConnectionDelegate {
public:
    virtual ~DBPeripheralConnectionDelegate() = default;
    virtual void peripheralDidConnect(kestros::bt::RemotePeripheral& peripheral) {}
    virtual void peripheralDidDisconnect(kestros::bt::RemotePeripheral& peripheral, const std::optional<kestros::Error>& error) {}
    virtual void peripheralDidFailToConnect(kestros::bt::RemotePeripheral& peripheral, const kestros::Error& error) {}
};

// The owner's power states of each role.
enum DBPowerState : int32_t { DBPowerStateUndefined = 0, DBPowerStateResetting = 1, DBPowerStateOff = 2, DBPowerStateOn = 3 };
// aerolinkState bits.
inline constexpr uint8_t kDBAerolinkCentralOn = 1;
inline constexpr uint8_t kDBAerolinkPeripheralOn = 2;

class DaemonBluetooth {
public:
    // Made on first use: logs "instantiating DaemonBluetooth singleton", posts the launch
    // notification and makes both managers on the main queue.
    static std::shared_ptr<DaemonBluetooth> shared();
    ~DaemonBluetooth();

    int32_t centralState() const { return centralState_; }
    int32_t peripheralState() const { return peripheralState_; }
    int32_t cbState() const { return cbState_; }
    uint8_t aerolinkState() const { return aerolinkState_; }
    const std::shared_ptr<kestros::bt::CentralManager>& centralManager() const { return centralManager_; }
    const std::shared_ptr<kestros::bt::PeripheralManager>& peripheralManager() const { return peripheralManager_; }

    // The managers' state updates, with the platform state (0-5).
    void centralManagerDidUpdateState(kestros::bt::ManagerState state);
    void peripheralManagerDidUpdateState(kestros::bt::ManagerState state);

    // A received advertisement: one discovered-entry notification per typed entry of its
    // manufacturer data, walked in type order up to a type-8 entry.
    void didDiscoverPeripheral(const kestros::UUID& peripheral, std::span<const uint8_t> manufacturerData,
                               const kestros::plist::Value& advertisementData, int rssi);
    // The central lost a tracked peripheral of a type.
    void didLosePeripheral(const kestros::UUID& peripheral, int32_t type);

    // Peer tracking is not offered by this radio: always 5, nothing recorded.
    int32_t startTrackingPeer(const kestros::UUID& peer, int32_t type);
    void stopTrackingPeer(const kestros::UUID& peer, int32_t type);

    // ---- Connections (refused unless the central is powered on) ----
    bool connectPeripheral(const std::shared_ptr<kestros::bt::RemotePeripheral>& peripheral);
    void disconnectPeripheral(const std::shared_ptr<kestros::bt::RemotePeripheral>& peripheral, bool force);
    std::vector<std::shared_ptr<kestros::bt::RemotePeripheral>> retrievePeripheralsWithIdentifiers(
        const std::vector<kestros::UUID>& identifiers);
    // The central's link callbacks: logged and forwarded to the peripheral's delegate.
    void didConnectPeripheral(const std::shared_ptr<kestros::bt::RemotePeripheral>& peripheral);
    void didDisconnectPeripheral(const std::shared_ptr<kestros::bt::RemotePeripheral>& peripheral,
                                 const std::optional<kestros::Error>& error);
    void didFailToConnectPeripheral(const std::shared_ptr<kestros::bt::RemotePeripheral>& peripheral,
                                    const kestros::Error& error);

    // ---- Advertising: every owner's payloads packed by priority into one structure ----
    // Stores or replaces the owner's advertiser of the type and evaluates. A payload that does
    // not fit is kept and told pending. False, with nothing stored, for a type outside the
    // priority list (it would hold up every other advertiser).
    bool addAdvertiserForType(int32_t type, std::vector<uint8_t> data, bool fgInterval = false,
                              DBAdvertiserOwner owner = 0);
    // Drops the owner's advertiser of the type (also while the radio is off) and evaluates.
    void removeAdvertiserForType(int32_t type, DBAdvertiserOwner owner = 0);
    // Drops every advertiser of an owner that went away.
    void removeAdvertisersOfOwner(DBAdvertiserOwner owner);
    void evaluateAdvertising();
    void informClientsAdvertisingPending(int32_t type, const std::string& error);
    void peripheralManagerDidStartAdvertising(const std::optional<kestros::Error>& error);

    // The advertiser packed for each type: the latest one added of its owners.
    std::map<int32_t, DBAdvertiser> currentAdvertisers() const;
    const std::vector<int32_t>& currentAdverisersPriorityQueue() const { return priorityQueue_; }
    const std::set<int32_t>& currentlyAdveritisingIndexSet() const { return advertisingIndexSet_; }
    // The whole structure last handed to the radio, header included; none when nothing is.
    const std::optional<std::vector<uint8_t>>& currentlyAdvertisingData() const { return advertisingData_; }
    bool currentFGInterval() const { return currentFGInterval_; }
    // ---- Scanning set (DaemonBluetoothScanning.cpp) ----
    // One matching rule per device type and owner; all rules share one scan of the central.
    // Options: "NBRTimeAfterUnlock" (seconds) and, under the device type number, the peers to
    // match. False when refused (type 0, central not on, pattern or mask over 22 bytes).
    bool startDeviceScan(int32_t type, std::optional<int64_t> rssiThreshold = std::nullopt,
                         std::optional<std::vector<uint8_t>> blobValue = std::nullopt,
                         std::optional<std::vector<uint8_t>> maskValue = std::nullopt,
                         std::optional<Object> options = std::nullopt, const void* owner = nullptr);
    void stopDeviceScan(int32_t type, const void* owner = nullptr);
    // Every rule and scanning-rate type of an owner (a client gone).
    void stopAllDeviceScans(const void* owner);
    void updateScanner();
    void updateLockState();
    void addScanningRateTypeForDeviceType(int32_t type, const void* owner = nullptr);
    void removeScanningRateTypeForDeviceType(int32_t type, const void* owner = nullptr);
    void logScanningSet() const;
    // The device types in the scanning set, highest first.
    std::vector<int32_t> scanningSet() const;
    bool hasDeviceScanRule(int32_t type, const void* owner = nullptr) const;
    size_t unlockTimerCount() const;

    // Only shared() makes the process's instance; tests make free-standing ones.
    struct Private {};
    explicit DaemonBluetooth(Private);
    // An owner whose managers use the given station's air (two devices in one test process).
    static std::shared_ptr<DaemonBluetooth> makeOnStation(std::shared_ptr<kestros::bt::Station> station);

private:
    void start();
    void rebuildPriorityQueue();

    class Delegate;
    std::shared_ptr<Delegate> delegate_;
    class ScanningSet;
    // Made on first use; observes the screen and lock notices.
    ScanningSet& scanning() const;
    void timeAfterUnlockFired(int32_t type, const void* owner);
    mutable std::shared_ptr<ScanningSet> scanning_;
    std::shared_ptr<kestros::bt::CentralManager> centralManager_;
    std::shared_ptr<kestros::bt::PeripheralManager> peripheralManager_;
    int32_t centralState_ = DBPowerStateUndefined;
    int32_t peripheralState_ = DBPowerStateUndefined;
    int32_t cbState_ = DBPowerStateUndefined;
    uint8_t aerolinkState_ = 0;

    std::shared_ptr<kestros::bt::Station> station_;
    // Per type, each owner's advertiser in the order they were added (the last is packed).
    std::map<int32_t, std::vector<std::pair<DBAdvertiserOwner, DBAdvertiser>>> advertisers_;
    std::vector<int32_t> priorityQueue_;
    std::set<int32_t> advertisingIndexSet_;
    std::optional<std::vector<uint8_t>> advertisingData_;
    bool currentFGInterval_ = false;
    // The foreground wish of the advertiser the packing examined last; kept between evaluations.
    bool evaluationFGInterval_ = false;
};

}  // namespace nearbeld
