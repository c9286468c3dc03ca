#pragma once
// The hardware manager: the one object of the daemon that owns the NFC controller and the secure
// element, and serves them to system clients as "com.quillon.tapnard.hwmanager".
//
// Queues: the listener delivers on the process root queue; every client connection delivers its
// calls on one serial queue, "TapnardQpcConnection"; calls that touch the controller move to the
// work queue "_NFHardwareManager". Both target the root queue.
//
// Locks: the manager's lock guards the running state, the hardware-loaded flag, the three
// information records and the driver session of an RF settings read. The session-queue lock
// guards the current and the queued sessions; when both are held it is the outer one.
//
// The hardware is loaded at the first entitled connection, not at start: a failed load refuses
// that client and the next connection tries again.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Object.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/nfc/Driver.h"
#include "kestros/nfc/NFClientAppStateObserver.h"
#include "kestros/nfc/NFPowerObserver.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"
#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"
#include "tapnard/HardwareManager/NFSession.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapperDelegate.h"

namespace tapnard {

// The persistent field-detect switch in the daemon's standard preference store.
inline constexpr char kNFFieldDetectPreferenceKey[] = "FieldDetect";
// The secure element's sequence counter at which the applets were last made non-selectable at
// start-up, in the same store.
inline constexpr char kNFSecureElementSequenceCounterPreferenceKey[] = "SecureElementSequenceCounter";

class NFSecureElementWrapper;

// One callback object a client registered: the object it exports on its connection, under the
// identifier it gave.
class NFHardwareManagerCallbackHandler : public kestros::Object {
public:
    NFHardwareManagerCallbackHandler(std::weak_ptr<kestros::qpc::ObjectConnection> connection, uint64_t identifier);
    uint64_t identifier() const { return identifier_; }
    std::string description() const override;
    void secureElementWithIdentifierDidChangeRestrictedMode(const std::string& identifier, bool restricted) const;

private:
    std::weak_ptr<kestros::qpc::ObjectConnection> connection_;
    uint64_t identifier_;
    int pid_;
};

class NFHardwareManager : public kestros::Object,
                          public NFHardwareManagerInterface,
                          public NFDriverWrapperDelegate,
                          public NFSecureElementWrapperDelegate,
                          public kestros::nfc::NFPowerObserverDelegate,
                          public kestros::nfc::NFClientAppStateObserverDelegate,
                          public kestros::qpc::ListenerDelegate,
                          public NFSessionQueue {
public:
    static constexpr const char* kClassName = "_NFHardwareManager";
    static constexpr const char* kConnectionQueueName = "TapnardQpcConnection";
    static constexpr const char* kServiceQueueName = "TapnardQpcService";
    static constexpr int kQueuePriority = 50;

    // The one manager of the process, made on first use.
    static std::shared_ptr<NFHardwareManager> sharedHardwareManager();
    // A manager of its own (the shared one is made so).
    static std::shared_ptr<NFHardwareManager> init();
    ~NFHardwareManager() override;
    NFHardwareManager(const NFHardwareManager&) = delete;
    NFHardwareManager& operator=(const NFHardwareManager&) = delete;

    // Load and unload the service; neither touches the controller.
    void start();
    void stop();
    bool isRunning() const;
    bool didLoadHardware() const;

    // The listener's acceptance.
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    // A connection's own record, kept in its user info from its acceptance on.
    struct ConnectionRecord;
    // From a connection's invalidation and interruption handlers: cleans up that connection's
    // record, whichever connection holds the same address by the time it runs.
    void didCloseQPCConnection(const std::shared_ptr<ConnectionRecord>& record, bool invalidated);

    // The service.
    void controllerInfo(ControllerInfoReply reply) override;
    void boosterInfo(BoosterInfoReply reply) override;
    void rfSettings(RFSettingsReply reply) override;
    void secureElements(SecureElementsReply reply) override;
    void registerForCallbacks(uint64_t callback) override;
    void unregisterForCallbacks(uint64_t callback) override;
    void setFieldDetectEnabled(bool enabled, ErrorReply reply) override;
    void triggerDelayedWake(uint8_t seconds, ErrorReply reply) override;
    void queueFieldDetectSession(uint64_t callback, SessionReply reply) override;
    void queueECommercePaymentSession(uint64_t callback, QueuedSessionReply reply) override;
    void queueContactlessPaymentSession(uint64_t callback, QueuedSessionReply reply) override;
    void queueContactlessUICCSession(uint64_t callback, QueuedSessionReply reply) override;
    void queueSecureElementSession(uint64_t callback, QueuedSessionReply reply) override;
    void queueHostCardEmulationSession(uint64_t callback, std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards,
                                       SessionReply reply) override;
    void endSession(uint64_t session, EndSessionReply reply) override;
    // The session kinds' operations, forwarded to the caller's session on the work queue.
    // -- contactless payment session: operations --
    void getPaymentApplets(uint64_t session, PaymentAppletsReply reply) override;
    void setActivePaymentApplet(uint64_t session, std::shared_ptr<NFApplet> applet, bool makeDefault,
                                std::optional<kestros::plist::Bytes> authorization,
                                ActivePaymentAppletReply reply) override;
    void startCardEmulationWithAuthorization(uint64_t session, std::optional<kestros::plist::Bytes> authorization,
                                             PaymentErrorReply reply) override;
    void startHostCardEmulation(uint64_t session, PaymentErrorReply reply) override;
    void stopCardEmulation(uint64_t session, PaymentErrorReply reply) override;
    // A client's payment session, with the secure element object it works on.
    std::shared_ptr<NFSession> _makeContactlessPaymentSession(
        const std::shared_ptr<kestros::qpc::ObjectConnection>& connection, uint64_t callback);


    // -- e-commerce payment session: operations --
    void eCommercePaymentSessionGetApplets(uint64_t session, NFECommercePaymentSessionInterface::AppletsReply reply) override;
    void eCommercePaymentSessionPerformECommercePaymentRequestCallback(uint64_t session,
                                                                       std::optional<kestros::plist::Bytes> authorization,
                                                                       std::shared_ptr<NFECommercePaymentRequest> request,
                                                                       NFECommercePaymentSessionInterface::PaymentReply reply) override;


    // -- secure element session: operations --
    void stateInformation(uint64_t session, SEValueReply reply) override;
    void signChallenge(uint64_t session, std::optional<SEBytes> challenge, SEDataReply reply) override;
    void getApplets(uint64_t session, SEAppletsReply reply) override;
    void deleteApplets(uint64_t session, SEApplets applets, SEAppletsReply reply) override;
    void deleteAllApplets(uint64_t session, SEAppletsReply reply) override;
    void dumpDomain(uint64_t session, uint8_t domain, SEValueReply reply) override;
    void restrictedModeLog(uint64_t session, SEDataReply reply) override;
    void didExitRestrictedMode(uint64_t session, SEErrorReply reply) override;
    void transceive(uint64_t session, SEBytes command, SEDataReply reply) override;
    void execRemoteAdminScript(uint64_t session, kestros::plist::Value script, SEScriptReply reply) override;
    void getOSUpdateLog(uint64_t session, SEValueReply reply) override;
    void validateSEPairing(uint64_t session, SEErrorReply reply) override;
    // Makes the session with its secure element object over the wrapper and queues it.
    void _queueSecureElementSession(uint64_t callback,
                                    const std::shared_ptr<kestros::qpc::ObjectConnection>& connection,
                                    const QueuedSessionReply& reply);


    // -- value-added service session: operations --
    void setHostCards(uint64_t session, std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards) override;
    void startEmulation(uint64_t session, EmulationReply reply) override;
    void stopEmulation(uint64_t session, EmulationReply reply) override;
    // What makes each value-added service session's loyalty agent; a session is refused (feature
    // not supported) while there is none.
    using LoyaltyAgentFactory = std::function<std::shared_ptr<class NFValueAddedServiceSessionAgent>()>;
    void setLoyaltyAgentFactory(LoyaltyAgentFactory factory);
    LoyaltyAgentFactory loyaltyAgentFactory_;  // under lock_
    // The session-queue removal of a value-added service session: true when the host card
    // emulation manager held it (under the session-queue lock).
    bool _removeHostCardEmulationSession(const std::shared_ptr<NFSession>& session);
    // The host card emulation manager, made on first use; lives as long as this manager.
    std::shared_ptr<class NFHostCardEmulationManager> hostCardEmulationManager();
    std::once_flag hostCardEmulationManagerOnce_;
    std::shared_ptr<class NFHostCardEmulationManager> hostCardEmulationManager_;
    // Whether a reader may be offered payment: the running session is a contactless payment
    // session ready for payment.
    bool _currentSessionIsReadyForPayment() const;



    // Field detection on the controller: holds one driver session while on. False when the
    // controller refused (a session opened for it is closed again).
    bool setFieldDetectEnabled(bool enabled);
    bool fieldDetectEnabled() const;


    // Sleep and a suspended client.
    void clientAppIsSuspended(const std::shared_ptr<kestros::qpc::ObjectConnection>& connection) override;

    // Tells every registered client that a secure element left or entered restricted mode (on
    // the work queue).
    void notifyRestrictedModeChanged(const std::string& identifier, bool restricted);

    const kestros::dispatch::QueuePtr& workQueue() const { return workQueue_; }
    const std::shared_ptr<NFDriverWrapper>& driverWrapper() const { return driverWrapper_; }
    size_t callbackHandlerCount() const;
    // The objects kept for a connection's clean-up (0 for one without a record).
    size_t proxyObjectCount(const kestros::qpc::ObjectConnection& connection) const;
    // The connections accepted and not invalidated yet.
    size_t connectionCount() const;

    NFHardwareManager();  // use init()

    // ---- the session queue (NFHardwareManager+Sessions.cpp) ----
    // Starts the oldest waiting session when none holds the controller (on the work queue).
    void maybeStartNextSession();
    using NFSessionQueue::dequeueSession;
    void dequeueSession(const std::shared_ptr<NFSession>& session, bool startNextSession) override;
    // Queues a session of one of the kinds that take the controller in turn, for a connection
    // (none for the daemon's own), and answers whether the queue was idle.
    void _queueSession(const std::shared_ptr<NFSession>& session,
                       const std::shared_ptr<kestros::qpc::ObjectConnection>& connection, const QueuedSessionReply& reply);
    // Queues the removal of a session on the work queue.
    void _dequeueSession(const std::shared_ptr<NFSession>& session, bool startNextSession);
    // The routing mode of a session on the controller, and the table it stands for. False when
    // the controller refused (a driver session opened for it is closed again).
    bool setSecureElementRoutingMode(uint32_t mode);
    bool _setSecureElementRoutingTable(const kestros::nfc::NFRoutingTable& table);
    std::shared_ptr<NFSession> currentSession() const;
    size_t queuedSessionCount() const;
    size_t fieldDetectSessionCount() const;
    kestros::nfc::NFRoutingTable routingTable() const;

    // ---- controller events, routing and sleep (NFHardwareManager+Events.cpp) ----
    // Each event's work runs on the work queue, in arrival order (called on the driver's thread).
    void handleHardwareReset() override;
    void handleSecureElementEnteredRestrictedMode() override;
    void handleFieldChanged(bool present) override;
    void handleTechnologyDetected(std::shared_ptr<NFTechnologyEvent> event) override;
    void handleFieldReset() override;
    void handleSelectEvent(const std::string& aid) override;
    void handleButtonActivationEvent(const std::string& aid) override;
    void handleTimerExpiredEvent(const std::string& aid) override;
    void handleTransactionStartEvent(std::shared_ptr<NFContactlessPaymentStartEvent> event) override;
    void handleTransactionEndEvent(std::shared_ptr<NFContactlessPaymentEndEvent> event) override;
    void handleHostCardReaderDetected(std::shared_ptr<NFHostCardEmulationDeviceHandle> device) override;
    void handleSecureElementEndOfOperation() override;
    // The secure element answered that it is in restricted mode.
    // ---- hardware loading (NFHardwareManager+HardwareLoading.cpp) ----
    // The secure element's states the session requests and the routing check.
    bool _isInJCOPMode() const;
    bool _isInAppletMigrationState() const;
    bool _isInOSUAppletMigrationState() const;
    bool _isRoutingActive() const;
    // The wrapper's restricted-mode answer, told as a controller event is.
    void secureElementReturnedRestictedMode(NFSecureElementWrapper* wrapper) override;
    // Both only queue their work on the work queue.
    void secureElementDidExitRestrictedMode();
    void refreshSecureElementInfo();
    // Reads the secure element information again; the old one stays when the read fails.
    void _updateSecureElementInfo();
    // None until the hardware is loaded.
    std::shared_ptr<NFSecureElementWrapper> secureElementWrapper() const;
    // Returns once routing and, on a controller that loses power, field detection are off.
    void powerObserverSystemWillSleep(kestros::nfc::NFPowerObserver& observer) override;
    void powerObserverSystemHasPoweredOn(kestros::nfc::NFPowerObserver& observer) override;
    // The controller's driver-flag preferences changed.
    void preferencesDidChange();
    // The driver flags of the preference domain "com.quillon.fjordel".
    int32_t _readDriverFlags() const;
    // Host card emulation in the routing table. False when refused (a field is there while the
    // embedded secure element emulates) or the controller refused.
    bool setHostEmulationEnabled(bool enabled);
    // After the routing table changed (manager's lock held): metrics and a pending flag restart.
    void _routingTableDidChange(bool wasActive);
    bool pendingDriverFlagChange() const;

private:
    // ---- the session queue (NFHardwareManager+Sessions.cpp) ----
    // The first failing check of a session request, or none; logged when the antenna is missing.
    enum class NFSessionCheck { OperatingSystem, RestrictedMode, Migration, Antenna };
    NFErrorOrNone _checkSessionRequest(std::initializer_list<NFSessionCheck> checks, const char* method);
    std::shared_ptr<NFSessionRemoteObject> _remoteObjectFor(
        const std::shared_ptr<kestros::qpc::ObjectConnection>& connection, uint64_t callback) const;
    // Sessions first, the one holding the controller last: ending it then starts another client's.
    std::vector<std::shared_ptr<NFSession>> _sessionsForClose(const std::set<std::shared_ptr<kestros::Object>>& objects);
    // A session joins and leaves its connection's "ProxyObjects" (under the connections' lock).
    void _addProxyObject(const std::shared_ptr<NFSession>& session);
    void _removeProxyObject(const std::shared_ptr<NFSession>& session);
    // Whether the running session's start opened a driver session (closed at its removal).
    bool currentSessionOpenedDriverSession_ = false;
    // Every session by the identifier its client names it by, with the connection it was made
    // for; held weakly, so an entry whose session is gone means the session has ended.
    struct ExportedSession {
        std::weak_ptr<kestros::qpc::ObjectConnection> connection;
        std::weak_ptr<NFSession> session;
        // The record it joined: reached after its connection is gone, while a clean-up holds it.
        std::weak_ptr<ConnectionRecord> record;
    };
    std::map<uint64_t, ExportedSession> exportedSessions_;

public:
    // The session of the calling connection with this identifier, when it is of kind T; none for an
    // ended session, another client's or another kind. Session operations answer
    // kNFResultInvalidState when there is none.
    template <class T>
    std::shared_ptr<T> _callersSession(uint64_t identifier) {
        auto connection = kestros::qpc::ObjectConnection::current();
        std::lock_guard l(connectionsLock_);
        auto it = exportedSessions_.find(identifier);
        if (!connection || it == exportedSessions_.end() || it->second.connection.lock() != connection) return nullptr;
        return std::dynamic_pointer_cast<T>(it->second.session.lock());
    }

private:

    // The record of a connection accepted here (none for another).
    static std::shared_ptr<ConnectionRecord> _recordOf(const kestros::qpc::ObjectConnection& connection);
    void _loadService();
    void _unloadService();
    // ---- hardware loading (NFHardwareManager+HardwareLoading.cpp) ----
    bool _loadHW();
    bool _loadHWInfo();
    void _postVersionInfo();
    void _checkVersions();
    void _loadSecureElements();
    void _deactivateAppletsAtStartUp();
    std::shared_ptr<NFSecureElementWrapper> secureElementWrapper_;

    mutable std::recursive_mutex lock_;
    bool isRunning_ = false;
    bool didLoadHardware_ = false;
    std::set<std::shared_ptr<NFHardwareManagerCallbackHandler>> callbackHandlers_;
    kestros::dispatch::QueuePtr qpcConnectionQueue_;
    std::shared_ptr<NFDriverWrapper> driverWrapper_;
    std::unique_ptr<kestros::nfc::NFPowerObserver> powerObserver_;
    std::shared_ptr<NFHardwareControllerInfo> controllerInfo_;
    std::shared_ptr<NFHardwareSecureElementInfo> secureElementInfo_;
    std::shared_ptr<NFHardwareBoosterInfo> boosterInfo_;
    bool pendingDriverFlagChange_ = false;
    bool fieldDetectDisabledWhenSleep_ = false;
    // ---- routing forced off for sleep (NFHardwareManager+Events.cpp) ----
    // The table the running session had; put back at wake while that session still runs.
    std::optional<kestros::nfc::NFRoutingTable> routingForcedOffWhenSleep_;
    std::weak_ptr<NFSession> sessionWhenSleep_;
    bool persistentFieldDetect_ = false;
    std::vector<std::shared_ptr<NFSession>> fieldDetectSessions_;
    std::shared_ptr<NFSession> currentSecureElementSession_;
    std::vector<std::shared_ptr<NFSession>> secureElementSessionQueue_;
    mutable std::recursive_mutex sessionQueueLock_;
    kestros::nfc::NFRoutingTable routingTable_{0, 0, 0};
    kestros::dispatch::QueuePtr workQueue_;
    std::unique_ptr<kestros::nfc::NFClientAppStateObserver> appStateObserver_;
    bool fieldDetectEnabled_ = false;

    kestros::qpc::ObjectListener::Ptr listener_;
    // Guards every connection's record and the sessions' index.
    mutable std::mutex connectionsLock_;
    // The records of the connections accepted and not invalidated yet, for their count only;
    // each connection reaches its own through its user info.
    std::vector<std::weak_ptr<ConnectionRecord>> openRecords_;
};

struct NFHardwareManager::ConnectionRecord {
    // "ProxyObjects": the client's sessions and callback objects, compared by identity (under
    // the manager's connections' lock).
    std::set<std::shared_ptr<kestros::Object>> proxyObjects;
    // Invalidated: cleaned up for good, takes no more objects.
    bool closed = false;
    // The identifiers of every session made for this client, as ranges [first, last] in order,
    // so that an end of one of them is told "Already ended" however long ago its session went.
    // Bounded: past the bound the oldest ranges are forgotten.
    static constexpr size_t kMaxSessionRanges = 1024;
    std::vector<std::pair<uint64_t, uint64_t>> sessionsMade;
    void noteSessionMade(uint64_t identifier);
    bool madeSession(uint64_t identifier) const;
};

}  // namespace tapnard
