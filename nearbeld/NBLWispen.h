#pragma once

// The direct-link feature of file sharing: a client's application identifier is advertised as
// entry type 5 so that nearby devices bring up their peer-to-peer Wi-Fi for it, and type-5
// entries heard from others reach the client as 10-byte hashes. No Bluetooth link is opened.
// No connect kind makes this object; a connect entry can make it with initWithConnection.
// Main queue only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/dispatch/Source.h"
#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

class DaemonBluetooth;

inline constexpr const char* kWispenData = "kWispenData";
inline constexpr const char* kWispenAppId = "kWispenAppId";
inline constexpr const char* kNBLUseSmallerFlingoKey = "UseSmallerFlingo";

// Application identifiers: the payload carries ten of their bytes; more than 22 do not fit.
inline constexpr size_t kWispenMinAppIdLength = 10;
inline constexpr size_t kWispenMaxAppIdLength = 22;
inline constexpr size_t kWispenFullPayloadLength = 18;
inline constexpr size_t kWispenShortPayloadLength = 8;
// A received entry is [company: 2][type][length] then the payload.
inline constexpr size_t kWispenEntryHeaderLength = 4;
inline constexpr size_t kWispenFullEntryLength = kWispenEntryHeaderLength + kWispenFullPayloadLength;
inline constexpr size_t kWispenShortEntryLength = kWispenEntryHeaderLength + kWispenShortPayloadLength;
// The foreground (fast) advertising interval after a start.
inline constexpr double kWispenForegroundSeconds = 2.0;

using WispenHash = std::array<uint8_t, 10>;

class NBLWispen final : public QPCConnectionDelegate, public std::enable_shared_from_this<NBLWispen> {
public:
    // `owner` is the shared Bluetooth owner by default.
    static std::shared_ptr<NBLWispen> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName,
                                                         std::shared_ptr<DaemonBluetooth> owner = nullptr);
    ~NBLWispen() override;

    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBLWispen"; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }

    void startConnectionlessWispenServiceAdvertisingWithAppID(const std::vector<uint8_t>& appId);
    void stopConnectionlessWispenServiceAdvertising();
    void startConnectionlessWispenServiceScanning();
    void stopConnectionlessWispenServiceScanning();
    void reportAerolinkStateChanged();
    void advertisingStarted(const kestros::notify::Notification& notification);
    void advertisingTimerFired();
    void discoveredDevice(const kestros::notify::Notification& notification);

    // The advertised payload for an identifier of 10 to 22 bytes: full form 8 zero bytes then
    // its bytes 0-9, short form its bytes 1-8. None for another length.
    static std::optional<std::vector<uint8_t>> payloadForAppId(std::span<const uint8_t> appId, bool shortForm);
    // The hash of a received entry: a full entry's last ten payload bytes, a short entry's eight
    // payload bytes between 0x01 and 0x00. None for an entry shorter than the short form.
    static std::optional<WispenHash> hashForPacket(std::span<const uint8_t> packet);

    bool isAdvertising() const { return isAdvertising_; }
    bool isScanning() const { return isScanning_; }
    bool pendingStatusSent() const { return pendingStatusSent_; }
    bool useSmallerFlingo() const { return useSmallerFlingo_; }
    const std::vector<uint8_t>& advertisingData() const { return advertisingData_; }
    const std::vector<uint8_t>& foundPayload() const { return foundPayload_; }
    const std::optional<WispenHash>& foundHash() const { return foundHash_; }
    bool hasAdvertisingTimer() const { return advertisingTimer_ != nullptr; }

    NBLWispen(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName,
              std::shared_ptr<DaemonBluetooth> owner);

private:
    void post(const std::string& eventType, bool verbose, std::optional<Object> data = std::nullopt) const;
    void cancelTimer();
    void stopObservingAdvertising();
    void stopObservingDiscovery();
    int32_t pid() const;
    // This object's number as an advertiser owner, so another client's type-5 advertiser stays.
    uint64_t advertiserOwner() const { return reinterpret_cast<uintptr_t>(this); }

    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    std::shared_ptr<DaemonBluetooth> owner_;
    bool isAdvertising_ = false;
    // An advertiser of ours is in the shared table; a failed notice clears isAdvertising_, not this.
    bool advertiserAdded_ = false;
    bool isScanning_ = false;
    bool pendingStatusSent_ = false;
    bool useSmallerFlingo_ = false;
    bool died_ = false;
    std::vector<uint8_t> advertisingData_;
    std::shared_ptr<kestros::dispatch::TimerSource> advertisingTimer_;
    std::vector<uint8_t> foundPayload_;
    std::optional<WispenHash> foundHash_;
    kestros::notify::ObserverToken aerolinkObservation_;
    kestros::notify::ObserverToken advertisingObservation_;
    kestros::notify::ObserverToken discoveryObservation_;
};

}  // namespace nearbeld
