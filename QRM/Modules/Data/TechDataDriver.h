#pragma once
// The Wi-Fi data driver: one Wi-Fi context per packet-data context index, the settings that bind
// each to its APN, and the tunnel of each context (IWLANDataContext). It follows Wi-Fi, resolves
// the ePDG's name for all its contexts and runs the low-power cycle across them. Runs on the
// data service's queue.
#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/dynamic_bitset.hpp>
#include <boost/signals2/connection.hpp>

#include "QRM/Modules/CallModule/DataSettingsUpdateReason.h"
#include "QRM/Modules/Data/DataContext.h"
#include "QRM/Modules/Data/DataSettings.h"
#include "QRM/Modules/Data/IWLANDataContext.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::fku {
class RestModule;
}
struct SubscriberInfo;
namespace kestros::net {
class HostResolver;
class WiFiManagerClient;
}  // namespace kestros::net
class WiFiKeepAliveController;
class DataConnectionAssertion;

// What the driver tells the data service.
class DataDriverObserver {
public:
    virtual ~DataDriverObserver() = default;
    // Hands a kind the settings of this transport (none to take them away); true when the kind
    // was activating on this transport and must be brought up again on the new settings.
    // driver is the one calling (its transport is the settings'); changed tells whether the kind's
    // settings moved.
    virtual bool setDataSettingsForConnection(const TechDataDriverInterface* driver, DataConnectionType type,
                                              const std::shared_ptr<DataSettings>& settings, bool& changed) = 0;
    // The driver's configuration changed; the kind's answer.
    virtual bool dataServiceConfigStateDidChange(const TechDataDriverInterface* driver, DataConnectionType type) {
        (void)driver;
        (void)type;
        return false;
    }
    // The kind's activation check (0: it may activate), -3 without a connection.
    virtual int32_t canConnectionActivate(DataConnectionType type, bool quiet) {
        (void)type;
        (void)quiet;
        return 0;
    }
    virtual void pdpContextDownCheck() = 0;
    // Whether the data service offers the kind at the moment.
    virtual bool isConnectionTypeSupported(DataConnectionType type) const {
        (void)type;
        return true;
    }
    // Called after the whole setup for each kind whose answer above was true.
    virtual void reactivateConnection(DataConnectionType type) { (void)type; }
    // The queue the driver and its contexts run on.
    virtual kestros::dispatch::QueuePtr getQueue() const = 0;
    // The interface of the cellular Internet connection ("" when it has none).
    virtual std::string getCellularInternetInterfaceName() { return {}; }
    // The data service owns the tunnels' keep-alive: made once for the contexts, then handed out.
    virtual void createKeepAliveController(int32_t contextCount) { (void)contextCount; }
    virtual std::shared_ptr<WiFiKeepAliveController> getKeepAliveController() const { return nullptr; }
    // Brings a connection up or down (the data service's own operation).
    virtual void setConnectionActive(uint32_t mask, bool activate, uint32_t family, const std::string& reason) {
        (void)mask, (void)activate, (void)family, (void)reason;
    }
    // 0 when the cellular Internet connection is up and usable, another value when not.
    virtual int32_t checkInternetConnectionState(int32_t argument) {
        (void)argument;
        return getCellularInternetInterfaceName().empty() ? -1 : 0;
    }
};

// The subscriber facts the IKE identity is made of; never logged.
struct TechSubscriber {
    bool simReady = false;
    std::string imsi;
    std::string mcc;
    std::string mnc;
    std::string impi;  // the IMS private identity
};

class TechDataDriver final : public TechDataDriverInterface {
public:
    // The kinds the second (IMS) context serves; every other kind rides on the first.
    static constexpr uint32_t kImsContextMask =
        (1u << kDataConnectionIM) | (1u << kDataConnectionEm) | (1u << kDataConnectionUT);

    TechDataDriver(DataDriverObserver& observer, int32_t contextCount);
    ~TechDataDriver() override;

    // Where the subscriber facts come from (the SIM model; tests). Process-wide.
    static void setSubscriberSource(std::function<TechSubscriber()> source);

    void refreshAllDataSettings(DataSettingsUpdateReason reason);
    void deactivateAllContexts(DataContextDeactivateReason reason);
    // Counts the contexts that are not idle, keeps the count and announces it.
    int countActiveContexts();
    int getActiveContextsCount() const { return activeContextsCnt_; }
    // Deactivates the contexts that no asserted connection wants; how many it started to tear down.
    int deactivateNonAsserted();
    void shutdown();
    void releaseQos(int32_t index);
    void dumpState() const;
    void iRatChanged(int32_t appType, int32_t linkType, int32_t reasonCode);
    void setCallActive(bool active) { callActive_ = active; }
    bool isCallActive() const { return callActive_; }
    void policyChanged(uint32_t typeMask, bool enabled);
    uint32_t getPolicyMask() const { return policyMask_; }
    void updateTechPolicyNames(const std::set<std::string>& names) { policyNames_.insert(names.begin(), names.end()); }
    void updateTechPolicyIds(const std::set<int32_t>& ids) { policyIds_.insert(ids.begin(), ids.end()); }
    const std::set<std::string>& getTechPolicyNames() const { return policyNames_; }
    const std::set<int32_t>& getTechPolicyIds() const { return policyIds_; }
    // Completes once: true when every context finished its low-power work, false when the cycle
    // is abandoned (exitLowPower) or replaced by a newer entry.
    // True when the completion comes later; false when it already ran.
    bool enterLowPower(const std::function<void(bool)>& completion);
    void exitLowPower();

    int32_t getContextCount() const { return static_cast<int32_t>(contexts_.size()); }
    TechDataContext* getContext(int32_t pdpId) const;
    // Null for a context whose transport someone else installed (tests of the data service).
    IWLANDataContext* getTunnel(int32_t pdpId) const;

    // Inputs that follow their events.
    void handleWifiAvailable(bool available, const std::vector<std::string>& names);
    void handleWoWChanged(bool supported, const std::string& name);
    void handleTechKeepAlive(int32_t pdpId);
    void handleIPv6ServiceUp(int32_t pdpId, const std::string& address);
    void setInHomeCountry(bool home) { inHomeCountry_ = home; }
    // The in-home-country event: a change re-subscribes the preferred link of the Wi-Fi kinds.
    void handleInHomeCountryChanged(bool home);
    void setCellularInterfaceName(std::string name) { cellularInterface_ = std::move(name); }
    // The packet state of the cellular Internet context (the pdpContextStateChange event).
    void handleInternetStateChange(int32_t contextId, int32_t state, int32_t mask);
    int32_t getInternetPacketState() const { return internetPacketState_; }
    // Asks the data service for the cellular Internet connection; false when it is already up.
    bool activateInternetForIWLan();
    int32_t checkInternetConnection(int32_t argument);
    void stopePDGResolution();
    std::optional<std::string> getHeldePDGAddress() const { return epdgAddress_; }
    WiFiKeepAliveController* getKeepAliveController() const { return keepAlive_.get(); }

    // Inter-RAT application types: those the Wi-Fi settings serve (recomputed with the
    // configuration) and those the data service adds; subscribed with the preferred link.
    void addiRatAppTypes(const std::set<int32_t>& types);
    void removeiRatAppTypes(const std::set<int32_t>& types);
    const std::set<int32_t>& getWiFiAppTypes() const { return wifiAppTypes_; }
    // 2 when the carrier prefers cellular (at home or roaming, as the device is), else 0.
    int32_t getHOPreferredMode() const;
    // The carrier's preferred technology for the current country, lower case ("" without one).
    std::string getHOPreferredModeText() const;
    // The user's per-application cellular data switches: (application identifier, allowed).
    using AppSwitches = std::vector<std::pair<std::string, bool>>;
    static bool userAllowsIWLanOverCellular(const AppSwitches& apps);
    void handleBlacklistedApps(AppSwitches apps);
    // The "cellular_data_blacklisted_apps" list: (bundleID, dataAllowed) of each dictionary entry.
    static AppSwitches readBlacklistedApps(const kestros::plist::Value& value);
    // The SIM's IMS private identity file (its SIM file path number) was read: the user part of
    // the identity is taken afresh from the subscriber facts.
    static constexpr int32_t kImsPrivateIdentityFile = 26;
    void handleImpiFileAvailable(int32_t path);
    // The "sims" list: the first record's state tells whether the SIM is ready.
    void handleSimsChanged(const std::vector<SubscriberInfo>& sims);
    bool userAllowsIWLanOverCellular() const { return userAllowsIWLanOverCellular_; }
    // A kind whose settings moved to the Wi-Fi transport, or away from it, since the last setup.
    void setupConfiguration();

    // TechDataDriverInterface
    bool reportActivatingCheckFirst(int32_t pdpId, DataContextType transport) override;
    void clearActivating(int32_t pdpId) override;
    std::optional<std::string> getResolvedAddress(const std::string& name, int32_t pdpId, bool overWifi,
                                                  bool& waiting) override;
    void lowPowerDoneForContext(int32_t pdpId) override;
    bool isSimReady() const override;
    bool hasImpiUser() const override { return !impiUser_.empty(); }
    std::string getImpiUser() const override;
    std::string getImsi() const override { return subscriber().imsi; }
    std::string getMcc() const override { return subscriber().mcc; }
    std::string getMnc() const override { return subscriber().mnc; }
    bool isWoWSupported() const override { return wowSupported_; }
    bool isInHomeCountry() const override { return inHomeCountry_; }
    std::string getWifiInterfaceName() const override { return wifiInterfaceName_; }
    std::string getCellularInterfaceName() const override;
    uint64_t getServiceMask() const override { return serviceMask_; }
    void recountActiveContexts() override;
    void startKeepAlive(int32_t pdpId) override;
    void stopKeepAlive(int32_t pdpId) override;
    void growKeepAliveInterval(int32_t pdpId) override;
    void shrinkKeepAliveInterval(int32_t pdpId) override;
    void controlServiceOnLowPower(bool deregister) override;
    bool isIWLanOverCellularAllowed() const override;
    void submitActivationMetric(int32_t pdpId, const std::string& reason, const std::string& client,
                                uint32_t families) override;
    void submitMobikeMetric(const MobikeResult& result) override;

    static constexpr uint32_t kActivationMetricId = 524497;
    static constexpr uint32_t kMobikeMetricId = 524498;

private:
    void updateiRatPreferences();
    TechSubscriber subscriber() const;
    void ePDGResolveCallback(int32_t domain, int32_t code);
    // Starts resolving name over the interface of the transport; false when it could not start.
    bool startePDGResolution(const std::string& name, bool overWifi);
    // After a resolution: the next name a context still waits for, resolved in its turn.
    void resolveNextWaitingName();
    void callbackEnteredLowPower(bool result);
    void followWifiDevices();

    DataDriverObserver& observer_;
    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<bool> alive_;
    std::vector<std::unique_ptr<TechDataContext>> contexts_;
    std::vector<std::unique_ptr<IWLANDataContext>> tunnels_;
    std::vector<std::shared_ptr<TechDataSettings>> settings_;
    boost::dynamic_bitset<> activating_;
    boost::dynamic_bitset<> dnsWaiting_;
    boost::dynamic_bitset<> lowPower_;
    std::function<void(bool)> lowPowerCallback_;
    uint64_t serviceMask_ = 3;
    bool shutDown_ = false;
    bool callActive_ = false;
    uint32_t policyMask_ = 0;
    std::set<std::string> policyNames_;
    std::set<int32_t> policyIds_;
    std::string wifiInterfaceName_ = "en0";
    std::string cellularInterface_;
    bool wowSupported_ = false;
    bool inHomeCountry_ = true;
    std::set<std::string> wifiDevices_;
    std::shared_ptr<kestros::net::WiFiManagerClient> wifiClient_;
    std::shared_ptr<kestros::net::HostResolver> host_;
    std::string hostName_;
    std::optional<std::string> epdgAddress_;
    std::string epdgAddressName_;  // the name the held address was resolved for
    // What each waiting context asked for: its ePDG name and transport (empty name: served).
    struct ePDGRequest {
        std::string name;
        bool overWifi = true;
    };
    std::vector<ePDGRequest> dnsRequests_;
    std::shared_ptr<WiFiKeepAliveController> keepAlive_;
    std::shared_ptr<DataConnectionAssertion> iwlanOverCellularAssertion_;
    int activeContextsCnt_ = 0;
    std::string impiUser_;  // never logged
    int32_t internetPacketState_ = 0;
    std::set<int32_t> wifiAppTypes_;
    std::set<int32_t> extraAppTypes_;
    AppSwitches blacklistedApps_;
    bool userAllowsIWLanOverCellular_ = true;
    boost::signals2::scoped_connection ipv6ServiceUp_;
    bool simReady_ = false;
    std::unique_ptr<kestros::fku::RestModule> rest_;
    void observeProperties();
    std::vector<boost::signals2::scoped_connection> events_;

public:
    bool holdsIWLanOverCellularAssertion() const { return iwlanOverCellularAssertion_ != nullptr; }
};
