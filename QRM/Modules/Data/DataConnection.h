#pragma once
// One data connection per connection kind: it holds the settings of each transport, picks the
// transport an activation goes to, follows its settings' reports, and keeps the client
// assertions on its kind. Everything runs on the data service's queue.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataSettings.h"
#include "QRM/Modules/Data/DataTimer.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "kestros/dispatch/Queue.h"

// A client assertion on one connection kind (its type and holder name).
#include "QRM/Modules/CallModule/DataConnectionAssertion.h"

// What a connection asks of the data service that owns it.
class DataiRatController;
class iWLANPolicyInterface;

class DataConnectionObserver {
public:
    virtual ~DataConnectionObserver() = default;
    virtual kestros::dispatch::QueuePtr getQueue() const = 0;
    virtual void handleActivateConnectionFailed(DataConnectionType type, int32_t error, DataContextType fallback) = 0;
    // A connection that was wanted went down without an error: bring it up again.
    virtual void requestReactivation(DataConnectionType type, int32_t family, const std::string& reason) = 0;
    virtual void setLastInternetActivateError_sync(int32_t error) = 0;
    // The verified names of the clients holding context pdpId.
    virtual std::vector<std::string> getCollocationValues(int32_t pdpId) = 0;
    virtual int32_t getContextCount() const = 0;
    virtual bool isCellularDataEnabled() const { return true; }
    // The IMS preference mask a transport's settings report: 0 when IMS is not served over it.
    virtual uint64_t getImsPrefMask(DataContextType transport) const { (void)transport; return 0; }
    virtual bool isInCall() const { return false; }
    virtual bool isInCallHandoverBlocked() const { return false; }
    // The user's data roaming switch.
    virtual bool isDataRoamingAllowed() const { return true; }
    // Whether the connections keep network agents with the platform's network stack.
    virtual bool providesNetworkAgents() const { return false; }
    // Switches to the carrier's OTA APN settings or back; whether it did.
    virtual bool handleOTAAPNSettingsChange(bool on) { (void)on; return false; }
    // The owner's link-preference controller and Wi-Fi policy (none from an owner without them).
    virtual std::shared_ptr<DataiRatController> getiRatController() const { return nullptr; }
    virtual std::shared_ptr<iWLANPolicyInterface> getPolicyController() const { return nullptr; }
    // The Wi-Fi-over-cellular policy for a connection type; this device's policy allows every type.
    virtual bool getiWLanPolicy(DataConnectionType type) const { (void)type; return true; }
};

class DataConnectionAgent;

class DataConnection : public DataSettingsObserver {
public:
    // Automatic reactivations of a connection that keeps going down without an error, before it
    // waits for the next request (an unbounded loop would flood the log for ever).
    static constexpr int kMaxAutomaticReactivations = 3;
    // A hand-over the current context holds back is retried this often, with the latest preference,
    // until it starts or the preference returns to the current transport.
    static constexpr uint32_t kHandoverBackOffMs = 2000;

    DataConnection(DataConnectionObserver* owner, std::string name, DataConnectionType type);
    ~DataConnection() override;

    const std::string& getLoggerName() const { return loggerName_; }
    std::string getName() const override { return displayName_; }
    DataConnectionType getConnectionType() const override { return type_; }

    int32_t canActivate(bool quiet);
    virtual void activateConnection(int32_t family, const std::string& reason, const std::string& requester);
    void deactivateConnection(int32_t family, const std::string& reason, const std::string& requester);
    void reactivateConnection();
    bool reactivationRequired(int32_t& pdpId, int32_t& priority, bool force);
    bool prepareToReactivate();
    // True when the connection is to be activated now.
    bool setDataSettings(DataContextType type, const std::shared_ptr<DataSettings>& settings, bool& changed);
    void fallbackActivate(DataContextType type);
    bool enableBBContext(bool enable);
    bool enableiWLanContext(bool enable);
    void shutdown();
    virtual void dataAttachChanged(bool attached) { dataAttached_ = attached; }
    bool isDataAttached() const { return dataAttached_; }
    // A call ended; kinds that hold back work during calls resume it.
    virtual void handleCallInactive() {}
    bool isShutDown() const { return shutDown_; }

    bool isActive() const;
    bool isActivePosted() const { return isActive(); }
    int32_t getPdpId() const;
    // The PDP id the kind reports and, unless the kind skips it for cellularDataEnabled, whether
    // its current settings are active and their transport (false and unknown otherwise).
    void getActivationInfo(int32_t& pdpId, bool& active, bool cellularDataEnabled, DataContextType& transport) const;
    // Asked when the data service found no PDP id (-1 or -2) for the connection.
    virtual bool getStateOverride(int32_t& pdpId) const { (void)pdpId; return false; }
    bool hasSettingsForContextType(DataContextType type) const override;
    std::shared_ptr<DataSettings> getCurrentSettings() const;
    std::shared_ptr<DataSettings> getSettingsForContextType(DataContextType type) const;
    DataContextType getCurrentDataContextType() const { return currentDataContextType_; }
    DataContextType getCurrentTransportType() const;
    std::string getInterfaceName(bool fallBack) const;
    bool waitsForBringUpComplete() const;
    virtual bool isRegularDataConnection() const { return true; }
    virtual void setDeactivateDelay(bool) {}
    // The delay the settings give a deactivation of the context.
    bool getDeactivateDelay(uint32_t& ms) const override { ms = 0; return false; }
    virtual bool servesEmergency() const { return false; }
    virtual bool servesIMSDuringApnChange() const { return false; }

    void markConnection();
    bool isMarked() const { return marked_; }
    void setConnectionAsserted(bool asserted);
    void addAssertion(const std::weak_ptr<DataConnectionAssertion>& assertion);
    void removeAssertion();
    void updateAssertionState(bool immediate);
    bool isAsserted() const { return asserted_ || !assertions_.empty(); }
    int32_t requestQos(int32_t family, int32_t flow, const kestros::plist::Value& params, int32_t index);
    void setPacketNotificationFilter(bool enable, const kestros::plist::Value& filter);
    void dropIPPackets(const kestros::plist::Value& packets);
    void setQuality(bool good, uint32_t value);
    // The connections that use the baseband settings as their current ones.
    uint32_t getBBConnectionMask() const;
    void setForceContextType(bool set, DataContextType type, bool switchNow);
    DataContextType getForceContextType() const override { return forceContextType_; }
    virtual void updateInactivityTimeout(double) {}
    virtual void availabilityFollowUp() {}
    virtual bool resetUnsubscribe() { return false; }
    // A client saw its data stall: the context of the current settings checks its link.
    virtual void processDataTransferFailure() {
        if (std::shared_ptr<DataSettings> s = getCurrentSettings()) {
            if (DataContextInterface* c = s->getDataContext()) c->processDataTransferFailure();
        }
    }
    // The data driver of a transport (wifi: the Wi-Fi one) changed its configuration; whether the
    // kind holds settings of that transport now.
    virtual bool dataServiceConfigStateDidChange(bool wifi) {
        return hasSettingsForContextType(wifi ? kDataContextTech : kDataContextBB);
    }
    virtual void dumpState() const;

    // Transport choice and hand-over.
    virtual DataContextType getPreferredLinkType() const;
    void iRatChanged(int32_t appType, int32_t linkType, int32_t reasonCode);
    // True when a hand-over was started or scheduled.
    bool switchOverTo(DataContextType target, const std::string& reason);
    bool isSwitchOverSupported() const;
    bool hasPendingSwitch() const { return handoverBackOffTimer_ != nullptr; }
    virtual DataContextType handoverPossible(DataContextType target);
    virtual bool isMOBIKEPossible(DataContextType target, bool& useMobike);
    virtual bool shouldActOnTransportTypeChangeTo(DataContextType transport);
    void updateCurrentImsPref(const DataSettings* settings, bool flag) override { (void)settings, (void)flag; }

    // The network agent: the data service's view of the connection (network active, available).
    void updateNetworkAgent(bool active, bool available);
    const std::shared_ptr<DataConnectionAgent>& getNetworkAgent() const { return networkAgent_; }

    // DataSettingsObserver
    uint32_t getConnectionMaskFor(const DataSettings* settings) const override;
    bool hasDataAssertions(const DataSettings* settings) const override;
    void handleDataSettingsActivating(const std::shared_ptr<DataSettings>& settings) override;
    void handleDataSettingsActivated(const std::shared_ptr<DataSettings>& settings) override;
    bool handleDataSettingsActivateFailed(const std::shared_ptr<DataSettings>& settings, int32_t error,
                                          int64_t detail) override;
    void handleDataSettingsDeactivated(const std::shared_ptr<DataSettings>& settings) override;
    void handleDataSettingsAborted(const std::shared_ptr<DataSettings>& settings) override;
    uint32_t handleDataSettingsBeforeActive(const std::shared_ptr<DataSettings>& settings, bool allowed, bool& pending,
                                            bool internal) override;
    bool isInternalUse(const DataSettings* settings) const override;
    bool isOriginator(const DataSettings* settings) const override;
    bool needsInternetIfSamePdp(const DataSettings* settings) const override;
    bool deactivateWithReasonAllowed(DataContextDeactivateReason) const override { return true; }
    bool isCurrentSettings(const DataSettings* settings) const override;
    bool needToSwitchAPN(const DataSettings* settings, int32_t appType, DataContextType transport) override;
    void handleDataSettingsMOBIKEDone(const std::shared_ptr<DataSettings>& settings, bool succeeded) override;
    bool handleDataSettingsInternationalDataRoaming(const std::shared_ptr<DataSettings>& settings, bool allowed,
                                                    int32_t& error, uint32_t& mask, bool activating) override;
    bool isInternationalDataRoamingAllowed(const DataSettings* settings) override;
    void handleDataSettingsNoEffect(const std::shared_ptr<DataSettings>& settings) override;
    void handleDataSettingsNetworkDisconnect(const std::shared_ptr<DataSettings>& settings, int32_t value, uint8_t flag,
                                             uint16_t code) override;
    void handleDataSettingsDidGetPcoInfo(const std::shared_ptr<DataSettings>& settings, int32_t value, uint16_t code) override;
    bool handleDataSettingsInThrottling(const std::shared_ptr<DataSettings>& settings, uint32_t& mask, bool activating) override;
    bool handleDataSettingsDataOff(const std::shared_ptr<DataSettings>& settings, uint32_t& mask, bool activating) override;
    bool handleDataSettingsBearerUnavailability(const std::shared_ptr<DataSettings>& settings, uint32_t& mask,
                                                bool activating) override;
    // The current settings, or the other settings while the current ones are active (a hand-over target).
    bool isCurrentOrHandOverSettings(const DataSettings* settings) const;

protected:
    // Hooks of the derived kinds; the base answers are the plain connection's.
    virtual bool hasDataAssertionsTrigger(bool& asserted) const { (void)asserted; return false; }
    virtual bool activateFailedTrigger(int32_t, int64_t) { return false; }
    virtual bool activatedTrigger(const DataSettings*) { return false; }
    virtual bool otherSettingsActivatedTrigger(const DataSettings*) { return false; }
    virtual void handoverFailedTrigger(const DataSettings*) {}
    // True: the kind handled the end of a tunnel move.
    virtual bool mobikeDoneTrigger(const DataSettings*, bool) { return false; }
    virtual bool activatingTrigger(const DataSettings*) { return false; }
    virtual bool canActivateTrigger(int32_t& status) { (void)status; return false; }
    // True: the kind supplies the PDP id it reports instead of its settings' one.
    virtual bool pdpIdTrigger(int32_t& pdpId) const { (void)pdpId; return false; }
    // True: the settings' state stays out of the activation info. A plain kind reports it only
    // while cellular data is on.
    virtual bool skipSettingsStateTrigger(bool cellularDataEnabled) const { return !cellularDataEnabled; }
    // True: the activation is refused before anything else, with status.
    virtual bool rejectActivationTrigger(int32_t& status) { (void)status; return false; }
    virtual DataContextType contextSelectionTrigger(DataContextType proposed) { return proposed; }
    virtual bool willActivateTrigger(int32_t family) { (void)family; return false; }
    // True: the kind keeps a request without settings and activates later.
    virtual bool activateWithNoSettingsTrigger() { return false; }
    virtual void markTrigger() {}
    // True: a reactivation without current settings goes through a fresh activation.
    virtual bool reactivateWithoutSettingsTrigger() { return false; }
    // True: new settings are activated as soon as the connection gets them.
    virtual bool shouldActivateOnObtainingDataSettingsTrigger() { return false; }
    // Asked when the last client assertion went; immediate set takes the context down at once.
    virtual bool assertionsGoneTrigger(bool& immediate) { (void)immediate; return false; }
    virtual int32_t reviseCanActivateResult(int32_t status, DataContextType transport) { (void)transport; return status; }
    virtual bool getInterfaceNameTrigger(std::string& name) const { (void)name; return false; }
    virtual bool internalUseTrigger() const { return false; }
    virtual bool allowsReactivation() const { return true; }
    virtual bool ignoresCellularDataSwitch() const { return false; }
    virtual bool canActivateWithDataOffTrigger() const { return false; }
    // True: the connection may activate while its context is throttled after repeated errors.
    virtual bool canActivateInThrottlingTrigger(bool activating) const { (void)activating; return false; }
    // True: the connection may activate while no bearer is available.
    virtual bool canActivateWithoutBearerTrigger() const { return true; }
    // The base refuses (and says so unless quiet); the kinds that bring the line into service allow.
    virtual bool canActivateWhileNonProvisionedTrigger(bool quiet) const;
    virtual bool assertedWhenDataOffTrigger(bool, bool) const { return false; }
    // Asked while the device roams abroad, allowed being the user's data roaming switch; false
    // refuses with error.
    virtual bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool) { return allowed; }
    virtual void deactivatedTrigger() {}
    virtual void deactivatedOnNetworkDisconnectTrigger(int32_t, uint8_t, uint16_t) {}
    virtual void pcoTrigger(int32_t, uint16_t) {}
    // True: the connection objects to its settings coming up now (postpone set when it comes later).
    virtual bool activateConnectionBeforeTrigger(bool& postpone) { (void)postpone; return false; }
    // May change tearDownNow (whether the context goes down at once) or handle the update itself.
    virtual bool connectionAssertionUpdateTrigger(bool& tearDownNow) { (void)tearDownNow; return false; }
    // The base takes the connection down.
    virtual void handOverNotPossibleTrigger(int32_t family, const std::string& reason);

    fku::StaticLogger logger(const char* method) const { return makeStaticLogger(loggerName_ + ":" + method); }
    DataConnectionObserver* owner() const { return owner_; }
    bool activateOriginator() const { return activateOriginator_; }
    DataContextType getFallbackContextType() const { return fallbackContextType_; }
    void setFallbackContextType(DataContextType type) { fallbackContextType_ = type; }
    // The IMS preference mask of the settings' transport (0 for none).
    uint64_t imsPrefMaskOf(const DataSettings* settings) const;
    uint64_t imsPrefMaskOfAvailable(DataContextType transport) const;
    void setCurrentDataContextType(DataContextType type);
    // Another transport's settings that are still busy become current; else none.
    void clearCurrentDataContextType();
    bool activatingAcrossSimSwap() const { return activatingAcrossSimSwap_; }
    void setActivatingAcrossSimSwap(bool value) { activatingAcrossSimSwap_ = value; }
    void postActivateFailed(int32_t family, int32_t error);
    void cleanupFailedConnection();
    // The agent asked for a start that will not happen.
    void notifyAgentStartFailed();

private:
    void setActivateFromIdle(bool value);
    void resetActivation();
    int32_t canActivateDataSettingsForContextType(DataContextType type, bool quiet);
    void takeDown(const std::string& reason);
    // Other settings came up under the connection: they become current unless the kind objects.
    void adoptOtherSettings(const std::shared_ptr<DataSettings>& settings, const char* method, const char* verb);
    // The settings' part of an assertion update.
    void passAssertionState(DataSettings& current, bool immediate);
    bool discardPendingSwitch();
    // Where requests on the connection go: the current settings, else the baseband's, else Wi-Fi's.
    std::shared_ptr<DataSettings> requestTarget() const;
    bool startMobike(DataSettings& current, DataContextType target, const std::string& reason);
    // The shared end of an allowance question that the trigger refused.
    bool refuseAllowance(const std::shared_ptr<DataSettings>& settings, uint32_t& mask, bool activating, int32_t error);

    DataConnectionObserver* const owner_;
    const DataConnectionType type_;
    const std::string displayName_;
    const std::string loggerName_;
    int32_t activatingIpFamily_ = kDataProtocolFamilyAny;
    bool reactivationFailed_ = false;
    bool reactivating_ = false;
    std::vector<std::weak_ptr<DataConnectionAssertion>> assertions_;
    bool isCellEnabled_ = true;
    bool isIWLanEnabled_ = true;
    std::shared_ptr<DataConnectionAgent> networkAgent_;
    DataContextType currentDataContextType_ = kDataContextUnknown;
    std::array<std::shared_ptr<DataSettings>, 2> settings_;
    bool activateOriginator_ = false;
    bool activateFromIdle_ = false;
    bool asserted_ = false;
    // Set only by derived kinds: an activation across a SIM swap is not reactivated here.
    bool activatingAcrossSimSwap_ = false;
    bool marked_ = false;
    std::unique_ptr<DataTimer> handoverBackOffTimer_;
    DataContextType forceContextType_ = kDataContextUnknown;
    DataContextType fallbackContextType_ = kDataContextUnknown;
    int automaticReactivations_ = 0;
    bool shutDown_ = false;
    bool dataAttached_ = false;
};

// The general internet connection.
class DataConnectionInternet final : public DataConnection {
public:
    DataConnectionInternet(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionInternet() override;
    void updateInactivityTimeout(double seconds) override;
    bool isPermanentlyAsserted() const { return permanentlyAsserted_; }
    int32_t getLastActivationError() const { return lastActivationError_; }
    void dumpState() const override;

protected:
    bool hasDataAssertionsTrigger(bool& asserted) const override;
    bool activateFailedTrigger(int32_t error, int64_t detail) override;
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }

private:
    int32_t lastActivationError_ = 0;
    bool permanentlyAsserted_ = false;
};

// Supplementary-service (XCAP) traffic: up only when it asked itself.
class DataConnectionUT final : public DataConnection {
public:
    DataConnectionUT(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionUT() override;
    bool isRegularDataConnection() const override { return false; }

protected:
    bool activatedTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) override {
        return allowed || activateOriginator() || !activating;
    }
    bool ignoresCellularDataSwitch() const override;
    // The carrier's choice to ignore the data switch also answers its settings' data-off notice.
    bool canActivateWithDataOffTrigger() const override { return ignoresCellularDataSwitch(); }
};

// The PDN on which the carrier authenticates the tethering subscription.
class DataConnectionWirelessModemAuthentication final : public DataConnection {
public:
    DataConnectionWirelessModemAuthentication(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionWirelessModemAuthentication() override;
    void dumpState() const override;
    bool activateConnectionBeforeTrigger(bool& postpone) override;

private:
    bool authenticationInProgress_ = false;
};

// The PDN that carries the tethered traffic: asserted while tethering is.
class DataConnectionWirelessModemTraffic final : public DataConnection {
public:
    DataConnectionWirelessModemTraffic(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionWirelessModemTraffic() override;
    void dumpState() const override;
    bool isTetheringAsserted() const;
    bool activateConnectionBeforeTrigger(bool& postpone) override;
    bool connectionAssertionUpdateTrigger(bool& keep) override;
    bool tetheringAssertedAtLastCheck() const { return tetheringAsserted_; }

protected:
    bool hasDataAssertionsTrigger(bool& asserted) const override;
    void deactivatedTrigger() override;

private:
    bool tetheringAsserted_ = false;
};

// Keeps the two tethering PDNs from running at once on different contexts: the traffic PDN goes
// down before the authentication PDN comes up, and may not come back meanwhile.
// Whether tethering is asked for: the explicit tethering assertion, or a context holder whose
// verified process name carries the tethering needle. Names a client puts in its own request never
// count: any client could name itself after the tethering service.
class DataConnectionTetheringManager {
public:
    static constexpr const char* kNeedle = "Quorvandellipastrenix";
    static DataConnectionTetheringManager& instance();
    void setTetheringAsserted(bool asserted);
    bool isTetheringAsserted() const { return tetheringAsserted_; }
    // Holder names as the client service verified them.
    static bool isTetheringHolder(const std::string& verifiedName);

    void setAuthConnection(DataConnection* connection) { auth_ = connection; }
    void setTrafficConnection(DataConnection* connection) { traffic_ = connection; }
    // A destroyed connection is forgotten, so nothing reaches it at shutdown.
    void forget(const DataConnection* connection);
    bool isTrafficActivationAllowed() const;
    bool handleActivateConnectionBeforeTrigger(bool forAuthentication);
    bool deactivateTrafficForAuthentication();
    void activateAuthenticationAfterTraffic();
    bool deactivatedTrafficForAuthentication() const { return deactivatedAuthConnection_; }
    void dumpState() const;

private:
    void reset();

    DataConnection* auth_ = nullptr;
    DataConnection* traffic_ = nullptr;
    bool trafficActive_ = false;
    bool authActive_ = false;
    bool deactivatedAuthConnection_ = false;
    bool tetheringAsserted_ = false;
};

// The connection object of a kind; none for a value above the count.
std::unique_ptr<DataConnection> createDataConnection(DataConnectionObserver* owner, DataConnectionType type);
