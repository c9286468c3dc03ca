#pragma once

// Whole messages of up to 65,535 bytes between two devices over one LE GATT link, for the set-up
// of a TV box (device type 4). The client picks a role: the scanner connects to the nearest such
// advertiser as GATT client; the advertiser publishes the transfer service on its own peripheral
// manager and serves one subscribed central. Both directions send 21-byte chunks and then "EOM".
// No connect kind makes this object; a connect entry can make it with initWithConnection.
// Main queue only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/bt/Bluetooth.h"
#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

inline constexpr const char* kTransferServiceUUID = "2AE5F669-81BB-435F-961C-EADD8A30AF07";
inline constexpr const char* kTransferCharacteristicUUID = "6C251515-F290-4F91-808C-5123A0CD02E9";
// Write, and notify over an encrypted link only: a central this device is not paired with can
// neither subscribe (and so take the transfer) nor write.
inline constexpr uint32_t kTransferCharacteristicProperties = 0x108;
// Writeable over an encrypted link only: the link carries set-up secrets. Not readable: a peer only
// writes it and takes notifications, so a read is refused (read not permitted) on any link.
inline constexpr uint32_t kTransferCharacteristicPermissions = 0x08;
inline constexpr size_t kTransferChunkSize = 21;
inline constexpr size_t kTransferMaxMessage = 65535;
inline constexpr int64_t kTransferDefaultCutoff = -40;
inline constexpr const char* kTransferCutoffKey = "TelvistaCutoff";
// A write the peer keeps refusing is given up after this many further tries.
inline constexpr int kTransferMaxWriteRetries = 5;
// Messages a client may hand over while an earlier one is still going out.
inline constexpr size_t kTransferMaxWaitingMessages = 64;
// Leads a data chunk that would otherwise read as a marker (or that starts with this byte); the
// receiver drops it and keeps the rest as data.
inline constexpr uint8_t kTransferEscape = 0x1B;

inline constexpr const char* kTransferMarkerEOM = "EOM";
inline constexpr const char* kTransferMarkerComplete = "COMPLETE";
inline constexpr const char* kTransferMarkerFail = "FAIL";
inline constexpr const char* kTransferMarkerInvalidConnection = "INV_CONNECTION";

// The on-air value of one data chunk: escaped when it could be taken for a marker.
std::vector<uint8_t> NBLTransferEncodeChunk(std::span<const uint8_t> chunk);

// What one received value means to a receiver.
struct NBLTransferValue {
    enum class Kind { Data, EndOfMessage, Complete, Fail, InvalidConnection };
    Kind kind = Kind::Data;
    std::vector<uint8_t> data;
};
// Decodes a received value; INV_CONNECTION counts as a marker only where `scannerRole`.
NBLTransferValue NBLTransferDecodeValue(std::span<const uint8_t> value, bool scannerRole);

class NBLTransfer final : public QPCConnectionDelegate,
                          public kestros::bt::RemotePeripheralDelegate,
                          public DBPeripheralConnectionDelegate,
                          public kestros::bt::PeripheralManagerDelegate,
                          public std::enable_shared_from_this<NBLTransfer> {
public:
    // `owner` is the shared Bluetooth owner by default; the own peripheral manager uses `station`
    // (this device's LE station when none).
    static std::shared_ptr<NBLTransfer> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                           std::optional<std::string> processName,
                                                           std::shared_ptr<DaemonBluetooth> owner = nullptr,
                                                           std::shared_ptr<kestros::bt::Station> station = nullptr);
    ~NBLTransfer() override;

    // QPCConnectionDelegate
    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBLTransfer"; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }

    void msgStartScan();
    void msgStopScan();
    void msgStartAdvertising();
    void msgStopAdvertising();
    void msgSendData(const std::vector<uint8_t>& data);
    void msgCloseTransfer();
    void msgIgnoreDevice();

    void transferPeripheralDiscovered(const kestros::notify::Notification& notification);
    void centralStateChanged();
    void updateLockState();
    void advertisingStarted(const kestros::notify::Notification& notification);

    // DBPeripheralConnectionDelegate
    void peripheralDidConnect(kestros::bt::RemotePeripheral& peripheral) override;
    void peripheralDidDisconnect(kestros::bt::RemotePeripheral& peripheral,
                                 const std::optional<kestros::Error>& error) override;
    void peripheralDidFailToConnect(kestros::bt::RemotePeripheral& peripheral, const kestros::Error& error) override;
    // RemotePeripheralDelegate
    void peripheralDidDiscoverServices(kestros::bt::RemotePeripheral& peripheral,
                                       const std::optional<kestros::Error>& error) override;
    void peripheralDidDiscoverCharacteristics(kestros::bt::RemotePeripheral& peripheral,
                                              const std::shared_ptr<kestros::bt::RemoteService>& service,
                                              const std::optional<kestros::Error>& error) override;
    void peripheralDidWriteValue(kestros::bt::RemotePeripheral& peripheral,
                                 const std::shared_ptr<kestros::bt::RemoteCharacteristic>& characteristic,
                                 const std::optional<kestros::Error>& error) override;
    void peripheralDidUpdateValue(kestros::bt::RemotePeripheral& peripheral,
                                  const std::shared_ptr<kestros::bt::RemoteCharacteristic>& characteristic,
                                  const std::optional<kestros::Error>& error) override;
    // PeripheralManagerDelegate (own peripheral manager)
    void peripheralManagerDidUpdateState(kestros::bt::PeripheralManager& manager) override;
    void peripheralManagerDidAddService(kestros::bt::PeripheralManager& manager,
                                        const std::shared_ptr<kestros::bt::MutableService>& service,
                                        const std::optional<kestros::Error>& error) override;
    void peripheralManagerCentralDidSubscribe(kestros::bt::PeripheralManager& manager,
                                              const std::shared_ptr<kestros::bt::RemoteCentral>& central,
                                              const std::shared_ptr<kestros::bt::MutableCharacteristic>& characteristic) override;
    void peripheralManagerCentralDidUnsubscribe(kestros::bt::PeripheralManager& manager,
                                                const std::shared_ptr<kestros::bt::RemoteCentral>& central,
                                                const std::shared_ptr<kestros::bt::MutableCharacteristic>& characteristic) override;
    void peripheralManagerDidReceiveWriteRequests(kestros::bt::PeripheralManager& manager,
                                                  const std::vector<kestros::bt::ATTRequest>& requests) override;
    void peripheralManagerIsReadyToUpdateSubscribers(kestros::bt::PeripheralManager& manager) override;

    bool isScanning() const { return scanning_; }
    bool isAdvertising() const { return advertising_; }
    bool advertiserConnected() const { return advertiserConnected_; }
    bool serviceActive() const { return serviceActive_; }
    const std::set<kestros::UUID>& ignoredDevices() const { return ignoredDevices_; }
    const std::shared_ptr<kestros::bt::RemotePeripheral>& connectingPeripheral() const { return connectingPeripheral_; }
    const std::shared_ptr<kestros::bt::PeripheralManager>& peripheralManager() const { return peripheralManager_; }

    NBLTransfer(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName,
                std::shared_ptr<DaemonBluetooth> owner);

private:
    void post(Object message) const;
    void postEvent(const char* eventType) const;
    void postError(const char* eventType, const std::optional<std::string>& text) const;
    void observe(const std::string& name, const void* object,
                 void (NBLTransfer::*handler)(const kestros::notify::Notification&));
    void observe(const std::string& name, const void* object,
                 std::function<void(NBLTransfer&, const kestros::notify::Notification&)> handler);
    void stopObserving(const std::string& name);
    int32_t pid() const;
    // Unsubscribes (when the characteristic is known) and disconnects without force.
    void closeLink();
    void refuseSend(const char* text, bool close);
    void writeCurrent();
    // Starts the scanner's next message: its first chunk is written.
    void startWriting(std::vector<uint8_t> data);
    void writeComplete();
    bool scannerSending() const { return !dataToSend_.empty() || endMarkerWritten_ || sendingTransferComplete_; }
    bool advertiserSending() const { return !dataToSend_.empty() || peripheralSendingEOM_ || closingMarker_; }
    // Keeps a message until the one going out has its end marker.
    void queueMessage(const std::vector<uint8_t>& data);
    void write(const std::vector<uint8_t>& value);
    void advertise();
    void sendValueByUpdatingCharacteristic();
    bool notify(const std::vector<uint8_t>& value);
    void dataArrived(const std::vector<uint8_t>& value);
    void cancelConnectionFromPeripheral();
    int64_t cutoff() const;

    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    std::shared_ptr<DaemonBluetooth> owner_;
    std::optional<Object> options_;
    std::shared_ptr<kestros::bt::PeripheralManager> peripheralManager_;
    bool scanning_ = false;
    bool advertising_ = false;
    std::shared_ptr<kestros::bt::RemotePeripheral> connectingPeripheral_;
    std::shared_ptr<kestros::bt::RemoteCharacteristic> writeCharacteristic_;
    std::vector<uint8_t> dataToSend_;
    // Whole messages behind the one in dataToSend_, sent in order.
    std::deque<std::vector<uint8_t>> waitingMessages_;
    uint32_t sentPacketSize_ = 0;
    std::optional<std::vector<uint8_t>> updateValueData_;
    std::optional<std::vector<uint8_t>> notificationData_;
    std::set<kestros::UUID> ignoredDevices_;
    std::shared_ptr<kestros::bt::MutableService> transferService_;
    std::shared_ptr<kestros::bt::MutableCharacteristic> transferCharacteristic_;
    bool serviceActive_ = false;
    std::shared_ptr<kestros::bt::RemoteCentral> currentlySubscribedCentral_;
    bool advertiserConnected_ = false;
    bool peripheralSendingEOM_ = false;
    // The advertiser's "COMPLETE" is still to be notified (then "EOM").
    bool closingMarker_ = false;
    bool unsubscribeComing_ = false;
    bool sendingTransferComplete_ = false;
    // The scanner's close waits for the message going out and those behind it.
    bool closeAfterSending_ = false;
    bool disconnectingFromAdvertiser_ = false;
    // The scanner's "EOM" is in flight; each object's own, so concurrent senders keep apart.
    bool endMarkerWritten_ = false;
    int writeRetries_ = 0;
    bool died_ = false;
    std::map<std::string, kestros::notify::ObserverToken> observations_;
};

}  // namespace nearbeld
