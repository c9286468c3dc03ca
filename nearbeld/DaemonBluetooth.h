#pragma once

// The one owner of the device's shared Bluetooth LE central and peripheral roles. Feature objects
// ask it to advertise, scan and connect and hear what happened through in-process notifications
// it posts, with itself as the posting object. Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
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

private:
    void start();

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
};

}  // namespace nearbeld
