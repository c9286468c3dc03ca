#pragma once
// The data service: one connection per kind, the Wi-Fi data driver, the availability table and
// the caches other components query without waiting. Every change runs as a block on the
// controller's serial queue and is dropped once shutdown started; queries read the caches under
// the state lock. The state lock, the QoS lock and the non-asserted wait's lock are never held
// together, and nothing is published while one is held.
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/Data/DataConnection.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/DataTimer.h"
#include "QRM/Modules/Data/TechDataDriver.h"
#include "QRM/Modules/Data/iWLANPolicyInterface.h"
#include "QRM/Modules/SMS/RestAssertionManager.h"
#include "Telvane/Source/Capabilities/SubscriberIdentity.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"
#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

namespace kestros::fku {
class RestModule;
}
class DataCollocationCommon;
class DataiRatController;

class WiFiKeepAliveController;

class DataServiceController final : public DataServiceInterface,
                                    public DataConnectionObserver,
                                    public DataDriverObserver,
                                    public std::enable_shared_from_this<DataServiceController> {
public:
    static constexpr int kQosSlots = 10;
    static constexpr uint32_t kShutdownSafetyMs = 3000;
    static constexpr const char* kName = "DATA:ServiceController";

    // Builds the controller, hands it to the service manager's kQpcServices stage when one is
    // given, and activates it.
    static std::shared_ptr<DataServiceController> createWithParameters(ServiceManager* serviceManager);
    explicit DataServiceController(int32_t contextCount);
    ~DataServiceController() override;

    // ---- DataServiceInterface ----
    bool bootstrap() override;
    void shutdownNotificationDispatch() override;
    void catchUpTimers() override { wakeDataTimers(); }
    void deactivateNonAsserted() override;
    bool waitForDeactivateNonAsserted(int seconds) override;
    void setConnectionActive(uint32_t mask, bool activate, uint32_t family, const std::string& reason) override;
    void setContextActiveById(int32_t contextId, bool activate, uint32_t family, const std::string& reason) override;
    bool getActiveById(int32_t contextId) override;
    void getActiveAndIdByMask(uint32_t mask, int32_t& contextId, bool& active, int32_t& contextType) override;
    int32_t getIdByMask(uint32_t mask) override;
    uint32_t getActiveFamilyById(int32_t contextId) override;
    uint32_t getAvailableFamilyById(int32_t contextId) override;
    int32_t getLastInternetActivateError() override;
    size_t getDataStatus(int32_t contextId, int64_t* out, size_t capacity) override;
    std::vector<bool> getServiceAvailability() override;
    std::vector<DataConnectionAvailability> getConnectionsAvailability() override;
    std::string getNetworkInterfaceByConnection(uint32_t connectionType) override;
    void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) override;
    void reInitThrottleTimer(const std::string& reason, int32_t contextId, bool resetCounter) override;
    void handlePacketContextCellChanged(bool changed) override;
    void handleAPNSettingsChange(DataSettingsUpdateReason reason) override;
    void deactivateAllContexts(DataContextDeactivateReason reason, bool basebandOnly) override;
    void requestQos(uint32_t mask, const kestros::plist::Value& info, int64_t& index) override;
    void releaseQos(uint64_t index) override;
    void setPacketNotificationFilter(uint32_t mask, bool enabled, const kestros::plist::Value& info) override;
    void dropIPPackets(uint32_t mask, const kestros::plist::Value& packets) override;
    void setQuality(uint32_t mask, bool good, uint32_t family) override;
    void resetNetworkSettings(kestros::dispatch::Group group) override;
    void assertionUpdate(uint32_t mask, bool immediate) override;
    void reactivateAsserted(const std::string& reason, bool force) override;
    void setTetheringAssertion(bool asserted) override;
    bool getTetheringAssertion() override;
    void setPdpAssertionHolders(int32_t contextId, const std::vector<std::string>& holders) override;
    std::vector<std::string> getCollocationValues(int32_t contextId) override;
    void setHighPriorityCellularData(bool enabled) override;
    void dumpState() override;

    // QoS with its owner: only the owner releases its slot, and closing the owner frees it.
    void requestQosFor(const std::string& owner, uint32_t mask, const kestros::plist::Value& info, int64_t& index);
    bool releaseQosFor(const std::string& owner, uint64_t index);
    void requestQosForOwner(const std::string& owner, uint32_t mask, const kestros::plist::Value& info,
                            int64_t& index) override {
        requestQosFor(owner, mask, info, index);
    }
    void releaseQosForOwner(const std::string& owner, uint64_t index) override { (void)releaseQosFor(owner, index); }
    void releaseQosOwnedBy(const std::string& owner) override;
    // A driver reports that the flow of a slot is gone.
    void QosReleased(uint64_t index);

    void activateController();
    // The service manager's boot step: activation.
    void bootstrap(kestros::dispatch::Group::Token token);
    void assertConnection(const std::shared_ptr<DataConnectionAssertion>& assertion);
    void removeConnectionAssertion(DataConnectionType type);
    void setAsserted(DataConnectionType type, bool asserted) override;
    void setConnectionForceContextType(DataConnectionType type, bool force, DataContextType contextType, bool switchNow) override;
    // Reactivates what is asserted, then every collocation posts its context state.
    void reactivateAssertedAndPostState(const std::string& reason, bool force) override;
    void postConnectionContextState(DataConnectionType type, const std::string& reason) override;
    void postContextStateById(const std::string& reason, int32_t contextId) override;
    void resetThrottlingByConnection(uint32_t mask) override;
    // Stores a new NAI selection when the carrier allows one; false when nothing changed. A change
    // resets the packet handlers' APNs and tears every context down.
    bool setNAISelection(const std::string& selection) override;
    // Cache queries, from any thread.
    bool shouldWaitForBringUpComplete(uint32_t connectionType) override;
    DataContextType getTransportTypeByConnection(int32_t connectionType) override;
    bool getActiveByMask(uint32_t mask) override;
    bool getContextConfiguredByMask(uint32_t mask, DataContextType contextType) override;
    // No baseband data driver reports dormancy on this device: stays 0.
    uint32_t getCachedDormancyMask() override;
    void setInactivityTimeout(int32_t contextId, double seconds);
    // A client reports that data stopped flowing on the kind; queued.
    void processDataTransferFailure(DataConnectionType type) override;
    // Stores the names into the collocation of the context; queued.
    void setCollocationValues(int32_t contextId, std::vector<std::string> values);
    void wakeDataTimers();
    bool recalculateConnectionAvailability(bool force, const std::string& reason);
    bool isShuttingDown() const { return shuttingDown_.load(); }
    bool isTornDown() const { return tornDown_.load(); }
    void handleRadioModuleCreated();

    // The kQpcServices stage: tear the contexts down, holding the stage at most kShutdownSafetyMs.
    void shutdown(ShutdownStage stage, const ServiceManager::GroupTokens& tokens);
    void shutDownDataService(kestros::dispatch::Group::Token token);

    // ---- Radio, call and transport events (all queued unless noted) ----
    void iRatChanged(int32_t appType, int32_t linkType, int32_t reasonCode);
    void iWLanPolicyChanged(uint32_t typeMask, bool enabled);
    void handleCallActive();
    void handleCallInactive();
    void handleKernixPdpReady();
    void handleImsFeatureChanged(bool cellular, bool wifi);
    void dataAttachChanged(bool attached);
    void handleNewServingNetwork();
    // Runs also after shutdown started.
    void setBlockInCallHandover(bool blocked);
    bool isInCall() const override { return isInCall_.load(); }
    bool isInCallHandoverBlocked() const override { return inCallHandoverBlocked_.load(); }
    // Clears the IMS connection's not-subscribed block; queued.
    void resetUnsubscribe() override;
    void setConnectionDeactivateDelay(DataConnectionType type, bool delay);
    // The caller's thread: the packet-data managers lock themselves.
    void setFirstInterfaceAvailability(bool available, InterfaceAvailabilitySource source);
    void enterLowPower(std::function<void(bool)> completion);
    void updateTechPolicyNames(std::set<std::string> names);
    void updateTechPolicyIds(std::set<int32_t> ids);
    // The baseband data driver's pass-throughs: there is none on this device, so the flag goes
    // nowhere and the answers are the "no driver" ones.
    struct BasebandDriverState {
        int32_t first = 0;
        int32_t second = 0;
        bool operator==(const BasebandDriverState&) const = default;
    };
    void setBasebandDriverFlag(bool) {}
    BasebandDriverState getBasebandDriverState() const { return {}; }
    int32_t getBasebandDriverValue() const { return -1; }
    std::optional<int32_t> getBasebandDriverMode() const { return std::nullopt; }
    // The Wi-Fi tunnels' keep-alive, made once on the Wi-Fi driver's first request for its contexts.
    std::shared_ptr<WiFiKeepAliveController> getKeepAliveController() const override;
    void createKeepAliveController(int32_t contextCount) override;
    // The link-preference and Wi-Fi policy controllers; a missing one is a programming error.
    std::shared_ptr<DataiRatController> getiRatController() const override;
    std::shared_ptr<iWLANPolicyInterface> getPolicyController() const override;
    // The Wi-Fi data driver's preferred hand-over technology, lower case.
    std::string getHOPreferredMode_sync() const;

    // ---- Property sinks, SIM mode, subscriber and APN changes ----
    static constexpr const char* kRadioSimModePath = "/tvn/props/rs_mode";
    static constexpr const char* kSubscriberDataIdStatePath = "/tvn/props/subscriber_data_id_state";
    // What the property bus delivers: stored, then handled on the queue.
    void onRadioSimModePublished(const kestros::qpc::qpc_object_t& value);
    void onSubscriberDataIdStatePublished(const kestros::qpc::qpc_object_t& value);
    void handleCellularDataBundleUpdated();
    int32_t handleTetheringSettingsChange_sync(int32_t setting);
    int32_t handleOTAAPNSettingsChange(int32_t value);
    bool handleOTAAPNSettingsChange(bool on) override { return handleOTAAPNSettingsChange(static_cast<int32_t>(on)) != 0; }
    // The last Tech policy change that named the type decides; every type is allowed until then.
    bool getiWLanPolicy(DataConnectionType type) const override { return (iWLanPolicyRefused_ & (1u << type)) == 0; }
    RadioSimMode getRadioSimMode_sync() const { return radioSimMode_; }
    const SubscriberIdentityPair& getSubscriberDataIdState_sync() const { return subscriberDataIdState_; }

    // ---- DataConnectionObserver ----
    kestros::dispatch::QueuePtr getQueue() const override { return queue_; }
    void handleActivateConnectionFailed(DataConnectionType type, int32_t error, DataContextType fallback) override;
    void requestReactivation(DataConnectionType type, int32_t family, const std::string& reason) override;
    void setLastInternetActivateError_sync(int32_t error) override;
    int32_t getContextCount() const override { return contextCount_; }
    // No baseband: IMS is served only over Wi-Fi, by the Wi-Fi calling service mask.
    uint64_t getImsPrefMask(DataContextType transport) const override;
    bool providesNetworkAgents() const override { return true; }

    // ---- DataDriverObserver ----
    bool setDataSettingsForConnection(const TechDataDriverInterface* driver, DataConnectionType type,
                                      const std::shared_ptr<DataSettings>& settings, bool& changed) override;
    bool dataServiceConfigStateDidChange(const TechDataDriverInterface* driver, DataConnectionType type) override;
    int32_t canConnectionActivate(DataConnectionType type, bool quiet) override;
    void pdpContextDownCheck() override;
    std::string getCellularInternetInterfaceName() override;
    // Every kind the data service made a connection for.
    bool isConnectionTypeSupported(DataConnectionType type) const override;
    void reactivateConnection(DataConnectionType type) override;

    // Asked of the connections themselves, on the queue. A missing connection answers -1 or false;
    // a connection without a context answers -2, as no baseband data driver can confirm it has none.
    int32_t getIdByConnection_sync(DataConnectionType type) const;
    bool isContextConfiguredByConnection_sync(DataConnectionType type, DataContextType contextType) const;
    bool getActiveByMask_sync(uint32_t mask) const;

    // For tests: the driver and the connections, on the queue.
    TechDataDriver* getTechDataDriver_sync() const { return techDriver_.get(); }
    DataConnection* getConnection_sync(DataConnectionType type) const;

private:
    uint32_t iWLanPolicyRefused_ = 0;
    struct ConnectionRecord {
        int32_t idByMask = -1;
        bool configured[2] = {false, false};
        int32_t id = -1;
        bool active = false;
        bool activeByMask = false;
        bool networkActive = false;
        DataContextType activeOver = kDataContextUnknown;
        std::string currentInterface;
        bool waitForBringUp = false;
        DataContextType transportType = kDataContextUnknown;
        bool operator==(const ConnectionRecord&) const = default;
    };
    struct ContextRecord {
        DataProtocolFamily familyActive = kDataProtocolFamilyAny;
        DataProtocolFamily familyAvailable = kDataProtocolFamilyAny;
        bool active = false;
        std::array<int32_t, 10> status{};
        int32_t statusCount = 0;
    };
    struct QosSlot {
        int32_t transport = kDataContextUnknown;
        bool inUse = false;
        std::string owner;
    };

    // Runs block on the queue unless shutdown started (or always, when asked).
    void enqueue(std::function<void()> block, bool evenWhenShuttingDown = false);
    fku::StaticLogger logger(const char* method) const { return makeStaticLogger(std::string(kName).append(":").append(method)); }
    DataConnection* connectionFor(uint32_t mask, const char* method) const;
    void subscribeEvents();
    void setConnectionActive_sync(DataConnectionType type, bool activate, int32_t family, const std::string& reason);
    void reactivateAsserted_sync(const std::string& reason, bool force);
    void updateStateCache_locked();
    void updateContextStatusCache_locked();
    void forEachCollocation(const std::function<void(DataCollocationCommon&)>& visit) const;
    void deactivateNonAsserted_sync();
    void broadcastNonAssertedDone();
    void pdpContextActiveCountChanged(int32_t count);
    void tearDown_sync();
    void finishShutdown(const char* text);
    void sendAvailabilityEvent(const std::vector<DataConnectionAvailability>& table);
    void subscribeRadioEvents();
    // Run once on the queue by the start (bootstrap).
    void subscribeEvents_sync();
    void bindPropertySinks();
    void handlePacketContextCellChanged_sync(bool inHomeCountry);
    void refreshInterfaceAvailability_sync();
    void handleImsFeatureChanged_sync(bool cellular, bool wifi);
    void handleSimModeChange_Sync(RadioSimMode previous);
    void handleSubscriberDataIdStateChange_sync();
    void handleCellularDataBundleUpdated_sync();
    void resetPacketHandlerApns_sync();
    void reportVoiceServiceStatus(bool active);

    const int32_t contextCount_;
    kestros::dispatch::QueuePtr queue_;
    std::vector<std::unique_ptr<DataConnection>> connections_;
    std::unique_ptr<TechDataDriver> techDriver_;
    std::shared_ptr<iWLANPolicyInterface> policyController_;
    std::atomic<bool> shuttingDown_{false};
    std::atomic<bool> tornDown_{false};
    std::vector<boost::signals2::connection> eventConnections_;
    bool startEventsSubscribed_ = false;
    std::optional<kestros::dispatch::Group::Token> shutdownToken_;
    std::unique_ptr<DataTimer> shutdownSafetyTimer_;
    bool radioModuleCreated_ = false;  // queue only
    bool activated_ = false;           // queue only
    std::atomic<bool> isInCall_{false};
    std::atomic<bool> inCallHandoverBlocked_{false};
    bool metricCountersStarted_ = false;  // queue only
    RadioSimMode radioSimMode_ = RadioSimMode::kUnknown;  // queue only
    SubscriberIdentityPair subscriberDataIdState_;         // queue only
    std::unique_ptr<kestros::fku::RestModule> rest_;
    mutable std::mutex keepAliveMutex_;
    std::shared_ptr<WiFiKeepAliveController> keepAlive_;
    std::map<int32_t, std::shared_ptr<DataConnectionAssertion>> pdpAssertionRecords_;  // queue only

    mutable std::mutex stateMutex_;
    std::vector<DataConnectionAvailability> availability_;
    bool firstRecalculation_ = true;
    bool stateCacheUpdatePending_ = false;
    uint32_t cachedDormancyMask_ = 0;
    std::vector<ConnectionRecord> connectionCache_;
    std::vector<ContextRecord> contextCache_;
    int32_t lastInternetActivationError_ = 0;
    bool tetheringAssertion_ = false;

    std::mutex qosMutex_;
    std::array<QosSlot, kQosSlots> qos_;

    std::mutex nonAssertedMutex_;
    std::condition_variable nonAssertedCond_;
    bool nonAssertedDone_ = true;
};

// A programming error of the data service: logs the asterisk block with the condition and text on
// log, then reports the condition as failed at line and stops the process.
[[noreturn]] void dataServiceAssertionFailure(const fku::StaticLogger& log, const char* condition, const char* text, int line);
#define DATA_SERVICE_ASSERT(log, cond, condition, text) \
    ((cond) ? static_cast<void>(0) : ::dataServiceAssertionFailure((log), (condition), (text), __LINE__))

// The controller the daemon runs (none before start-up created it).
std::shared_ptr<DataServiceController> copyDataServiceController();
// The daemon's start-up step: create the data service and make it the shared one.
void startDataService();
