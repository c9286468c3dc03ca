#pragma once

// Connectionless presence of the streaming feature: a client advertises a short payload in the
// shared combined advertisement under a target or source presence type, scans for one type and
// hears every sighting, asks the shared owner to track a found peer and hears when it is lost.
// Its advertisers and scanning-rate types are its own (one owner per object). Main queue only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

inline constexpr const char* kNBRPuckTypeCastrelSoloTargetPresence = "NBRPuckTypeCastrelSoloTargetPresence";
inline constexpr const char* kNBRPuckTypeCastrelSoloSourcePresence = "NBRPuckTypeCastrelSoloSourcePresence";
inline constexpr size_t kCastrelSoloMaxPayload = 22;

class NBLCastrelSolo final : public QPCConnectionDelegate, public std::enable_shared_from_this<NBLCastrelSolo> {
public:
    static std::shared_ptr<NBLCastrelSolo> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                              std::optional<std::string> processName);
    ~NBLCastrelSolo() override;

    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBLCastrelSolo"; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }

    void reportAerolinkStateChanged();
    void startConnectionlessCastrelSoloAdvertising(const Object& message);
    void stopConnectionlessCastrelSoloAdvertising();
    void startConnectionlessCastrelSoloScanning(const Object& message);
    void stopConnectionlessCastrelSoloScanning(const Object& message);
    void startTrackingPeer(const Object& message);
    void stopTrackingPeer(const Object& message);
    void advertisingStarted(const kestros::notify::Notification& notification);
    void castrelSoloDiscoveredDevice(const kestros::notify::Notification& notification);
    void castrelSoloLostDevice(const kestros::notify::Notification& notification);

    // The "kPuckAdvData" of one sighting; nothing for a packet under 4 bytes.
    static std::optional<Object> sightingFor(std::span<const uint8_t> packet, int64_t rssi,
                                             const std::string& peripheral);

    const std::shared_ptr<QPCConnection>& connection() const { return connection_; }
    const std::optional<std::string>& processName() const { return processName_; }
    bool isAdvertising() const { return isAdvertising_; }
    void setIsAdvertising(bool v) { isAdvertising_ = v; }
    bool isScanning() const { return isScanning_; }
    void setIsScanning(bool v) { isScanning_ = v; }
    bool pendingStatusSent() const { return pendingStatusSent_; }
    void setPendingStatusSent(bool v) { pendingStatusSent_ = v; }
    int32_t advertisingType() const { return advertisingType_; }
    void setAdvertisingType(int32_t v) { advertisingType_ = v; }
    const std::vector<uint8_t>& advertisingPayload() const { return advertisingPayload_; }
    void setAdvertisingPayload(std::vector<uint8_t> v) { advertisingPayload_ = std::move(v); }

    NBLCastrelSolo(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName)
        : connection_(std::move(connection)), processName_(std::move(processName)) {}

private:
    void send(const char* eventType) const;
    void sendVerbose(const char* eventType) const;
    void startScanning(int32_t deviceType);
    void observe(const std::string& name, void (NBLCastrelSolo::*handler)(const kestros::notify::Notification&));
    void stopObserving(const std::string& name);
    uint64_t owner() const { return uint64_t(reinterpret_cast<uintptr_t>(this)); }
    int32_t pid() const;

    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    bool isAdvertising_ = false;
    // An advertiser of ours is in the shared table; a failed notice clears isAdvertising_, not this.
    bool advertiserAdded_ = false;
    bool isScanning_ = false;
    bool scanRequested_ = false;  // a device scan went to the shared owner at least once
    bool pendingStatusSent_ = false;
    bool died_ = false;
    int32_t advertisingType_ = 0;
    std::vector<uint8_t> advertisingPayload_;
    kestros::notify::ObserverToken stateObservation_;
    std::map<std::string, kestros::notify::ObserverToken> observations_;
};

}  // namespace nearbeld
