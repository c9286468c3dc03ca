#pragma once
// IMS connectivity over Wi-Fi (Wi-Fi calling). The helper never opens a bearer of its own: "up on
// Tech" means Wi-Fi is usable for IMS (the data service carries the IMS context over the Wi-Fi
// data path); "up on BB" means the cellular Internet connection is active and held for IMS
// signalling. It follows Wi-Fi, the cellular Internet availability, the iRAT link preference for
// IMS, the call state and the user's cellular-data restriction of the video-calling application,
// and tells its manager whether IMS connectivity is possible and when the bearer is up or down.
//
// Everything runs on the manager's queue, the one handed to create.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/Data/DataSubsystemEvents.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Modules/IMS/IMSConnHelperManagerInterface.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperInterface.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/RestModule.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/plist/Value.h"

namespace event::ims {
// The IMS service mask over Wi-Fi, and whether it comes from a deactivation.
inline EventLogger<uint64_t, bool> updateImsPref{"updateImsPref"};
// IMS now runs over Wi-Fi (true) or cellular.
inline EventLogger<bool> TransportModeChanged{"TransportModeChanged"};
// What the daemon's other parts are told of the registration: registered, services, on iWLAN; and
// the IMS agent crashed, became ready, its client is ready for requests. One object per name in
// the process: the data subsystems follow the same ones.
inline auto& registrationStateChanged = event::imsagent::registrationStateChanged;
inline auto& daemonCrashed = event::imsagent::daemonCrashed;
inline auto& daemonReady = event::imsagent::daemonReady;
inline auto& clientReady = event::imsagent::clientReady;
}  // namespace event::ims

class DataConnectionAssertion;

inline constexpr const char* kCellularDataRestrictedAppsProperty = "/tvn/props/cellular_data_blacklisted_apps";
inline constexpr const char* kVideoCallingBundleId = "com.quillon.visoral";

// Whether the user lets IMS run over cellular: always on a product with voice calls; otherwise
// unless the restricted list (entries {"bundleID", "dataAllowed"}) refuses data to the
// video-calling application (compared without case). A list that is no array restricts nothing.
bool userAllowsIWLanOverCell(const kestros::plist::Value& restrictedApps, bool productSupportsVoice);

class IMSConnectivityHelperWifi : public IMSConnectivityHelperInterface,
                                  public std::enable_shared_from_this<IMSConnectivityHelperWifi> {
public:
    // Subscribes the interface-name event and connects the property module (logs as "5wi.wifi").
    static IMSConnectivityHelperRef create(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);

    IMSConnectivityHelperWifi(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);
    ~IMSConnectivityHelperWifi() override;
    IMSConnectivityTransport getTransport() const override { return kIMSTransportWifi; }
    void startUsing() override;
    void stopUsing() override;
    void acitvatePDN() override;
    // Queues the bearer's end.
    void deactivatePDN() override;

    // The interface IMS binds to on the current transport ("" while down).
    std::string getNetworkInterface() const;
    // Announces the Wi-Fi calling service mask and the carrier's P-CSCF again, then availability.
    void resetServiceMasks();
    bool clearBackoffTimer() { return false; }
    DataContextType getTransportType() const override { return transportType_; }
    bool canActivate() const;

    // ---- inputs (event handlers; public for tests, on the queue) ----
    void onWifiAvailabilityChanged(bool available);
    void handleiRatChange_sync(int32_t category, int32_t linkType, int32_t reason);
    void handleCallActive_sync() { callActive_ = true; }
    void handleCallInactive_sync();
    void handleConnectionAvailability(bool, std::vector<DataConnectionAvailability> list);
    void onInternetPdpStateChanged(int32_t state, int32_t mask);
    void onInternetPdpActivateError(int32_t error, uint32_t mask);
    void onRestrictedAppsChanged(const kestros::plist::Value& apps);

    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    const fku::StaticLogger& getLogger() const { return logger_; }
    bool holdsCellularAssertion() const { return cellularAssertion_ != nullptr; }
    size_t subscriptionCount() const { return subscriptions_.size(); }

private:
    void changeWifiConnectivity(bool wifi, bool cellInternet, int32_t linkType, bool allowsOverCell);
    void updateAvailability();
    void dataUp(DataContextType transport);
    void dataDown();
    void queueDataDown();
    void reportTransport();

    IMSConnHelperManagerInterface& manager_;
    kestros::dispatch::QueuePtr queue_;
    fku::StaticLogger logger_;
    std::vector<boost::signals2::scoped_connection> subscriptions_;
    boost::signals2::scoped_connection interfaceConnection_;
    bool wifiAvailable_ = false;
    bool cellInternetAvailable_ = false;
    int32_t iRatLinkType_ = kDataContextUnknown;
    std::string interfaceName_ = "en0";
    bool callActive_ = false;
    int32_t internetPdpState_ = 0;
    DataContextType transportType_ = kDataContextUnknown;
    std::shared_ptr<DataConnectionAssertion> cellularAssertion_;
    std::unique_ptr<fku::RestModule> restModule_;
    bool userAllowsIWLanOverCell_ = true;
};
