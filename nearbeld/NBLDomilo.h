#pragma once

// The feature of kind "kNBRDOMILO": scans for the advertisements of home accessories (device
// type 6) with the client's pattern, mask and duty cycle, forwards each whole advertisement and
// answers whether the scan repeats advertisements. The client's connection owns its rule and rate
// types at the shared owner. Main queue only.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

class NBLDomilo final : public QPCConnectionDelegate, public std::enable_shared_from_this<NBLDomilo> {
public:
    static std::shared_ptr<NBLDomilo> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName);
    ~NBLDomilo() override;

    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBLDomilo"; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }

    void reportCentralStateChanged();
    void startScanning(const Object& request);
    void stopScanning();
    void checkAllowDuplicate();
    void foundDevice(const kestros::notify::Notification& notification);

    // A received advertisement dictionary as the client gets it; values no message carries are left out.
    static Object objectForAdvertisement(const kestros::plist::Value& value);

    const std::shared_ptr<QPCConnection>& connection() const { return connection_; }
    const std::optional<std::string>& processName() const { return processName_; }
    void setProcessName(std::optional<std::string> name) { processName_ = std::move(name); }
    bool isScanning() const { return isScanning_; }
    void setIsScanning(bool v) { isScanning_ = v; }

    NBLDomilo(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName);

private:
    void post(const Object& message) const;
    void removeRateTypes();
    void unsubscribe(kestros::notify::ObserverToken& token);

    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    bool isScanning_ = false;
    bool ruleInstalled_ = false;  // a rule went to the shared owner at least once
    const void* owner_ = nullptr;
    std::set<int64_t> heldRates_;  // rate types this object added and has not removed
    kestros::notify::ObserverToken centralObservation_;
    kestros::notify::ObserverToken foundObservation_;
    bool died_ = false;
};

}  // namespace nearbeld
