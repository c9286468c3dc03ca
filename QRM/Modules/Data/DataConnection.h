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
#include "QRM/Modules/Data/DataTypes.h"
#include "kestros/dispatch/Queue.h"

// A client assertion on one connection kind.
struct DataConnectionAssertion {
    DataConnectionType type = kDataConnectionInternet;
    std::string name;
};

// What a connection asks of the data service that owns it.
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
};

class DataConnection : public DataSettingsObserver {
public:
    // Automatic reactivations of a connection that keeps going down without an error, before it
    // waits for the next request (an unbounded loop would flood the log for ever).
    static constexpr int kMaxAutomaticReactivations = 3;

    DataConnection(DataConnectionObserver* owner, std::string name, DataConnectionType type);
    ~DataConnection() override;

    const std::string& getLoggerName() const { return loggerName_; }
    std::string getName() const override { return displayName_; }
    DataConnectionType getConnectionType() const override { return type_; }

    int32_t canActivate(bool quiet);
    void activateConnection(int32_t family, const std::string& reason, const std::string& requester);
    void deactivateConnection(int32_t family, const std::string& reason, const std::string& requester);
    void reactivateConnection();
    bool reactivationRequired(int32_t& pdpId, int32_t& priority, bool force);
    bool prepareToReactivate();
    // True when the connection is to be activated now.
    bool setDataSettings(DataContextType type, const std::shared_ptr<DataSettings>& settings, bool& changed);
    void fallbackActivate(DataContextType type);
    bool enableBBContext(bool enable);
    bool enableiWLanContext(bool enable);
    void shutdown() { shutDown_ = true; }
    void dataAttachChanged(bool attached) { dataAttached_ = attached; }
    bool isDataAttached() const { return dataAttached_; }
    // A call ended; kinds that hold back work during calls resume it.
    virtual void callEnded() {}
    bool isShutDown() const { return shutDown_; }

    bool isActive() const;
    bool isActivePosted() const { return isActive(); }
    int32_t getPdpId() const;
    bool hasSettingsForContextType(DataContextType type) const override;
    std::shared_ptr<DataSettings> getCurrentSettings() const;
    std::shared_ptr<DataSettings> getSettingsForContextType(DataContextType type) const;
    DataContextType getCurrentTransportType() const;
    std::string getInterfaceName(bool fallBack) const;
    bool waitsForBringUpComplete() const;

    void setConnectionAsserted(bool asserted);
    void addAssertion(const std::weak_ptr<DataConnectionAssertion>& assertion);
    void removeAssertion();
    void updateAssertionState(bool immediate);
    bool isAsserted() const { return asserted_ || !assertions_.empty(); }
    int32_t requestQos(int32_t family, int32_t flow, const kestros::plist::Value& params, int32_t index);
    void setForceContextType(bool set, DataContextType type, bool switchNow);
    DataContextType getForceContextType() const override { return forceContextType_; }
    virtual void updateInactivityTimeout(double) {}
    virtual void availabilityFollowUp() {}
    virtual bool resetUnsubscribe() { return false; }
    virtual void dumpState() const;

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
    bool needsInternetIfSamePdp(const DataSettings*) const override { return false; }
    bool deactivateWithReasonAllowed(DataContextDeactivateReason) const override { return true; }
    bool isCurrentSettings(const DataSettings* settings) const override;

protected:
    // Hooks of the derived kinds; the base answers are the plain connection's.
    virtual bool hasDataAssertionsTrigger(bool& asserted) const { (void)asserted; return false; }
    virtual bool activateFailedTrigger(int32_t, int64_t) { return false; }
    virtual bool activatedTrigger(const DataSettings*) { return false; }
    virtual bool activatingTrigger(const DataSettings*) { return false; }
    virtual bool canActivateTrigger(int32_t& status) { (void)status; return false; }
    virtual bool internalUseTrigger() const { return false; }
    virtual bool allowsReactivation() const { return true; }
    virtual bool ignoresCellularDataSwitch() const { return false; }
    virtual bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool) { return allowed; }
    virtual void deactivatedTrigger() {}

    fku::StaticLogger logger(const char* method) const { return makeStaticLogger(loggerName_ + ":" + method); }
    DataConnectionObserver* owner() const { return owner_; }
    bool activateOriginator() const { return activateOriginator_; }

private:
    void setCurrentDataContextType(DataContextType type);
    void clearCurrentDataContextType() { setCurrentDataContextType(kDataContextUnknown); }
    void setActivateFromIdle(bool value);
    void postActivateFailed(int32_t family, int32_t error);
    void cleanupFailedConnection();
    void resetActivation();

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
    DataContextType currentDataContextType_ = kDataContextUnknown;
    std::array<std::shared_ptr<DataSettings>, 2> settings_;
    bool activateOriginator_ = false;
    bool activateFromIdle_ = false;
    bool asserted_ = false;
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

protected:
    bool activatedTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) override {
        return allowed || activateOriginator() || !activating;
    }
    bool ignoresCellularDataSwitch() const override;
};

// Visual voicemail, OTA activation, provisioning and device management: plain connections with
// their own names that do not follow the user's cellular-data switch.
class DataConnectionSpecial final : public DataConnection {
public:
    DataConnectionSpecial(DataConnectionObserver* owner, std::string name, DataConnectionType type)
        : DataConnection(owner, std::move(name), type) {}

protected:
    bool ignoresCellularDataSwitch() const override { return true; }
};

// The two tethering connections; the manager below decides for both.
class DataConnectionTethering final : public DataConnection {
public:
    DataConnectionTethering(DataConnectionObserver* owner, DataConnectionType type);

protected:
    bool hasDataAssertionsTrigger(bool& asserted) const override;
};

// Whether tethering is asked for: any holder of the tethering assertion, or a context holder whose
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
    void dumpState() const;

private:
    bool tetheringAsserted_ = false;
};

// The connection object of a kind; none for a value above the count.
std::unique_ptr<DataConnection> createDataConnection(DataConnectionObserver* owner, DataConnectionType type);
