#pragma once
// The tunnel of one Wi-Fi data context: an IKEv2 session with its first child SA to the carrier's
// ePDG over a virtual interface of its own. It is the transport of a TechDataContext: the
// context's bring-up and tear-down land here and the outcome goes back through
// reportActivated / reportActivateFailed / reportDeactivated. It is also the Wi-Fi side of its
// index's data collocation, which brings its families online and arbitrates hand-over with the
// index's other context. Everything runs on the driver's queue, where the IKE session also
// delivers its notifications.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataContext.h"
#include "QRM/Modules/Data/DataTimer.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/kx/KX.h"
#include "kestros/plist/Value.h"

class DataSettings;

// What a tunnel asks of the Wi-Fi data driver.
class TechDataDriverInterface {
public:
    virtual ~TechDataDriverInterface() = default;
    // True when no other context is activating (the IKE initial-contact flag).
    virtual bool reportActivatingCheckFirst(int32_t pdpId, DataContextType transport) = 0;
    virtual void clearActivating(int32_t pdpId) = 0;
    // The ePDG address for name; none and waiting while a resolution for it runs.
    virtual std::optional<std::string> getResolvedAddress(const std::string& name, int32_t pdpId, bool overWifi,
                                                          bool& waiting) = 0;
    virtual void lowPowerDoneForContext(int32_t pdpId) = 0;
    virtual bool isSimReady() const = 0;
    virtual bool hasImpiUser() const = 0;
    virtual std::string getImpiUser() const = 0;
    virtual std::string getImsi() const = 0;
    virtual std::string getMcc() const = 0;
    virtual std::string getMnc() const = 0;
    virtual bool isWoWSupported() const = 0;
    virtual bool isInHomeCountry() const = 0;
    virtual std::string getWifiInterfaceName() const = 0;
    // The cellular Internet connection's interface, "" when it is down.
    virtual std::string getCellularInterfaceName() const = 0;
    virtual uint64_t getServiceMask() const = 0;
    virtual void recountActiveContexts() = 0;
    // Keep-alive of the context's tunnel (no-ops without a controller).
    virtual void startKeepAlive(int32_t pdpId) = 0;
    virtual void stopKeepAlive(int32_t pdpId) = 0;
    virtual void growKeepAliveInterval(int32_t pdpId) = 0;
    virtual void shrinkKeepAliveInterval(int32_t pdpId) = 0;
    // Asks IMS to de-register (true) when low power cannot keep the tunnel.
    virtual void controlServiceOnLowPower(bool deregister) = 0;
    // The carrier and the user let the tunnel run over cellular data.
    virtual bool isIWLanOverCellularAllowed() const { return false; }
    // Submits a metric through the metrics service (none in tests without one).
    virtual void submitActivationMetric(int32_t pdpId, const std::string& reason, const std::string& client,
                                        uint32_t families) {
        (void)pdpId, (void)reason, (void)client, (void)families;
    }
    struct MobikeResult {
        int32_t pdpId = 0;
        std::string reason;
        DataContextType from = kDataContextTech;
        DataContextType to = kDataContextBB;
        bool success = false;
        std::string failure;
        int64_t durationMs = 0;
    };
    virtual void submitMobikeMetric(const MobikeResult& result) { (void)result; }
};

// The context's own failure codes, beside the platform's IKE reason codes.
enum IWLANStatus : int32_t {
    kIWLANErrorWifiLost = 501,
    kIWLANErrorFamilyMissing = 502,
    kIWLANErrorBringOnline = 503,
    kIWLANErrorStartFailed = 504,
    kIWLANErrorResolveFailed = 505,
    kIWLANErrorNoSettings = 507,
    kIWLANErrorLowPower = 508,
    kIWLANErrorPolicy = 509,
    kIWLANErrorCellularLost = 511,
    kIWLANErrorDeactivated = 1000,
};
// "kIWLANStatus..." or "Unknown iWLanStatus(<n>)".
std::string getIWLANStatusName(int32_t code);
// The platform's IKE reason names, "Unknown KXIPStatus(<n>)" for others.
std::string getKXReasonName(int32_t code);

class IWLANDataContext final : public DataCollocationObserver {
public:
    IWLANDataContext(TechDataContext& context, TechDataDriverInterface& driver, kestros::dispatch::QueuePtr queue);
    ~IWLANDataContext() override;
    IWLANDataContext(const IWLANDataContext&) = delete;
    IWLANDataContext& operator=(const IWLANDataContext&) = delete;

    // The transport to install on the context.
    TechDataContext::Transport transport();
    // Replaces the index's collocation (tests of the hand-over with another context).
    void useCollocation(std::shared_ptr<DataCollocationCommon> collocation);

    bool startUsing();
    void stopUsing();
    // Data-service side.
    bool activate(int32_t family, const std::string& reason, bool handover);
    bool deactivate(int32_t family, DataContextDeactivateReason reason);
    int32_t canActivate(const DataSettings* settings) const;

    // Driver side.
    void handleWifiAvailable(bool available, const std::vector<std::string>& names);
    // The driver's answer for the ePDG name; ignored unless this context waits for that name.
    void handleePDGResolved(const std::string& name, const std::optional<std::string>& address);
    // True when the context has work to finish first (it calls lowPowerDoneForContext later).
    bool handleEnterLowPower();
    void handleExitLowPower();
    void sendKeepAlive(bool fromScheduler);
    void iWLanPolicyChanged(uint32_t mask, bool allowed);
    void handleUserAllowsIWLanOverCellularChanged(bool allowed);
    // The cellular Internet connection went down: a tunnel over it has lost its transport.
    void handleInternetDeactivated();
    // The IPv6 interface of the tunnel is up (the collocation's IPv6ServiceUp).
    void ipv6ServiceUp(const std::string& address);
    bool isMOBIKEPossibleTo(DataContextType target) const;
    // needed: the tunnel runs over another transport and can move; true with needed false when
    // it already runs over target.
    bool isMOBIKEPossibleTo(DataContextType target, bool& needed) const;
    bool mOBIKEHandoverTo(DataContextType target, const std::string& reason);
    void dumpState() const;
    // A transfer over the tunnel failed: probe the peer.
    void processDataTransferFailure();

    // Hand-over guards and suspension, asked by the data service.
    bool shouldHandoverBePended() const;
    bool isInHandlingLowPower() const { return handlingLowPower_; }
    void suspendDataContext();
    void resumeDataContext();
    // The data service moves the family to the index's other context: handOverToOther finishes it.
    void setSwitchOverPending(int32_t family);
    bool isSwitchOverPending(int32_t family) const;

    // DataCollocationObserver
    std::string getName() const override { return "TechContext:" + std::to_string(getPdpId()); }
    DataContextType getDataContextType() const override { return kDataContextTech; }
    DataContextState getDataContextState(int32_t family) const override;
    uint32_t getConnectionMask() const override;
    DataProtocolFamily getActiveFamilies() const override;
    std::string getIPAddress(int32_t family) const override;
    std::string getDNS(int which) const override;
    bool isAsserted() const override;
    bool isTransitionalState() const override;
    // The tunnel is left to its inactivity time-out, never torn down the moment it goes idle.
    bool isIdleTeardownAllowed() const override { return false; }
    void handOverToOther(int32_t family, bool conflict) override;
    void handOverToOtherFailed(int32_t family) override;
    bool deactivateDataContext(int32_t family, DataContextDeactivateReason reason, const std::string& requester) override;
    std::string getAPNName() const override;
    bool isSwitchOverSupported() const override;
    DataContextType getPreferredDataContextType(DataContextType type) const override;
    int32_t checkActivation() const override;
    void activateForHandOver(int32_t family, const std::string& reason, const std::string& requester) override;
    DataHandoverRecord getHandoverRecord(int32_t family) const override;

    // The IKE session's notifications.
    void onNotification(const KXIPSecIKESessionRef& session, uint32_t childId, uint32_t type,
                        const kestros::plist::Value& data);

    // Queries.
    int32_t getPdpId() const { return context_.getPdpId(); }
    int32_t getStatus() const { return status_; }
    const KXIPSecIKESessionRef& getSession() const { return session_; }
    uint32_t getChildId() const { return childId_; }
    int32_t getLastError() const { return lastError_; }
    uint32_t getConnectedFamilies() const { return connectedFamilies_; }
    uint32_t getRequestedFamilies() const { return requested_; }
    const std::vector<std::string>& getPcscfAddresses() const { return pcscf_; }
    const std::vector<std::string>& getPostedProxies() const { return postedProxies_; }
    const std::string& getInterfaceName() const { return interfaceName_; }
    const std::string& getActiveInterfaceName() const { return activeInterfaceName_; }
    DataContextType getTransportType() const { return transportType_; }
    bool isWifiAvailable() const { return wifiAvailable_; }
    bool inLowPower() const { return inLowPower_; }
    uint32_t getContextPriority() const;
    // The current session's record: activation reason, last deactivation reason and its detail,
    // the last error and when the activation began (wall clock, ms).
    struct ConnectionRecord {
        std::string texts[6];
        int32_t error = 0;
        int64_t startMs = 0;
    };
    ConnectionRecord getConnectionRecord() const {
        ConnectionRecord r = record_;
        r.error = lastError_;
        return r;
    }

private:
    fku::StaticLogger logger(const char* op) const;
    void setStatus(int32_t status);
    bool createInterface();
    void releaseInterface();
    bool getSettings(uint32_t families, bool handover);
    bool startIPSecConnection();
    bool startSession();
    void checkConnectedConditions();
    bool installFirstChildSAPolicies();
    bool installIPSecConnection();
    void removeChildSAPolicies();
    void onlineWithConfigInfo(const kestros::plist::Value& items);
    void handleSessionDown(int32_t statusBefore, int32_t reason);
    void invalidateSession(bool withPlatform);
    void cleanupIPRequireds(uint32_t mask);
    void completeActivation();
    void reportActivateFailed(uint32_t mask);
    void reportDeactivated();
    void reportNoEffect();
    void handleDataContextIpNetworkDisconnected();
    void handleTransportationLost(DataContextType lost);
    void startMOBIKEHandoverTo(DataContextType target, const std::string& reason, bool revert);
    void shouldDoneLowPower();
    // The collocation of the index, registered with on first use; none before the data service
    // made the collocations.
    DataCollocationCommon* collocation();
    bool bringFamiliesOnline(uint32_t families, bool flag);
    bool takeFamiliesOffline();
    void postState(const char* text, bool notifyRadio = false);
    std::shared_ptr<DataSettings> settings() const { return context_.getActiveDataSettings(); }
    bool servesIMS() const;

    TechDataContext& context_;
    TechDataDriverInterface& driver_;
    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<bool> alive_;

    int32_t status_ = kKXIPSecNotifyIKEStatusInvalid;
    bool inUse_ = false;
    KXVirtualInterfaceRef interface_;
    std::string interfaceName_;
    KXIPSecIKESessionRef session_;
    uint32_t childId_ = 0;
    KXPolicySessionRef policies_;
    kestros::plist::Value ike_;
    kestros::plist::Value firstChild_;
    kestros::plist::Value childConfig_;
    std::vector<std::string> bundleProxies_;
    std::vector<std::string> postedProxies_;
    uint32_t conditions_ = 0;
    uint32_t requested_ = 0;
    uint32_t connectedFamilies_ = 0;
    bool ipv4Required_ = false;
    bool ipv6Required_ = false;
    int32_t lastError_ = 0;
    DataContextType transportType_ = kDataContextTech;
    bool wifiAvailable_ = false;
    bool inDNSResolving_ = false;
    bool waitingForKeepAlive_ = false;
    bool inLowPower_ = false;
    bool handlingLowPower_ = false;
    bool reportedActive_ = false;
    std::string ipv4Address_, ipv4Netmask_, ipv6Address_, ipv6Netmask_;
    std::vector<std::string> ipv4Dns_, ipv6Dns_;
    std::vector<std::string> pcscf_;
    std::string epdgName_;
    std::string activationReason_;
    bool inDisconnectingHandover_ = false;
    bool switchOverPendingV4_ = false;
    bool switchOverPendingV6_ = false;
    std::vector<std::string> activeInterfaces_;
    std::string activeInterfaceName_;
    std::shared_ptr<DataCollocationCommon> collocation_;
    std::optional<DataContextDeactivateReason> teardownReason_;
    std::unique_ptr<DataTimer> ipv6ConfigTimer_;
    ConnectionRecord record_;
    std::string teardownDetail_;
    bool failurePending_ = false;
};
