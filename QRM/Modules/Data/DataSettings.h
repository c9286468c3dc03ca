#pragma once
// The per-APN, per-transport settings state machine: grabs its data context, activates and
// deactivates it, and reports every change to the connections that observe it. Everything runs
// on the data service's queue; the object has no lock of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataContext.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Source/Common/QRMLogModule.h"

class DataSettings;

// The APN fields the settings read. Credentials never reach a log: describe() leaves them out.
struct APNInfo {
    enum Source : int32_t { kEULBO = 0, kUI = 1, kMardel = 2, kOMA = 3, kCB = 4, kSpecial = 5 };
    std::string name;
    std::string userName;
    std::string password;
    std::string authType;
    Source source = kCB;
    uint32_t typeMask = kDataConnectionMaskInternet;
    uint32_t techTypeMask = kDataConnectionMaskInternet;
    uint32_t allowedProtocolMask = kDataProtocolFamilyIPv4;
    uint32_t allowedProtocolMaskInRoaming = kDataProtocolFamilyIPv4;
    uint32_t defaultProtocolMask = kDataProtocolFamilyIPv4;
    uint32_t technologyMask = 0;
    bool allowNoDNS = false;
    bool supportSwitchOver = false;
    bool waitForBringUpComplete = false;
    uint16_t pcoContainerId = 0;
    int32_t index = 0;        // 10 x source + ordinal within the source
    uint32_t inactivity = 0;  // seconds, from device management; 0 = none
    std::optional<kestros::plist::Value> proxyConfiguration;

    // From an APN dictionary ("apn", "username", "password", "auth_type", "type-mask", ...); keys of
    // the wrong type keep their defaults.
    static APNInfo fromDictionary(const kestros::plist::Value& dictionary, Source source);
    bool sameAs(const APNInfo& other, bool wifi) const;
    // "src:<n>, name:'<apn>', auth-type:'<type>', ..." without user name or password.
    std::string describe() const;
};

// What a settings object asks of the connections that use it (the connections implement it).
class DataSettingsObserver {
public:
    virtual ~DataSettingsObserver() = default;
    virtual std::string getName() const = 0;
    // The observer's mask when settings is its current settings (any settings when null), else 0.
    virtual uint32_t getConnectionMaskFor(const DataSettings* settings) const = 0;
    virtual bool hasDataAssertions(const DataSettings* settings) const = 0;
    virtual void handleDataSettingsActivating(const std::shared_ptr<DataSettings>& settings) = 0;
    virtual void handleDataSettingsActivated(const std::shared_ptr<DataSettings>& settings) = 0;
    virtual bool handleDataSettingsActivateFailed(const std::shared_ptr<DataSettings>& settings, int32_t error,
                                                  int64_t detail) = 0;
    virtual void handleDataSettingsDeactivated(const std::shared_ptr<DataSettings>& settings) = 0;
    virtual void handleDataSettingsAborted(const std::shared_ptr<DataSettings>& settings) = 0;
    // What the context reports beyond its state changes; each does nothing by default.
    virtual void handleDataSettingsNetworkDisconnect(const std::shared_ptr<DataSettings>& settings, int32_t value,
                                                     uint8_t flag, uint16_t code) {
        (void)settings, (void)value, (void)flag, (void)code;
    }
    // The request changed nothing (the context was already up, for example).
    virtual void handleDataSettingsNoEffect(const std::shared_ptr<DataSettings>& settings) { (void)settings; }
    // A move of the context's tunnel to the other transport ended.
    virtual void handleDataSettingsMOBIKEDone(const std::shared_ptr<DataSettings>& settings, bool succeeded) {
        (void)settings, (void)succeeded;
    }
    virtual void handleDataSettingsDidGetPcoInfo(const std::shared_ptr<DataSettings>& settings, int32_t value,
                                                 uint16_t code) {
        (void)settings, (void)value, (void)code;
    }
    // Allowance questions of the context (roaming, throttling, data off, bearer): true allows;
    // an observer that refuses while activating adds its connection bits to failureMask. The
    // base allows everything.
    virtual bool handleDataSettingsInternationalDataRoaming(const std::shared_ptr<DataSettings>& settings, bool allowed,
                                                            int32_t& error, uint32_t& failureMask, bool activating) {
        (void)settings, (void)error, (void)failureMask, (void)activating;
        return allowed;
    }
    virtual bool isInternationalDataRoamingAllowed(const DataSettings* settings) {
        (void)settings;
        return true;
    }
    virtual bool handleDataSettingsInThrottling(const std::shared_ptr<DataSettings>& settings, uint32_t& failureMask,
                                                bool activating) {
        (void)settings, (void)failureMask, (void)activating;
        return true;
    }
    virtual bool handleDataSettingsDataOff(const std::shared_ptr<DataSettings>& settings, uint32_t& failureMask,
                                           bool activating) {
        (void)settings, (void)failureMask, (void)activating;
        return true;
    }
    virtual bool handleDataSettingsBearerUnavailability(const std::shared_ptr<DataSettings>& settings,
                                                        uint32_t& failureMask, bool activating) {
        (void)settings, (void)failureMask, (void)activating;
        return true;
    }
    // The failing mask (0: this observer lets the activation go ahead).
    virtual uint32_t handleDataSettingsBeforeActive(const std::shared_ptr<DataSettings>& settings, bool allowed,
                                                    bool& pending, bool internal) = 0;
    virtual bool isInternalUse(const DataSettings* settings) const = 0;
    virtual bool isOriginator(const DataSettings* settings) const = 0;
    virtual bool needsInternetIfSamePdp(const DataSettings* settings) const = 0;
    virtual DataConnectionType getConnectionType() const = 0;
    virtual DataContextType getForceContextType() const = 0;
    virtual bool deactivateWithReasonAllowed(DataContextDeactivateReason reason) const = 0;
    virtual bool isCurrentSettings(const DataSettings* settings) const = 0;
    virtual bool hasSettingsForContextType(DataContextType type) const = 0;
    // Asked before the context of current settings is taken down: true with ms when the
    // observer wants the deactivation held back that long (IMS de-registers first).
    virtual bool getDeactivateDelay(uint32_t& ms) const { ms = 0; return false; }
    // Asked by the protocol-family rules: the observer serves IMS traffic.
    virtual bool servesIMS() const { return false; }
    // The observer works out its current IMS preference again (its context asked).
    virtual void updateCurrentImsPref(const DataSettings* settings, bool flag) { (void)settings, (void)flag; }
    // The transport the observer can be handed over to when target is offered: target when it
    // can go, its own transport when it must stay, anything else when it cannot go at all.
    virtual DataContextType handoverPossible(DataContextType target) { return target; }
    // The observer's application type now prefers the transport, whose settings use another APN.
    virtual bool needToSwitchAPN(const DataSettings* settings, int32_t appType, DataContextType transport) {
        (void)settings, (void)appType, (void)transport;
        return false;
    }
};

class DataSettings : public DataContextObserver, public std::enable_shared_from_this<DataSettings> {
public:
    static constexpr uint32_t kDefaultV6SupportedDataModeMask = 12316;
    ~DataSettings() override;

    DataSettingsState getState() const { return state_; }
    const std::string& getDisplayName() const { return displayName_; }
    const std::string& getLoggerName() const { return loggerName_; }
    virtual DataContextType getDataContextType() const = 0;
    virtual uint32_t getTypeMask() const = 0;
    DataContextInterface* getDataContext() const { return context_; }

    void refreshDataSettings(const APNInfo& apn, DataContextInterface* context);
    void registerObserver(DataSettingsObserver* observer);
    void unregisterObserver(DataSettingsObserver* observer);
    size_t observerCount() const { return observers_.size(); }

    void activateDataSettings(int32_t family, const std::string& reason, const std::string& requester, bool handover);
    int32_t deactivateDataSettings(int32_t family, const std::string& reason, const std::string& requester);
    uint32_t getConnectionMask(bool allObservers) const;
    bool hasDataAssertions() const;
    int32_t getPdpId() const { return context_ ? context_->getPdpId() : -1; }
    bool isContextActive() const { return context_ && context_->isActive(this, false); }
    bool isContextUp() const { return context_ && context_->isActive(this, true); }
    bool isActive() const { return state_ == kDataSettingsStateActive; }
    int32_t canActivate() const { return context_ ? context_->checkActivationFor(this) : kDataErrorNoSettings; }
    std::string getInterfaceName() const { return context_ ? context_->getInterfaceName() : std::string(); }
    int32_t getPriority() const { return priority_; }
    void setPriority(int32_t priority);
    int64_t getActivateFailureDetail() const { return context_ ? context_->getActivateFailureDetail() : 0; }
    bool deactivateWithReasonAllowed(DataContextDeactivateReason reason) const;
    bool shouldWaitForBringUpComplete() const { return apn_ && apn_->waitForBringUpComplete; }
    bool isSwitchOverSupported() const;
    // Moves the users whose application type prefers another transport's APN off these settings;
    // true when it acted.
    bool checkSwitchAPN(int32_t appType, DataContextType transport);
    std::string getAPNName() const { return apn_ ? apn_->name : std::string(); }
    bool isSpecialApn() const { return apn_ && apn_->source == APNInfo::kSpecial; }
    std::string getAuthType() const { return apn_ ? apn_->authType : std::string(); }
    int32_t requestQos(int32_t family, int32_t flow, int32_t index, const kestros::plist::Value& params);
    // Deactivates a settings object that no connection uses any more; the mask that still wants it.
    uint32_t handleConfigurationSetup();
    void dumpState() const;

    // Protocol-family rules.
    uint32_t getAllowedProtocolMask(bool home) const;
    bool isIPv4Allowed(int32_t dataMode, bool home) const;
    bool isIPv6Allowed(int32_t dataMode, bool home);
    // family may come in as Any: it stands for the APN's default families.
    bool validateIPFamily(int32_t& family, bool& ipv4Required, bool& ipv6Required, int32_t dataMode, bool home);
    DataContextType handoverPossible(DataContextType target) const;
    // The link a served connection forces (forced true), else the one the coexistence service
    // prefers for the connections' application type; kDataContextUnknown when none.
    DataContextType getPreferredLinkType(bool& forced) const;

    // The context's other reports, handed on to the observers (the MOBIKE result comes as a
    // context observer report below). The allowance reports answer true when any observer allows,
    // and post one activation failure for the connections that refused while activating.
    void handleDataContextNetworkDisconnect(int32_t value, uint8_t flag, uint16_t code);
    void handleDataContextNoEffect();
    bool handleDataContextInternationalDataRoaming(int32_t value, int32_t& error, bool activating);
    bool isInternationalDataRoamingBlocked() const;
    bool handleDataContextInThrottling(int32_t error, bool activating);
    bool handleDataContextDataOff(int32_t error, bool activating);
    bool handleDataContextBearerUnavailability(int32_t error, bool activating);
    void handleDataContextDidGetPcoInfo(int32_t value, uint16_t code);
    // Each connection on these settings updates its current IMS preference.
    void updateConnectionsImsPref();
    bool hasConnectionType(DataConnectionType type) const;
    bool observersHaveSettingsFor(DataContextType type) const;
    // Tell the daemon the context's proxy (P-CSCF) list and application id, for every connection on it.
    void postProxyUpdate(const std::vector<std::string>& proxies) const;
    void postApplicationIDUpdate(int32_t applicationId) const;

    // DataContextObserver
    void handleDataContextGrabbed(DataContextInterface* context) override;
    void handleDataContextGrabRejected(DataContextInterface* context) override;
    void handleDataContextActivated() override;
    bool handleDataContextActivateFailed(int32_t error, int64_t detail) override;
    void handleDataContextDeactivated() override;
    void handleDataContextAborted() override;
    void handleDataContextMOBIKEDone(bool succeeded) override;

protected:
    DataSettings(DataContextInterface* context, std::string name, int32_t priority);
    fku::StaticLogger logger(const char* method) const { return makeStaticLogger(loggerName_ + ":" + method); }
    void setDataSettingsState(DataSettingsState state);
    const std::optional<APNInfo>& getAPN() const { return apn_; }

private:
    std::vector<DataSettingsObserver*> snapshot() const { return {observers_.begin(), observers_.end()}; }
    void rebuildNames();
    void clearPending();
    void postDataSettingsActivateFailed(int32_t family, int32_t error, uint32_t mask);
    uint32_t handleBeforeActivate(bool allowed, bool& pending, int32_t family);
    // Asks every observer with report, collecting the failing connection bits; posts them as one
    // failure when activating.
    template <class Report>
    bool fanOutFailure(int32_t error, bool activating, Report report);
    std::shared_ptr<DataSettings> self() { return shared_from_this(); }

    DataContextInterface* context_;
    std::set<DataSettingsObserver*> observers_;
    const std::string name_;
    std::string loggerName_;
    std::string displayName_;
    DataSettingsState state_ = kDataSettingsStateIdle;
    int32_t requestedIpFamily_ = kDataProtocolFamilyAny;
    bool pendingHandover_ = false;
    std::string pendingReason_;
    // Bumped by each activation: a held-back deactivation from before it does not run.
    uint64_t activationGeneration_ = 0;
    int32_t priority_;
    int32_t cbV6SupportedDataModeMask_ = 0;
    bool cbV6SupportedDataModeMaskPresent_ = false;
    std::optional<APNInfo> apn_;
};

// The Wi-Fi transport's settings.
class TechDataSettings final : public DataSettings {
public:
    static std::shared_ptr<TechDataSettings> create(const APNInfo& apn, DataContextInterface* context,
                                                    std::string name, int32_t priority);
    DataContextType getDataContextType() const override { return kDataContextTech; }
    uint32_t getTypeMask() const override { return getAPN() ? getAPN()->techTypeMask : 0; }
    bool handleDataContextActivateFailed(int32_t error, int64_t detail) override;

private:
    TechDataSettings(DataContextInterface* context, std::string name, int32_t priority)
        : DataSettings(context, std::move(name), priority) {}
};

// "Settings:<pdp>:<name>:<apn>", or "nothing" for none.
std::string describeSettings(const DataSettings* settings);
