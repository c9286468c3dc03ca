#pragma once

// The feature of kind "kNBRSWIVRA": one client advertises one payload of device type 11 and scans
// for the type-11 entries of nearby devices, with an optional byte pattern, mask, duty cycle and
// peer list. Both go through the shared owner with the client's connection as the owner, so one
// client's stop or death never ends another's. Main queue only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

class NBLSwivra final : public QPCConnectionDelegate, public std::enable_shared_from_this<NBLSwivra> {
public:
    static std::shared_ptr<NBLSwivra> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName);
    ~NBLSwivra() override;

    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBLSwivra"; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }

    void reportAerolinkStateChanged();
    void startAdvertising(const Object& request);
    void stopAdvertising();
    void advertisingStarted(const kestros::notify::Notification& notification);
    void startScanning(const Object& request);
    void stopScanning();
    void foundDevice(const kestros::notify::Notification& notification);

    const std::shared_ptr<QPCConnection>& connection() const { return connection_; }
    const std::optional<std::string>& processName() const { return processName_; }
    void setProcessName(std::optional<std::string> name) { processName_ = std::move(name); }
    bool isAdvertising() const { return isAdvertising_; }
    void setIsAdvertising(bool v) { isAdvertising_ = v; }
    bool pendingStatusSent() const { return pendingStatusSent_; }
    void setPendingStatusSent(bool v) { pendingStatusSent_ = v; }
    bool isScanning() const { return isScanning_; }
    void setIsScanning(bool v) { isScanning_ = v; }
    const std::optional<std::vector<kestros::UUID>>& scanningPeers() const { return scanningPeers_; }
    void setScanningPeers(std::optional<std::vector<kestros::UUID>> peers) { scanningPeers_ = std::move(peers); }

    NBLSwivra(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName);

private:
    void post(const Object& message, bool verbose = false) const;
    void removeRateTypes() const;
    void unsubscribe(kestros::notify::ObserverToken& token);

    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    bool isAdvertising_ = false;
    bool pendingStatusSent_ = false;
    bool isScanning_ = false;
    std::optional<std::vector<kestros::UUID>> scanningPeers_;
    // The scanning-rate type of the rule in force.
    std::optional<int64_t> scanRate_;
    // Fixed at creation: the shared owner's rules and advertisers stay this client's after the
    // connection is let go.
    const void* owner_ = nullptr;
    kestros::notify::ObserverToken aerolinkObservation_;
    kestros::notify::ObserverToken advertisingObservation_;
    kestros::notify::ObserverToken foundObservation_;
    bool died_ = false;
};

}  // namespace nearbeld
