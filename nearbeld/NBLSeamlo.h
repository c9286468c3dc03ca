#pragma once

// The feature of kind "kNBRSEAMLO": one client's cross-device Seamlo features. It advertises a
// Seamlo payload of one of three Seamlo types through the shared owner, publishes its own GATT
// service for peer links, and passes the owner's power and advertising notices on to the client.
// Main queue only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/bt/Bluetooth.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/QPCConnectionDelegate.h"
#include "nearbeld/SeamloPeer.h"

namespace nearbeld {

inline constexpr const char* kSeamloServiceUUID = "D0611E78-BBB4-4591-A5F8-487910AE4366";
inline constexpr const char* kSeamloCharacteristicUUID = "8667556C-9A37-4C91-84ED-54EE27D90049";
// Write, and notify over an encrypted link only.
inline constexpr uint32_t kSeamloCharacteristicProperties = 0x108;
// Writeable with encryption required; not readable (a peer only writes it and takes
// notifications).
inline constexpr uint32_t kSeamloCharacteristicPermissions = 0x08;
// How long a start request advertises at the foreground interval.
inline constexpr double kSeamloForegroundSeconds = 2.0;

inline constexpr uint32_t kSeamloTraceStartAdvertising = 0x2B0A0000;
inline constexpr uint32_t kSeamloTraceStopAdvertising = 0x2B0A0008;
inline constexpr uint32_t kSeamloTraceConnectionDied = 0x2B0A0068;


class NBLSeamlo final : public QPCConnectionDelegate,
                        public kestros::bt::PeripheralManagerDelegate,
                        public kestros::bt::RemotePeripheralDelegate,
                        public DBPeripheralConnectionDelegate,
                        public std::enable_shared_from_this<NBLSeamlo> {
public:
    static std::shared_ptr<NBLSeamlo> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName);
    ~NBLSeamlo() override;

    // Seamlo type 0-2 <-> device type 12-14; -1 outside.
    static int32_t deviceType(int32_t seamloType);
    static int32_t seamloType(int32_t deviceType);

    // QPCConnectionDelegate
    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBLSeamlo"; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }

    void reportAerolinkStateChanged();

    // PeripheralManagerDelegate (own peripheral manager: the GATT service only)
    void peripheralManagerDidUpdateState(kestros::bt::PeripheralManager& manager) override;
    void peripheralManagerDidAddService(kestros::bt::PeripheralManager& manager,
                                        const std::shared_ptr<kestros::bt::MutableService>& service,
                                        const std::optional<kestros::Error>& error) override;
    // The platform state of an update, as the manager reports it.
    void peripheralManagerStateChanged(kestros::bt::ManagerState state);
    void serviceAdded(const std::shared_ptr<kestros::bt::MutableService>& service,
                      const std::optional<kestros::Error>& error);
    void createSeamloService();

    // Advertising
    void msgStartAdvertise(const Object& request);
    void msgStopAdvertising(const Object& request);
    void advertisingStarted(const kestros::notify::Notification& notification);
    void advertisingTimerFired();
    void invalidateAdvertisingTimer();

    // Scanning and tracking (NBLSeamloScanning.cpp)
    void msgStartScan(const Object& request);
    void msgStopScan(const Object& request);
    void msgStartTrackingPeer(const Object& request);
    void msgStopTrackingPeer(const Object& request);
    void agressiveScanningTimerFired();
    // The shared owner's discovered-entry and lost-device notices of a Seamlo device type.
    void seamloPeripheralDiscovered(const kestros::notify::Notification& notification);
    void seamloTetheringTargetDiscovered(const kestros::notify::Notification& notification);
    void seamloTetheringSourceDiscovered(const kestros::notify::Notification& notification);
    void seamloPeripheralLost(const kestros::notify::Notification& notification);
    void seamloTetheringTargetLost(const kestros::notify::Notification& notification);
    void seamloTetheringSourceLost(const kestros::notify::Notification& notification);

    // Peer links and the framed data channel (NBLSeamloLink.cpp)
    void msgConnectToPeer(const Object& request);
    void msgDisconnectFromPeer(const Object& request);
    void msgSendData(const Object& request);
    // DBPeripheralConnectionDelegate (central role)
    void peripheralDidConnect(kestros::bt::RemotePeripheral& peripheral) override;
    void peripheralDidFailToConnect(kestros::bt::RemotePeripheral& peripheral, const kestros::Error& error) override;
    void peripheralDidDisconnect(kestros::bt::RemotePeripheral& peripheral,
                                 const std::optional<kestros::Error>& error) override;
    // RemotePeripheralDelegate (central role)
    void peripheralDidDiscoverServices(kestros::bt::RemotePeripheral& peripheral,
                                       const std::optional<kestros::Error>& error) override;
    void peripheralDidDiscoverCharacteristics(kestros::bt::RemotePeripheral& peripheral,
                                              const std::shared_ptr<kestros::bt::RemoteService>& service,
                                              const std::optional<kestros::Error>& error) override;
    void peripheralDidUpdateNotificationState(kestros::bt::RemotePeripheral& peripheral,
                                              const std::shared_ptr<kestros::bt::RemoteCharacteristic>& characteristic,
                                              const std::optional<kestros::Error>& error) override;
    void peripheralDidWriteValue(kestros::bt::RemotePeripheral& peripheral,
                                 const std::shared_ptr<kestros::bt::RemoteCharacteristic>& characteristic,
                                 const std::optional<kestros::Error>& error) override;
    void peripheralDidUpdateValue(kestros::bt::RemotePeripheral& peripheral,
                                  const std::shared_ptr<kestros::bt::RemoteCharacteristic>& characteristic,
                                  const std::optional<kestros::Error>& error) override;
    // PeripheralManagerDelegate (peripheral role)
    void peripheralManagerCentralDidSubscribe(kestros::bt::PeripheralManager& manager,
                                              const std::shared_ptr<kestros::bt::RemoteCentral>& central,
                                              const std::shared_ptr<kestros::bt::MutableCharacteristic>& characteristic) override;
    void peripheralManagerCentralDidUnsubscribe(kestros::bt::PeripheralManager& manager,
                                                const std::shared_ptr<kestros::bt::RemoteCentral>& central,
                                                const std::shared_ptr<kestros::bt::MutableCharacteristic>& characteristic) override;
    void peripheralManagerDidReceiveWriteRequests(kestros::bt::PeripheralManager& manager,
                                                  const std::vector<kestros::bt::ATTRequest>& requests) override;
    void peripheralManagerIsReadyToUpdateSubscribers(kestros::bt::PeripheralManager& manager) override;
    void sendWriteRequest(SeamloPeer& peer);
    // The client went: its links end, so the peers hear of it.
    void dropPeerLinks();
    void sendNotification(SeamloPeer& peer);

    // A feature object on another device's owner and air, whose events go to sink (two devices
    // in one process).
    static std::shared_ptr<NBLSeamlo> initOnOwner(std::shared_ptr<DaemonBluetooth> owner,
                                                  std::shared_ptr<kestros::bt::Station> station,
                                                  std::function<void(const Object&)> sink);
    void invalidateScanningTimer();

    const std::shared_ptr<QPCConnection>& connection() const { return connection_; }
    const std::optional<std::string>& processName() const { return processName_; }
    const std::shared_ptr<kestros::bt::PeripheralManager>& peripheralManager() const { return peripheralManager_; }
    const std::shared_ptr<kestros::bt::MutableService>& seamloService() const { return seamloService_; }
    const std::shared_ptr<kestros::bt::MutableCharacteristic>& seamloCharacteristic() const { return seamloCharacteristic_; }
    bool isServiceAdded() const { return isServiceAdded_; }
    void setIsServiceAdded(bool v) { isServiceAdded_ = v; }
    bool isAdvertising() const { return isAdvertising_; }
    void setIsAdvertising(bool v) { isAdvertising_ = v; }
    int32_t advertisingType() const { return advertisingType_; }
    const std::vector<uint8_t>& advertisingPayload() const { return advertisingPayload_; }
    bool hasScanningTimer() const { return scanningTimer_ != nullptr; }
    const std::optional<std::set<int64_t>>& currentScanSet() const { return currentScanSet_; }
    const std::map<int32_t, std::vector<kestros::UUID>>& scanningPeers() const { return scanningPeers_; }
    bool hasAdvertisingTimer() const { return advertisingTimer_ != nullptr; }
    bool seamloPendingStatusSent() const { return pending_[0]; }
    bool tetheringTargetPendingStatusSent() const { return pending_[1]; }
    bool tetheringSourcePendingStatusSent() const { return pending_[2]; }
    const std::optional<std::set<int64_t>>& currentAdvertisersSet() const { return currentAdvertisersSet_; }
    bool isScanning() const { return isScanning_; }
    void setIsScanning(bool v) { isScanning_ = v; }
    std::map<kestros::UUID, std::shared_ptr<SeamloPeer>>& peers() { return peers_; }
    // The shared owner's advertisers of this object are filed under this owner.
    uint64_t advertiserOwner() const { return reinterpret_cast<uintptr_t>(this); }

    NBLSeamlo(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName)
        : connection_(std::move(connection)), processName_(std::move(processName)) {}

private:
    void post(const Object& message) const;
    // The shared owner, or the one this object was made on.
    std::shared_ptr<DaemonBluetooth> owner() const;
    void failConnection(const kestros::UUID& identifier, const std::string& error, const std::string& metricText);
    void deliverPending(SeamloPeer& peer, const std::string& peerText);
    void refuseSend(const Object& request, const std::string& error);
    // False on a length error.
    bool reassemble(SeamloPeer& peer, const std::vector<uint8_t>& value, bool central, const std::string& peerText);
    void postVerbose(const Object& message) const;
    // The pending flag of device type 12-14; nullptr for another.
    bool* pendingFlag(int32_t deviceType);
    void subscribeAdvertising(int32_t deviceType);
    void unsubscribeAdvertising(int32_t deviceType);
    void subscribeScanning(int32_t deviceType);
    void unsubscribeScanning(int32_t deviceType);
    void discovered(int32_t deviceType, uint32_t traceCode, const char* name,
                    const kestros::notify::Notification& notification);
    void lost(int32_t deviceType, const kestros::notify::Notification& notification);
    // The peer filter of a device type as the shared owner's rule options.
    Object scanOptions() const;
    // The scan pattern: none without one.
    std::optional<std::vector<uint8_t>> pattern() const;

    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    std::shared_ptr<kestros::bt::PeripheralManager> peripheralManager_;
    std::shared_ptr<kestros::bt::MutableService> seamloService_;
    std::shared_ptr<kestros::bt::MutableCharacteristic> seamloCharacteristic_;
    bool isServiceAdded_ = false;
    bool isAdvertising_ = false;
    int32_t advertisingType_ = 0;
    std::vector<uint8_t> advertisingPayload_;
    std::shared_ptr<kestros::dispatch::TimerSource> advertisingTimer_;
    bool pending_[3] = {false, false, false};
    // Dropped when the connection died.
    std::optional<std::set<int64_t>> currentAdvertisersSet_ = std::set<int64_t>{};
    bool isScanning_ = false;
    int32_t scanningType_ = 0;
    std::vector<uint8_t> scanningData_;
    std::map<int32_t, std::vector<kestros::UUID>> scanningPeers_;
    std::optional<std::set<int64_t>> currentScanSet_ = std::set<int64_t>{};
    std::shared_ptr<kestros::dispatch::TimerSource> scanningTimer_;
    std::map<kestros::UUID, std::shared_ptr<SeamloPeer>> peers_;
    std::shared_ptr<DaemonBluetooth> owner_;
    std::function<void(const Object&)> sink_;
    kestros::notify::ObserverToken aerolinkObservation_;
    std::map<int32_t, kestros::notify::ObserverToken> advertisingObservations_;
    // Per device type: the discovered and the lost subscription.
    std::map<int32_t, std::pair<kestros::notify::ObserverToken, kestros::notify::ObserverToken>> scanningObservations_;
};

}  // namespace nearbeld
