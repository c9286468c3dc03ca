#pragma once
// The MMS, bootstrap, roaming-bypass and internal-probe connections: plain connections that follow
// only the activations they asked for themselves, with their own roaming, data-off and mask rules.
// The IMS and emergency connections choose their transport themselves.
#include <functional>
#include <memory>

#include "QRM/Modules/Data/DataConnection.h"

// What the MMS controller allows; it registers itself in one process-wide slot.
class MMSConnectionRules {
public:
    virtual ~MMSConnectionRules() = default;
    virtual bool isAllowedWhileDataRoaming() = 0;
    virtual bool isAllowedWhileDataOff() = 0;
    // Empty while no controller registered; never creates one.
    static std::shared_ptr<MMSConnectionRules> getShared();
    static void registerShared(std::shared_ptr<MMSConnectionRules> rules);
};

class DataConnectionMMS final : public DataConnection {
public:
    DataConnectionMMS(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionMMS() override;
    bool isRegularDataConnection() const override { return false; }
    // error becomes -4 when this connection asked and the controller does not allow roaming.
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;

protected:
    bool activatedTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }
    // The controller's carrier rule lets it come up with cellular data off; it is not kept up
    // for that alone.
    bool canActivateWithDataOffTrigger() const override;
    bool skipSettingsStateTrigger(bool) const override { return false; }
};

class DataConnectionBootstrap final : public DataConnection {
public:
    DataConnectionBootstrap(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionBootstrap() override;
    bool getStateOverride(int32_t&) const override { return true; }
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) override {
        return allowed || activateOriginator() || !activating;
    }

protected:
    bool activatedTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool internalUseTrigger() const override { return activateOriginator(); }
    bool getInterfaceNameTrigger(std::string& name) const override;
    bool skipSettingsStateTrigger(bool) const override { return false; }
    // Deferring needs a data plan monitor, which this system has not: nothing is ever held.
    bool willActivateTrigger(int32_t family) override;
    bool activateWithNoSettingsTrigger() override;
    bool canActivateTrigger(int32_t& status) override;
    bool canActivateInThrottlingTrigger(bool activating) const override { return activateOriginator() || !activating; }
    bool canActivateWhileNonProvisionedTrigger(bool) const override { return true; }
    // Nobody asks for it any more: the context goes at once.
    bool assertionsGoneTrigger(bool& immediate) override {
        immediate = true;
        return true;
    }
};

class DataConnectionBootstrapRoamingInternetBypass final : public DataConnection {
public:
    DataConnectionBootstrapRoamingInternetBypass(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionBootstrapRoamingInternetBypass() override;
    bool getStateOverride(int32_t& pdpId) const override {
        pdpId = 0;
        return true;
    }
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) override;

protected:
    bool activatedTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool internalUseTrigger() const override { return activateOriginator(); }
    bool canActivateTrigger(int32_t& status) override;
    bool getInterfaceNameTrigger(std::string& name) const override;
    bool skipSettingsStateTrigger(bool) const override { return false; }
    bool canActivateInThrottlingTrigger(bool activating) const override { return activateOriginator() || !activating; }
    bool canActivateWhileNonProvisionedTrigger(bool) const override { return true; }
};

class DataConnectionInternalDataProbe final : public DataConnection {
public:
    DataConnectionInternalDataProbe(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionInternalDataProbe() override;
    // Probes never show in a context's connection mask.
    uint32_t getConnectionMaskFor(const DataSettings*) const override { return 0; }
};

// The IMS connection ("iw5"): goes where the transports' IMS preference masks serve IMS, blocks
// itself after a not-subscribed refusal, stays on its transport during a call unless the carrier
// lets calls move, follows a carrier rule abroad and stays up with cellular data off.
class DataConnectionIM final : public DataConnection {
public:
    static constexpr uint32_t kDeactivateDelayMs = 2000;
    DataConnectionIM(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionIM() override;
    // Replaces how IMS is brought down when no transport can carry it (tests); none restores
    // system determination's.
    static void setImsBringDown(std::function<void()> bringDown);

    void setDeactivateDelay(bool delay) override { delayDeactivation_ = delay; }
    bool getDeactivateDelay(uint32_t& ms) const override;
    bool isRegularDataConnection() const override { return false; }
    void handleCallInactive() override;
    bool resetUnsubscribe() override;
    bool isUnsubscribed() const { return unsubscribed_; }
    DataContextType handoverPossible(DataContextType target) override;
    void updateCurrentImsPref(const DataSettings* settings, bool flag) override;
    bool servesIMS() const override { return true; }
    bool deactivateWithReasonAllowed(DataContextDeactivateReason reason) const override;
    bool servesIMSDuringApnChange() const override { return true; }
    bool isMOBIKEPossible(DataContextType target, bool& useMobike) override;
    bool shouldActOnTransportTypeChangeTo(DataContextType transport) override;
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
    DataContextType contextSelectionTrigger(DataContextType proposed) override;
    int32_t reviseCanActivateResult(int32_t status, DataContextType transport) override;

protected:
    bool hasDataAssertionsTrigger(bool& asserted) const override;
    bool assertedWhenDataOffTrigger(bool, bool second) const override { return second; }
    bool activateFailedTrigger(int32_t error, int64_t detail) override;
    bool activatedTrigger(const DataSettings* settings) override;
    bool otherSettingsActivatedTrigger(const DataSettings* settings) override;
    void handoverFailedTrigger(const DataSettings*) override;
    bool mobikeDoneTrigger(const DataSettings* settings, bool) override {
        activatedTrigger(settings);
        return false;
    }
    bool canActivateWithoutBearerTrigger() const override { return false; }
    void deactivatedTrigger() override;
    bool ignoresCellularDataSwitch() const override { return true; }
    bool canActivateWithDataOffTrigger() const override { return true; }
    bool canActivateTrigger(int32_t& status) override;
    bool rejectActivationTrigger(int32_t& status) override { return canActivateTrigger(status); }
    void handOverNotPossibleTrigger(int32_t family, const std::string& reason) override;
    bool allowsReactivation() const override { return false; }

private:
    bool inCallWithoutHandover() const;
    bool delayDeactivation_ = false;
    bool unsubscribed_ = false;
};

// What the emergency connection reads of the registration.
struct EmergencyRegistration {
    int32_t status = 4;      // registered home
    int32_t technology = 7;  // LTE
    bool emergencyOverIMS = true;
    bool lteLimitedService = false;
};

// The emergency connection ("Em"): over the baseband only where the network offers emergency
// calls over IMS on LTE, over Wi-Fi only while not registered on a cellular network; a failed LTE
// attempt falls back to Wi-Fi under the same condition.
class DataConnectionEm final : public DataConnection {
public:
    static constexpr int32_t kErrorNoBasebandSettings = -8;
    static constexpr int32_t kErrorBasebandDoesNotQualify = -5;
    static constexpr int32_t kErrorRegistered = -1;

    DataConnectionEm(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionEm() override;
    // Replaces the registration reader (tests); none restores the radio module's.
    static void setRegistrationSource(std::function<EmergencyRegistration()> source);

    void activateConnection(int32_t family, const std::string& reason, const std::string& requester) override;
    bool isRegularDataConnection() const override { return false; }
    bool handleDataSettingsActivateFailed(const std::shared_ptr<DataSettings>& settings, int32_t error,
                                          int64_t detail) override;
    bool servesIMS() const override { return true; }
    bool servesEmergency() const override { return true; }
    bool deactivateWithReasonAllowed(DataContextDeactivateReason reason) const override;
    bool servesIMSDuringApnChange() const override { return true; }
    DataContextType getPreferredLinkType() const override;

protected:
    bool hasDataAssertionsTrigger(bool& asserted) const override;
    bool assertedWhenDataOffTrigger(bool, bool) const override { return true; }
    bool ignoresCellularDataSwitch() const override { return true; }
    bool canActivateWithDataOffTrigger() const override { return true; }
    bool allowsReactivation() const override { return false; }
};

// Visual voicemail: abroad it runs when the user allows roaming or the carrier lets it ignore the
// switch, and follows only its own activations.
class DataConnectionVVM final : public DataConnection {
public:
    DataConnectionVVM(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionVVM() override;
    bool isRegularDataConnection() const override { return false; }
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;

protected:
    bool activatedTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool ignoresCellularDataSwitch() const override { return true; }
    // With cellular data off its state counts only where the carrier lets it ignore the switch.
    bool skipSettingsStateTrigger(bool cellularDataEnabled) const override;
};

// Over-the-air activation: a not-subscribed refusal switches the data service to the carrier's
// OTA APN, a heartbeat runs while it is up when the carrier needs one, and a lost attach in OTA
// APN mode resets the baseband.
class DataConnectionOTAActivation final : public DataConnection {
public:
    static constexpr uint32_t kHeartbeatSeconds = 240;
    DataConnectionOTAActivation(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionOTAActivation() override;
    void dataAttachChanged(bool attached) override;
    void dumpState() const override;
    bool isActivatingOverOTAAPN() const { return activatingOverOTAAPN_; }
    bool isHeartbeatRunning() const { return heartbeatRunning_; }
    // Replaces the heartbeat timer of the mobile helper (tests); none restores it.
    static void setHeartbeatStarter(std::function<void(bool start, uint32_t seconds)> starter);

protected:
    bool activateFailedTrigger(int32_t error, int64_t detail) override;
    bool activatedTrigger(const DataSettings* settings) override;
    void deactivatedTrigger() override;
    bool internalUseTrigger() const override { return activateOriginator(); }
    bool ignoresCellularDataSwitch() const override { return true; }
    bool canActivateWhileNonProvisionedTrigger(bool) const override { return true; }

private:
    bool activatingOverOTAAPN_ = false;
    bool heartbeatRunning_ = false;
};

// Data plan provisioning pages and device-management sessions: up while the line is not
// provisioned, internal use only when they asked.
class DataConnectionProvisioning final : public DataConnection {
public:
    DataConnectionProvisioning(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionProvisioning() override;
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) override {
        return allowed || activateOriginator() || !activating;
    }
    // Its own pages load while the context is throttled.
    bool canActivateInThrottlingTrigger(bool activating) const override { return activateOriginator() || !activating; }
    bool canActivateWhileNonProvisionedTrigger(bool) const override { return true; }

protected:
    bool internalUseTrigger() const override { return activateOriginator(); }
    bool ignoresCellularDataSwitch() const override { return true; }
    // Both report their settings' PDP id and state whatever the data switch: the subscriber
    // service that would say "not provisioned" is not on this device.
    bool skipSettingsStateTrigger(bool) const override { return false; }
};

class DataConnectionOMADM final : public DataConnection {
public:
    DataConnectionOMADM(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionOMADM() override;
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) override {
        return allowed || activateOriginator() || !activating;
    }
    bool canActivateWhileNonProvisionedTrigger(bool) const override { return true; }

protected:
    bool internalUseTrigger() const override { return activateOriginator(); }
    bool ignoresCellularDataSwitch() const override { return true; }
    bool skipSettingsStateTrigger(bool) const override { return false; }
};

// A phone-number registration result from the entitlement client, told to clients as event 106.
struct PhoneNumberRegistrationResult {
    std::string phoneNumber;
    std::string signature;  // base64
    std::string verification;
    std::string imsi;
};
// False (logged) when nothing was sent: no signature, or one that is not base64.
bool notifyPhoneNumberRegistrationResult(const PhoneNumberRegistrationResult& result);
