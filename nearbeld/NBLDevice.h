#pragma once

// The feature of kind "kNBRSCAN": a client registers the kinds of nearby devices (puck types) it
// wants to hear of; each becomes a scan rule of the shared owner, and every received entry of a
// registered kind is decoded and sent as one "kDeviceFound" message. Main queue only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

inline constexpr const char* kNBRPuckCompany = "NBRPuckCompany";
inline constexpr const char* kNBRPuckBeaconNoRanging = "NBRPuckBeaconNoRanging";
inline constexpr const char* kNBRPuckQuillonTelvistaSetup = "NBRPuckQuillonTelvistaSetup";
inline constexpr const char* kNBRPuckQuillonTelvistaPresence = "NBRPuckQuillonTelvistaPresence";
inline constexpr const char* kNBRPuckAll = "NBRPuckAll";

class NBLDevice final : public QPCConnectionDelegate, public std::enable_shared_from_this<NBLDevice> {
public:
    static std::shared_ptr<NBLDevice> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName);
    ~NBLDevice() override;

    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBLDevice"; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }

    void registerDevices(const std::vector<std::string>& puckTypes);
    void unregisterDevices(const std::vector<std::string>& puckTypes);
    void unregisterAll();
    void reportCentralStateChanged();
    void discoveredDevice(const kestros::notify::Notification& notification);

    // The puck type's device type (0 when none) and the notification of its entries.
    static int32_t deviceTypeForString(const std::string& puckType);
    static std::optional<std::string> notificationNameForDeviceType(const std::string& puckType);
    static std::optional<int64_t> scanningRateTypeForString(const std::string& puckType);

    // Decodes one received entry ([company: 2][type][length][payload]) for a client registered
    // for `devices`, adding its fields to `found`; false when the client is not told.
    static bool parseEntry(std::span<const uint8_t> entry, const std::set<std::string>& devices, Object& found);

    const std::shared_ptr<QPCConnection>& connection() const { return connection_; }
    const std::optional<std::string>& processName() const { return processName_; }
    const std::set<std::string>& devices() const { return devices_; }
    std::string description() const;

    NBLDevice(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName)
        : connection_(std::move(connection)), processName_(std::move(processName)) {}

private:
    void send(const Object& message) const;
    void addType(const std::string& puckType);
    void removeType(const std::string& puckType);
    // Whether another registered string than `puckType` needs the same device type or notification.
    bool othersNeedDeviceType(const std::string& puckType) const;
    bool othersNeedNotification(const std::string& puckType) const;
    void stopOne(const std::string& puckType, bool dropSubscription);

    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    std::set<std::string> devices_;
    kestros::notify::ObserverToken centralObservation_;
    std::map<std::string, kestros::notify::ObserverToken> subscriptions_;
};

}  // namespace nearbeld
