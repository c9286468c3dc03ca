#pragma once
// The MMS controller (registered by the messaging stack; none until then) and the WAP-push entry
// of the message centre. The controller admits outgoing messages and incoming notifications and
// runs their exchanges with the MMS centre one at a time on its own queue, spooling each message
// while it is in transit and retrying the ones that may be retried.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QRM/Modules/SMS/MMSSettings.h"
#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/MmsOperation.h"
#include "QRM/Modules/SMS/MmsOperationWorker.h"
#include "QRM/Modules/SMS/MmsPolicy.h"
#include "QRM/Modules/SMS/RestAssertionManager.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Api.h"

class MmsMessage;
class MmsServer;
class MessageStore;
class SmsOperationModel;
class SmsSendOperationModel;

namespace event::messaging {
// Whether MMS operation is allowed (an MMS centre and the user's switch); fired by the controller.
inline EventLogger<bool> mms_ready{"mms_ready"};
}  // namespace event::messaging

class CarrierSettingsBase;

namespace mms {

// What the controller tells the message centre; called on the controller's queue.
class ControllerDelegate {
public:
    virtual ~ControllerDelegate();
    virtual void mmsSent(uint32_t id) = 0;
    virtual void mmsSendFailed(uint32_t id, int32_t status) = 0;
    virtual void mmsReceived(uint32_t id, const std::shared_ptr<MmsMessage>& message) = 0;
    // The identifier a fetched message gets.
    virtual uint32_t nextReceivedId() = 0;
    // A download was deferred because data roaming is off; an MMS activation was prevented.
    virtual void mmsReceiveDeferred(uint32_t id);
    // The provisioning request as an SMS (the message centre hands it to the SMS layer).
    virtual void queueProvisioningSms(uint32_t id, const std::string& address, const std::string& body);
    // Upload progress of a send (thinned to steps of 10 %).
    virtual void mmsSendProgress(uint32_t id, int64_t bytesSent, int64_t totalBytes);
    virtual void mmsDataActivationPrevented(bool attached);
    // The carrier's settings were read: whether an MMS centre is configured now.
    virtual void mmsConfigurationChanged(bool configured);
};

class Controller : public std::enable_shared_from_this<Controller>, public MessageOperationHost {
public:
    static constexpr int64_t kRetryMax = 3600;

    Controller();
    Controller(std::shared_ptr<MmsServer> server, std::shared_ptr<MessageStore> store,
               std::weak_ptr<ControllerDelegate> delegate);
    virtual ~Controller();

    // The registered controller or none; never creates one.
    static std::shared_ptr<Controller> getShared();
    static void setShared(std::shared_ptr<Controller> controller);

    // Queues the send of an outgoing message (spooled as pending first).
    virtual void sendMessage(uint32_t id, std::shared_ptr<MmsMessage> message);
    // A decoded M-Notification.ind: refused (logged, false) without an http or https content
    // location, when expired, too large for the carrier, or already queued.
    virtual bool handleNotification(const std::shared_ptr<MmsMessage>& notification);
    // Downloads a notification kept in the spool by an earlier run, under its old identifier
    // (no size or duplicate test; the location must still be http or https).
    // `receivedTime`: wall seconds the notification arrived (0: now).
    bool fetchDeferredMms(const std::shared_ptr<MmsMessage>& notification, uint32_t id, int64_t receivedTime = 0);

    // ---- provisioning: the device's identities sent once per SIM to the carrier's address ----
    static constexpr uint32_t kProvisioningId = 0xFFFFFFF1;
    struct Provisioning {
        std::string address;
        int32_t messageType = 0;  // 0 none, 1 SMS, 2 MMS
        std::string format;
    };
    struct Identities {
        std::string imei, os, iccid, imsi;
        bool hasSimModel = false;
    };
    // The carrier's settings fill the provisioning fields too; `identities` none: the radio
    // module's (no IMEI without a baseband).
    void setProvisioning(Provisioning provisioning, std::function<Identities()> identities);
    // Registration and SMS readiness, the inputs of the provisioning request.
    void setServiceState(bool registered, bool smsOnline, bool smscAvailable);
    // A send result for the provisioning identifier; false for any other identifier.
    bool handleMessageSent(uint32_t id, bool success);
    // "<wireless home>/mms.provisioned.<ICCID>"
    std::string provisioningMarkerPath() const;

    // Follows the data service's "connectionAvailability", "RATChanged", the SMS layer's
    // "smsOnline", "smscAddressAvailable" and "smscFetchError", the data attach and cellular-data
    // events and "dumpState" (the controller must be shared).
    void subscribeToEvents();
    // What the controller reads of the radio stack when it subscribes (none: the daemon's call
    // controller, radio module, cellular-data switch and SMS facade).
    struct StartState {
        bool callActive = false;
        bool cellularDataEnabled = false;
        bool dataAttached = false;
        bool registered = false;
        std::optional<bool> smsOnline, smscAvailable;  // none without an SMS facade
    };
    void setStartStateReader(std::function<StartState()> reader);
    // The dump lines of the controller's state, as "dumpState" logs them.
    std::vector<std::string> dumpLines() const;

    // The charset of MMS text: 36 (ks_c_5601-1987) for a carrier whose SMS encoding is one of the
    // two Korean ones, else 106 (utf-8). `carrier` none: the process-wide carrier settings.
    void updateCharset(std::shared_ptr<const CarrierSettingsBase> carrier = nullptr);
    uint32_t defaultCharset() const;
    bool isDataAttached() const;
    bool isCellularDataEnabled() const;

    // ---- admission inputs (each re-evaluates the queues) ----
    void setUserMmsEnabled(bool enabled);
    // Statuses of the connection-availability entries by connection type (0 available).
    void setConnectionAvailability(const std::vector<int32_t>& statuses);
    // The radio SIM mode and whether this device can switch it (then waiting work holds the
    // single-mode assertion).
    void setRadioSimMode(RadioSimMode mode, bool switchable);
    void setMmsAllowedOnInternet(bool allowed, bool whileDataRoaming);
    void setMaxCallWaitPeriod(int32_t seconds);

    // ---- carrier settings ----
    // Reads the carrier's MMS centre and rules (none: no MMS). The default reads the override
    // domain over the carrier bundle; a controller made with a server keeps that server.
    using SettingsLoader = std::function<std::shared_ptr<MmsServer>(MmsCarrierPolicy& policy)>;
    void setSettingsLoader(SettingsLoader loader, std::function<void()> clearOverride = {});
    // Reads the settings (subscribeToEvents does it once); a reload clears the override domain
    // first and runs `done` on the controller's queue once the new settings are in force.
    void loadMmsSettings();
    void reloadMmsSettings(std::function<void()> done = {});
    bool hasMmsServer() const;
    std::shared_ptr<MmsServer> getMmsServer() const;
    // -1 without an MMS centre.
    int32_t getMaxMessageSize() const;
    bool isMmsAllowedWhileDataRoaming() const;
    bool isMmsAllowedWhileDataOff() const;

    // ---- radio SIM mode properties (devices that can switch the mode) ----
    // Follows "/tvn/props/rs_mode" and "/tvn/props/data_usage_status" through the property
    // server on `connection`; marks the mode switchable. False when the connection is refused.
    bool observeRadioSimModeProperties(kestros::qpc::qpc_connection_t connection);
    static constexpr const char* kRadioSimModePath = "/tvn/props/rs_mode";
    static constexpr const char* kDataUsageStatusPath = "/tvn/props/data_usage_status";
    // What the two sinks store: a mode whose low byte is 0 is ignored; data usage 0 is idle.
    void setRadioSimModeValue(int64_t value);
    void setDataUsageStatus(uint8_t status);

    // Under memory pressure: waiting sends drop their message and read it back from the spool
    // when they run.
    void releaseOperationMessages();

    bool isMmsOperationAllowed() const;
    bool isUserMmsEnabled() const;
    bool canUseDataForMms();
    // A download held back by the admission policy.
    std::shared_ptr<MmsMessage> getDeferredOperation(uint32_t id) const;
    // Counts of the admission lists: (pending, deferred downloads, sends waiting for single mode).
    struct QueueCounts {
        size_t pending = 0, deferred = 0, singleMode = 0;
    };
    QueueCounts queueCounts() const;
    bool holdsSingleMode() const;
    // Runs the admitted operations through a worker that brings the data context up first (a
    // radio module with a data service gives one); without it they run as soon as admitted.
    void useWorker(std::shared_ptr<MmsDataService> data, std::shared_ptr<MmsPower> power);
    const std::shared_ptr<OperationWorker>& worker() const { return worker_; }
    // The daemon's start: the worker over the daemon's data service and the platform's power
    // assertions, and, on a device that can switch its radio SIM mode, the two property sinks.
    void useRadioStack();

    // The manager the single-mode assertion comes from (none: the process-wide one).
    void setAssertionManager(std::shared_ptr<RestAssertionManager<radio_mode_toggle>> manager);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    size_t queuedCount() const;

    // MessageOperationHost: what a performing operation reaches (on this queue).
    std::shared_ptr<MmsServer> currentMmsServer() const override { return server_; }
    uint32_t textCharset() const override { return defaultCharset_; }
    std::shared_ptr<MessageStore> messageStore() const override { return store_; }
    void operationSent(MessageOperation& op) override;
    void operationFailed(MessageOperation& op, int32_t status) override;
    void messageFetched(MmsFetchOperation& op, const std::shared_ptr<MmsMessage>& message) override;
    void notificationDropped(MmsFetchOperation& op) override;
    void sendNotifyResponse(const MmsFetchOperation& op, uint8_t status) override;
    void addOperation(const std::shared_ptr<MessageOperation>& op) override;
    void sendProgress(uint32_t id, int64_t bytesSent, int64_t totalBytes) override;

private:
    // Runs f with this controller on its queue, unless the controller is gone by then.
    template <class F>
    void onQueue(F f) {
        queue_->async([weak = weak_from_this(), f = std::move(f)]() mutable {
            if (auto self = weak.lock()) f(*self);
        });
    }
    AdmissionInputs inputs_sync() const;
    bool isMmsOperationAllowed_sync() const { return server_ && userMmsEnabled_; }
    using OperationPtr = std::shared_ptr<MessageOperation>;
    MmsPolicyVerdict enqueue_sync(const OperationPtr& op, bool retry);
    void evaluateQueues_sync();
    void updateMmsAllowed_sync();
    void failSend_sync(const MessageOperation& op, int32_t status);
    void dropFetch_sync(const MessageOperation& op);
    // Fails a send or drops a fetch that will not run again.
    void endOperation_sync(MessageOperation& op);
    // An equal download is waiting or running (same location, or same message).
    bool isQueued_sync(const MmsFetchOperation& op) const;
    void acquireSingleMode_sync();
    void releaseSingleMode_sync();
    void checkProvisioning_sync();
    void loadMmsSettings_sync();
    void provisioningResult_sync(bool success);
    std::string provisioningMarkerPath_sync() const;
    void kickWorker_sync();
    void schedule_sync();
    void perform_sync(const OperationPtr& op);
    void retryOperation_sync(const OperationPtr& op);
    // The head the worker runs next: the earlier of the two heads (outgoing on a tie); `readyAt`
    // given: only heads whose next attempt has come count.
    OperationPtr selectFront_sync(std::optional<int64_t> readyAt = std::nullopt) const;
    OperationPtr takeReady_sync(int64_t now);
    bool hasPending_sync() const { return !pendingMt_.empty() || !pendingMo_.empty(); }
    // An M-NotifyResp.ind for the notification (none without a transaction identifier).
    void sendNotifyResponse_sync(const MmsMessage& notification, uint8_t status, const std::string& location);
    void notifyResponse_sync(const std::string* transactionId, uint8_t status, const std::string& location);
    // Whether a held operation runs now (the inline path without a worker).
    bool inlineTimerArmed_ = false;

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<MmsServer> server_;
    std::shared_ptr<MessageStore> store_;
    std::weak_ptr<ControllerDelegate> delegate_;
    // Incoming work (downloads, acknowledgements, notify responses) and outgoing messages wait
    // apart; the worker takes the earlier head, the outgoing one on a tie.
    std::deque<OperationPtr> pendingMt_;
    std::deque<OperationPtr> pendingMo_;
    std::set<std::string> queuedLocations_;
    // Locations fetched lately: carriers repeat pushes, and a repeat must not deliver twice.
    std::deque<std::string> recentLocations_;
    static constexpr size_t kRecentLocations = 50;
    bool busy_ = false;
    // Admission. No data service reports the MMS connection on this device, so the connection
    // counts as usable until an availability report says otherwise.
    std::deque<OperationPtr> deferredMt_;
    std::deque<OperationPtr> singleModeMo_;
    bool userMmsEnabled_ = true;
    bool dataContextUsable_ = true;
    int32_t notUsableReason_ = 0;
    bool callActive_ = false;
    int32_t maxCallWaitPeriod_ = -1;
    bool internetAvailable_ = false;
    bool mmsAllowedOnInternet_ = false;
    bool mmsAllowedWhileDataRoaming_ = false;
    bool mmsAllowedWhileDataOff_ = false;  // the carrier settings do not hand it over yet
    bool radioSimModeSwitchable_ = false;
    RadioSimMode radioSimMode_ = RadioSimMode::kUnknown;
    RestAssertionManager<radio_mode_toggle>::Handle singleModeAssertion_;
    std::shared_ptr<RestAssertionManager<radio_mode_toggle>> assertions_;
    struct WorkerOwner;
    struct WorkerHost;
    std::shared_ptr<WorkerOwner> workerOwner_;
    boost::signals2::scoped_connection availability_, smsOnline_c_, smscAvailable_c_, smscFetchError_c_, rat_c_;
    boost::signals2::scoped_connection attached_c_, notAttached_c_, cellularData_c_, dump_c_, infoAvailable_c_;
    bool dataAttached_ = false;
    bool cellularDataEnabled_ = false;
    uint32_t defaultCharset_ = 0;
    std::vector<std::string> dumpLines_sync() const;
    Provisioning provisioning_;
    std::function<Identities()> identities_;
    bool provisioningSent_ = false;
    bool registered_ = false, smsOnline_ = false, smscAvailable_ = false;
    std::shared_ptr<OperationWorker> worker_;
    static int64_t dataWaitLimit(const MessageOperation& op);
    SettingsLoader settingsLoader_;
    std::function<StartState()> startStateReader_;
    static StartState readStartState();
    // IMEI, OS, ICCID and IMSI from the radio module when nobody handed them over.
    static Identities radioIdentities();
    void publishSettings_sync();
    struct Published {
        std::shared_ptr<MmsServer> server;
        bool whileDataRoaming = false, whileDataOff = false;
    };
    mutable std::mutex publishedMutex_;
    Published published_;
    std::function<void()> clearOverride_;
    boost::signals2::scoped_connection carrierSetup_c_;
    std::unique_ptr<kestros::fku::RestModule> rest_;
    uint8_t dataUsageStatus_ = 0;
};

}  // namespace mms

// The daemon's message centre: numbers messages, keeps received ones until a client acknowledges
// them, drives the spool, hands MMS to the controller and tells clients about results (events
// 29, 31 and 32 with the kFNKMessage* keys). Its state lives on its own queue.
class MessageCenterModel : public mms::ControllerDelegate,
                           public MessageOperationHost,
                           public std::enable_shared_from_this<MessageCenterModel> {
public:
    static constexpr uint32_t kFirstReceivedId = 0x80000000;
    static constexpr uint32_t kFirstInternalId = 0xFFFFFFF0;
    static constexpr uint32_t kNoId = 0xFFFFFFFF;
    // Client events: (event, dictionary); the client service's sendNotification by default.
    using EventSink = std::function<void(int32_t event, const std::vector<std::pair<std::string, int64_t>>& keys)>;

    struct Config {
        std::shared_ptr<MessageStore> store;        // none: by "enableMessageStore"
        std::shared_ptr<MmsServer> server;          // the MMS centre (none: MMS not configured)
        EventSink events;                           // none: the client service
        bool keepAcknowledgedMessages = false;
        // Events whose values are not all integers (34, 55); none: the client service.
        std::function<void(int32_t event, const kestros::qpc::qpc_object_t& dict)> dictionaryEvents;
        // The user's MMS switch and whether an MMS data connection may be used; none: the
        // messaging app's "MMSEnabled" (handed to the controller) and the controller's answer.
        std::function<bool()> userMmsEnabled;
        std::function<bool()> mmsDataAvailable;
        // The messaging app's "database full" flag and the radio model test that gates handing it
        // to the SMS facade; none: the messaging app's "MessageDatabaseFull" and the radio mask.
        std::function<bool()> messageDatabaseFull;
        std::function<bool(uint32_t mask)> hasRadioModels;
        // Whether sent and failed messages wait in the spool for a client's acknowledgement;
        // none: the daemon's "ExpectSentMessageAck" (true).
        std::optional<bool> expectSentMessageAck;
    };
    // Names the centre observes on the system-wide notification centre.
    static constexpr const char* kDatabaseFullChanged = "MessageDatabaseFull.changed";
    static constexpr const char* kUserMmsChanged = "com.quillon.Textora.MMSEnabled.changed";
    static constexpr uint32_t kSmsModelMask = 0x20000;
    // The send result of a phone-number registration SMS (error code, modem error code).
    static constexpr uint32_t kMetricPnrSmsSendResult = 0x800E0;

    static std::shared_ptr<MessageCenterModel> create(Config config);
    static std::shared_ptr<MessageCenterModel> getShared();
    static void setShared(std::shared_ptr<MessageCenterModel> model);
    ~MessageCenterModel() override;

    // Queues an outgoing MMS under a client's identifier (folded into 0..0x3FFFFFFF); answers
    // the identifier, or kNoId for an SMS (no SMS facade on this device: the send error event
    // follows) or a missing message.
    uint32_t queueMms(uint32_t id, std::shared_ptr<MmsMessage> message);
    uint32_t refuseSms(uint32_t id);
    // Hands an SMS to the installed facade under `id` (the daemon's own identifiers from
    // 0x40000000 are kept; a client's is folded), spooled first when `persist`; kNoId without a
    // facade. A refusal by the facade is reported as an SMS send failure.
    uint32_t queueSms(uint32_t id, std::shared_ptr<SmsSendOperationModel> op, bool persist);
    // Send results of the SMS layer: registration messages go to their controllers, others
    // fire the client events and move the spool file.
    void smsSent(uint32_t id);
    void smsSendFailed(uint32_t id, int32_t error, int32_t modemError);
    // Both out-arguments are needed; counted on the SMS facade (false without one).
    bool getCharacterCountAndThresholdForSmsMessage(const std::string& text, int* count, int* threshold);
    // Drops the pending spool file of a message nobody acknowledges (registration messages).
    void removePendingMessage(uint32_t id);
    size_t getIncomingMessageCount();
    // Received MMS, and SMS that a restart found in the spool; each in ascending order.
    std::vector<uint32_t> getReceivedMessageIds();
    std::shared_ptr<MmsMessage> getReceivedMessage(uint32_t id);
    std::vector<uint32_t> getReceivedSmsIds();
    std::shared_ptr<SmsOperationModel> getReceivedSms(uint32_t id);
    // Downloads a notification of an earlier run under its identifier (dropped from the spool
    // when the controller refuses it).
    // `receivedTime`: wall seconds the notification arrived (0: now).
    void refetchMmsNotification(std::shared_ptr<MmsMessage> notification, uint32_t id, int64_t receivedTime = 0);
    bool acknowledgeReceivedMessage(uint32_t id);
    bool finishSentMessage(uint32_t id);
    // What the client requests ask before a send.
    // The controller's answers (the carrier's settings as last read).
    bool isMmsConfigured() const;
    bool isUserMmsEnabled();
    bool isMmsDataAvailable();
    // Signed: -1 without an MMS centre.
    int32_t getMaxMmsSize() const;
    std::shared_ptr<MmsServer> getMmsServer() const;
    bool isMmsAllowedWhileDataRoaming() const;
    bool isMmsAllowedWhileDataOff() const;
    // The network-settings reset: the override domain is cleared and the carrier's settings read
    // again; `done` runs (and whatever it holds is kept) until then.
    void reloadMmsSettings(std::function<void()> done);
    std::vector<OutgoingEntry> getOutgoingMessageStatuses();
    // A download the controller holds back (the user defers downloads, or no usable data).
    std::shared_ptr<MmsMessage> getDeferredMessage(uint32_t id);

    // Client events 30, 33, 34 and 55.
    void notifyMessageReceiveDeferred(uint32_t id);
    void notifyMessageSendProgress(uint32_t id, int64_t bytesSent, int64_t totalBytes);
    void notifyMmsConfigurationChanged(bool configured);
    void notifyMmsDataActivationFailed(int32_t contextId, bool attached);

    const std::shared_ptr<mms::Controller>& controller() const { return controller_; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // ControllerDelegate (on the controller's queue; handed over to this queue).
    void mmsSent(uint32_t id) override;
    void mmsSendFailed(uint32_t id, int32_t status) override;
    void mmsReceived(uint32_t id, const std::shared_ptr<MmsMessage>& message) override;
    uint32_t nextReceivedId() override;
    void mmsReceiveDeferred(uint32_t id) override;
    void mmsSendProgress(uint32_t id, int64_t bytesSent, int64_t totalBytes) override;
    void queueProvisioningSms(uint32_t id, const std::string& address, const std::string& body) override;
    void mmsDataActivationPrevented(bool attached) override;
    void mmsConfigurationChanged(bool configured) override;

    // True when the push was an MMS notification indication (message type 130) and the retrieval
    // was started; false for other or undecodable pushes (logged).
    static bool handleWapPush(const std::shared_ptr<mms::Controller>& controller, const std::vector<uint8_t>& push,
                              int32_t value);

    struct Restorer;

private:
    explicit MessageCenterModel(Config config);
    void bootstrap_sync();
    void storeStart_sync();
    void refetch_sync(const std::shared_ptr<MmsMessage>& notification, uint32_t id, int64_t receivedTime);
    // MessageOperationHost: an SMS send the facade refused (on this queue).
    void operationFailed(MessageOperation& op, int32_t status) override;
    void event(int32_t event, uint32_t id, int kind, std::vector<std::pair<std::string, int64_t>> extra = {});
    void smsResult_sync(uint32_t id, bool success, int32_t error, int32_t modemError);
    void fireResult_sync(bool success, uint32_t id, int kind, int32_t error, int32_t modemError);
    void observeSystemNotifications();
    void applyDatabaseFull();
    void applyUserMmsSwitch();

    kestros::dispatch::QueuePtr queue_;
    Config config_;
    std::shared_ptr<MessageStore> store_;
    std::shared_ptr<mms::Controller> controller_;
    std::shared_ptr<kestros::dispatch::MemoryStatusSource> memoryPressure_;
    boost::signals2::scoped_connection mmsReady_;
    uint32_t nextReceivedId_ = kFirstReceivedId;
    std::map<uint32_t, std::shared_ptr<MmsMessage>> messages_;
    std::map<uint32_t, std::shared_ptr<SmsOperationModel>> receivedSms_;
    bool expectSentMessageAck_ = true;
};

// Keys of the data-activation event (shared with the data service's registration events).
inline constexpr const char* kFNKRegistrationDataContextID = "kFNKRegistrationDataContextID";
inline constexpr const char* kFNKRegistrationDataActive = "kFNKRegistrationDataActive";
inline constexpr const char* kFNKRegistrationDataAttached = "kFNKRegistrationDataAttached";
inline constexpr const char* kFNKRegistrationDataActivationWasForMMS = "kFNKRegistrationDataActivationWasForMMS";
inline constexpr const char* kFNKRegistrationDataActivationPreventionReason =
    "kFNKRegistrationDataActivationPreventionReason";
inline constexpr const char* kFNKRegistrationDataActivationPreventionReasonIntlRoamingOff =
    "kFNKRegistrationDataActivationPreventionReasonIntlRoamingOff";
