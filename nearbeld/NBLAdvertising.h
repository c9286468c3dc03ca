#pragma once

// The generic beacon: a client advertises a company beacon, a TV-box setup beacon or a target
// presence beacon through the shared owner's combined advertisement and hears whether it went on
// air. Its advertisers are its own (one owner per object), so one client's deregistration never
// ends another's beacon. Main queue only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

inline constexpr const char* kNBRBeaconType = "NBRBeaconType";
inline constexpr const char* kNBRBeaconTypeCompany = "NBRBeaconTypeCompany";
inline constexpr const char* kNBRBeaconTypeTelvistaSetup = "NBRBeaconTypeTelvistaSetup";
inline constexpr const char* kNBRBeaconTypeCastrelPresence = "NBRPuckQuillonTelvistaPresence";

class NBLAdvertising final : public QPCConnectionDelegate, public std::enable_shared_from_this<NBLAdvertising> {
public:
    static std::shared_ptr<NBLAdvertising> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                              std::optional<std::string> processName);
    ~NBLAdvertising() override;

    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBLAdvertising"; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }

    void reportAerolinkStateChanged();
    void registerService(const Object& values);
    void deregisterService(const Object& values);
    void advertisingStarted(const kestros::notify::Notification& notification);

    // The 21 bytes of a company beacon: UUID, major and minor (big-endian), measured power.
    // Nothing when a value has the wrong kind.
    static std::optional<std::vector<uint8_t>> companyPayload(const Object& values);

    const std::shared_ptr<QPCConnection>& connection() const { return connection_; }
    const std::optional<std::string>& processName() const { return processName_; }
    bool isAdvertising() const { return isAdvertising_; }
    void setIsAdvertising(bool v) { isAdvertising_ = v; }
    const std::vector<uint8_t>& advertisingData() const { return advertisingData_; }
    void setAdvertisingData(std::vector<uint8_t> v) { advertisingData_ = std::move(v); }
    bool companyPendingStatusSent() const { return pending_.at(2); }
    void setCompanyPendingStatusSent(bool v) { pending_[2] = v; }
    bool telvistaSetupPendingStatusSent() const { return pending_.at(4); }
    void setTelvistaSetupPendingStatusSent(bool v) { pending_[4] = v; }
    bool castrelPendingStatusSent() const { return pending_.at(9); }
    void setCastrelPendingStatusSent(bool v) { pending_[9] = v; }
    const std::set<int32_t>& currentAdvertisersSet() const { return currentAdvertisers_; }
    void setCurrentAdvertisersSet(std::set<int32_t> v) { currentAdvertisers_ = std::move(v); }

    NBLAdvertising(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName)
        : connection_(std::move(connection)), processName_(std::move(processName)) {}

private:
    void send(const char* eventType) const;
    void observe(int32_t deviceType);
    void stopObserving(int32_t deviceType);
    uint64_t owner() const { return uint64_t(reinterpret_cast<uintptr_t>(this)); }

    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    bool isAdvertising_ = false;
    // An advertiser of ours is in the shared table; a failed notice clears isAdvertising_, not this.
    bool advertiserAdded_ = false;
    bool died_ = false;
    std::vector<uint8_t> advertisingData_;
    std::map<int32_t, bool> pending_{{2, false}, {4, false}, {9, false}};
    std::set<int32_t> currentAdvertisers_;
    kestros::notify::ObserverToken stateObservation_;
    std::map<int32_t, kestros::notify::ObserverToken> advertisingObservations_;
};

}  // namespace nearbeld
