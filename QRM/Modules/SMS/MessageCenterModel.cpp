#include <mutex>

#include "QRM/Modules/SMS/MMSSettings.h"
#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/PNRController.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Modules/SMS/SmsOperation.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/notify/SystemCenter.h"

namespace {

std::mutex& slotMutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: the centre's queues may still run when the process exits.
std::shared_ptr<MessageCenterModel>& slot() {
    static auto* model = new std::shared_ptr<MessageCenterModel>();
    return *model;
}

void sendToClients(int32_t event, const std::vector<std::pair<std::string, int64_t>>& keys) {
    using namespace kestros::qpc;
    qpc_object_t d = qpc_dictionary_create();
    for (const auto& [k, v] : keys) qpc_dictionary_set_int64(d, k.c_str(), v);
    TVNQpcServer::sendNotification(event, d, qpc_null_create());
}

}  // namespace

// Hands spooled messages of an earlier run back: received messages become unacknowledged ones
// again, pending sends are reported failed (they cannot be resumed), sent ones are announced, and
// notifications are fetched under their old identifiers.
struct MessageCenterModel::Restorer : SpoolRestorer, SpoolRestoreTarget {
    MessageCenterModel& centre;
    struct Notification {
        uint32_t id;
        std::shared_ptr<MmsMessage> message;
        int64_t receivedTime;
    };
    std::vector<Notification> notifications;
    explicit Restorer(MessageCenterModel& c) : centre(c) {}

    bool restoreSms(const std::vector<uint8_t>& buffer, uint32_t id, char state) override {
        return SmsOperation::restoreSpooled(buffer, id, state, this);
    }
    bool restoreMms(const std::vector<uint8_t>& buffer, uint32_t id, char state) override {
        return MmsOperation::restoreSpooled(buffer, id, state, this);
    }

    // Outcomes found in the spool take the road of a live result: they are counted, a registration
    // message goes to its controller, and without an expected acknowledgement the file goes.
    void restoredMmsSendFailed(uint32_t id, bool wasPending) override {
        if (wasPending) centre.store_->markFailed(id);
        centre.mmsSendFailed(id, 0);
    }
    void restoredMmsSent(uint32_t id) override { centre.mmsSent(id); }
    void restoredMmsNotification(const std::shared_ptr<MmsMessage>& n, uint32_t id, int64_t receivedTime) override {
        notifications.push_back({id, n, receivedTime});
    }
    void restoredReceivedMms(const std::shared_ptr<MmsMessage>& m, uint32_t id) override { centre.messages_[id] = m; }
    void restoredSmsSendFailed(uint32_t id, bool) override { centre.smsSendFailed(id, 0, 0); }
    void restoredSmsSent(uint32_t id) override { centre.smsSent(id); }
    void restoredRegistrationSms(uint32_t id) override {
        // Finished like a sent message a client acknowledged.
        if (centre.config_.keepAcknowledgedMessages) {
            makeStaticLogger("msg").logf(fku::level::kDebug, "Keeping spool file for sent message: %u", id);
            centre.store_->markAcknowledged(id);
        } else {
            centre.store_->removeSent(id);
        }
    }
    void restoredReceivedSms(const std::shared_ptr<SmsOperation>& op, uint32_t id) override {
        centre.receivedSms_.emplace(id, op->model());
    }
};

MessageCenterModel::MessageCenterModel(Config config)
    : queue_(kestros::dispatch::Queue::createSerial("MessageCenterModel")), config_(std::move(config)) {
    store_ = config_.store;
    if (!store_) {
        const char* home = GetWirelessUserDirectory();
        if (MMSSettings::readBoolPreference("enableMessageStore", true) && home) {
            store_ = std::make_shared<FSMessageStore>(std::string(home) + "/spool");
        } else {
            // Without the wireless user there is no spool folder to keep messages in.
            if (!home) makeStaticLogger("msg").write(fku::level::kError, "No wireless user home; messages are not spooled");
            store_ = std::make_shared<NullMessageStore>();
        }
    }
    if (!config_.keepAcknowledgedMessages) {
        config_.keepAcknowledgedMessages = MMSSettings::readBoolPreference("keepAcknowledgedMessages", false);
    }
    expectSentMessageAck_ = config_.expectSentMessageAck.value_or(
        MMSSettings::readBoolPreference("ExpectSentMessageAck", true));
    if (!config_.events) config_.events = sendToClients;
    if (!config_.dictionaryEvents) {
        config_.dictionaryEvents = [](int32_t e, const kestros::qpc::qpc_object_t& d) {
            TVNQpcServer::sendNotification(e, d, kestros::qpc::qpc_null_create());
        };
    }
}

MessageCenterModel::~MessageCenterModel() {
    kestros::notify::SystemCenter::shared().removeEveryObserver(this);
    if (memoryPressure_) memoryPressure_->cancel();
}

std::shared_ptr<MessageCenterModel> MessageCenterModel::create(Config config) {
    auto model = std::shared_ptr<MessageCenterModel>(new MessageCenterModel(std::move(config)));
    model->controller_ = std::make_shared<mms::Controller>(model->config_.server, model->store_, model);
    model->controller_->subscribeToEvents();
    std::weak_ptr<MessageCenterModel> weak = model;
    model->queue_->async([weak] {
        if (auto self = weak.lock()) self->bootstrap_sync();
    });
    // Waiting sends give their messages back under memory pressure; the spool keeps them.
    model->memoryPressure_ = kestros::dispatch::MemoryStatusSource::create(kestros::dispatch::Queue::global(),
                                                                          kestros::dispatch::kMemoryWarning);
    model->memoryPressure_->setHandler([controller = std::weak_ptr<mms::Controller>(model->controller_)] {
        if (auto c = controller.lock()) c->releaseOperationMessages();
    });
    model->memoryPressure_->resume();
    return model;
}

std::shared_ptr<MessageCenterModel> MessageCenterModel::getShared() {
    std::lock_guard<std::mutex> lock(slotMutex());
    return slot();
}

void MessageCenterModel::setShared(std::shared_ptr<MessageCenterModel> model) {
    std::lock_guard<std::mutex> lock(slotMutex());
    slot() = std::move(model);
}

void MessageCenterModel::applyDatabaseFull() {
    // Only a radio module that has SMS installs the facade; without it nobody stores messages.
    const bool smsModel = config_.hasRadioModels ? config_.hasRadioModels(kSmsModelMask) : ::hasRadioModels(kSmsModelMask);
    if (!smsModel) return;
    auto facade = SmsInterface::instance();
    if (!facade) return;
    bool full = false;
    if (config_.messageDatabaseFull) {
        full = config_.messageDatabaseFull();
    } else {
        MMSSettings settings(nullptr, MobilePreferences::helper());
        full = settings.readMessagesAppBool("MessageDatabaseFull", false);
    }
    facade->setMessageDatabaseFull(full);
}

void MessageCenterModel::applyUserMmsSwitch() {
    bool userMms = true;
    if (config_.userMmsEnabled) {
        userMms = config_.userMmsEnabled();
    } else {
        MMSSettings settings(nullptr, MobilePreferences::helper());
        userMms = settings.readMessagesAppBool("MMSEnabled", true);
    }
    controller_->setUserMmsEnabled(userMms);
}

void MessageCenterModel::observeSystemNotifications() {
    // Both run on the posting thread: they only read a preference and hand it on (the facade
    // and the controller guard their own state).
    std::weak_ptr<MessageCenterModel> weak = weak_from_this();
    auto& centre = kestros::notify::SystemCenter::shared();
    auto st = centre.addObserver(this, kDatabaseFullChanged, [weak](const std::string&) {
        if (auto self = weak.lock()) self->applyDatabaseFull();
    });
    if (!st) messaging::log(2, "unable to observe {}", kDatabaseFullChanged);
    st = centre.addObserver(this, kUserMmsChanged, [weak](const std::string&) {
        if (auto self = weak.lock()) self->applyUserMmsSwitch();
    });
    if (!st) messaging::log(2, "unable to observe {}", kUserMmsChanged);
}

void MessageCenterModel::bootstrap_sync() {
    observeSystemNotifications();
    applyDatabaseFull();
    applyUserMmsSwitch();
    // The spool is loaded once MMS may run (restored work needs it).
    std::weak_ptr<MessageCenterModel> weak = weak_from_this();
    mmsReady_ = event::messaging::mms_ready.connect(weak, queue_, [weak](bool allowed) {
        auto self = weak.lock();
        if (self && allowed) self->storeStart_sync();
    });
    // The controller told clients whether MMS is configured when it read the carrier's settings.
    if (controller_->isMmsOperationAllowed()) storeStart_sync();
}

void MessageCenterModel::storeStart_sync() {
    if (store_->isOpen() || !store_->open()) return;
    uint32_t next = kFirstReceivedId;
    Restorer restorer(*this);
    store_->load(next, restorer);
    if (next > nextReceivedId_) nextReceivedId_ = next;
    messaging::log(1, "Starting received message ids at {}", nextReceivedId_);
    for (auto& n : restorer.notifications) refetch_sync(n.message, n.id, n.receivedTime);
}

void MessageCenterModel::refetchMmsNotification(std::shared_ptr<MmsMessage> notification, uint32_t id,
                                                int64_t receivedTime) {
    queue_->async([self = shared_from_this(), notification = std::move(notification), id, receivedTime] {
        self->refetch_sync(notification, id, receivedTime);
    });
}

void MessageCenterModel::refetch_sync(const std::shared_ptr<MmsMessage>& notification, uint32_t id,
                                      int64_t receivedTime) {
    // A notification the controller will not fetch is not kept for the next start either.
    if (!controller_->fetchDeferredMms(notification, id, receivedTime)) store_->removeNotification(id);
}

void MessageCenterModel::event(int32_t e, uint32_t id, int kind, std::vector<std::pair<std::string, int64_t>> extra) {
    std::vector<std::pair<std::string, int64_t>> keys = {{"kFNKMessageIdKey", id}, {"kFNKMessageTypeKey", kind}};
    keys.insert(keys.end(), extra.begin(), extra.end());
    config_.events(e, keys);
}

uint32_t MessageCenterModel::queueMms(uint32_t id, std::shared_ptr<MmsMessage> message) {
    if (!message) return kNoId;
    if (id > 0x3FFFFFFF) {
        messaging::log(2, "Message ID out of range!: {:x}", id);
        id &= 0x3FFFFFFF;
    }
    if (!controller_->hasMmsServer()) {
        messaging::log(2, "Messaging not configured");
        queue_->async([self = shared_from_this(), id] { self->event(kFNKEventMessageSendError, id, 2); });
        return kNoId;
    }
    makeStaticLogger("msg").logf(fku::level::kInfo, "Queuing message type: FNKMessageTypeMMS message id: %u persist: true",
                                 id);
    controller_->sendMessage(id, std::move(message));
    return id;
}

uint32_t MessageCenterModel::refuseSms(uint32_t id) {
    // The radio module reports no SMS model: every SMS send is refused with the send error event.
    messaging::log(2, "unable to send message when telephony isn't up");
    queue_->async([self = shared_from_this(), id] { self->event(kFNKEventMessageSendError, id & 0x3FFFFFFF, 1); });
    return kNoId;
}

size_t MessageCenterModel::getIncomingMessageCount() {
    size_t n = 0;
    queue_->sync([&] { n = messages_.size() + receivedSms_.size(); });
    return n;
}

std::vector<uint32_t> MessageCenterModel::getReceivedMessageIds() {
    std::vector<uint32_t> ids;
    queue_->sync([&] {
        for (const auto& [id, m] : messages_) ids.push_back(id);
    });
    return ids;
}

std::shared_ptr<MmsMessage> MessageCenterModel::getReceivedMessage(uint32_t id) {
    std::shared_ptr<MmsMessage> m;
    queue_->sync([&] {
        auto it = messages_.find(id);
        if (it != messages_.end()) m = it->second;
    });
    return m;
}

std::vector<uint32_t> MessageCenterModel::getReceivedSmsIds() {
    std::vector<uint32_t> ids;
    queue_->sync([&] {
        for (const auto& [id, m] : receivedSms_) ids.push_back(id);
    });
    return ids;
}

std::shared_ptr<SmsOperationModel> MessageCenterModel::getReceivedSms(uint32_t id) {
    std::shared_ptr<SmsOperationModel> m;
    queue_->sync([&] {
        auto it = receivedSms_.find(id);
        if (it != receivedSms_.end()) m = it->second;
    });
    return m;
}

bool MessageCenterModel::acknowledgeReceivedMessage(uint32_t id) {
    // The spool file is finished whether or not the message is still listed: a file of an earlier
    // run may be left without an entry.
    queue_->async([self = shared_from_this(), id] {
        if (self->config_.keepAcknowledgedMessages) {
            makeStaticLogger("msg").logf(fku::level::kDebug, "Keeping spool file for received message: %u", id);
            self->store_->markAcknowledged(id);
        } else {
            self->store_->removeReceived(id);
        }
    });
    bool removed = false;
    queue_->sync([&] { removed = (messages_.erase(id) + receivedSms_.erase(id)) > 0; });
    return removed;
}

bool MessageCenterModel::finishSentMessage(uint32_t id) {
    bool ok = false;
    queue_->sync([&] {
        if (config_.keepAcknowledgedMessages) {
            makeStaticLogger("msg").logf(fku::level::kDebug, "Keeping spool file for sent message: %u", id);
            ok = store_->markAcknowledged(id);
        } else {
            ok = store_->removeSent(id);
        }
    });
    return ok;
}

void MessageCenterModel::mmsSent(uint32_t id) {
    mtx::metrics::MetricCounters::instance().moMmsSendSuccessful().increment();
    queue_->async([self = shared_from_this(), id] { self->fireResult_sync(true, id, 2, 0, 0); });
}

void MessageCenterModel::mmsSendFailed(uint32_t id, int32_t status) {
    mtx::metrics::MetricCounters::instance().moMmsSendFailed().increment();
    queue_->async([self = shared_from_this(), id, status] { self->fireResult_sync(false, id, 2, status, 0); });
}

void MessageCenterModel::mmsReceived(uint32_t id, const std::shared_ptr<MmsMessage>& message) {
    queue_->async([self = shared_from_this(), id, message] {
        auto log = makeStaticLogger("msg");
        if (!message) {
            log.write(fku::level::kError, "Received message is null");
            log.write(fku::level::kError, "receiveMms_sync returned invalid message id");
            return;
        }
        uint32_t received = id;
        if (received == kNoId) {
            received = self->nextReceivedId_++;
            if (self->nextReceivedId_ < kFirstReceivedId) self->nextReceivedId_ = kFirstReceivedId;
        }
        // A repeated identifier keeps the message that came first.
        self->messages_.emplace(received, message);
        mtx::metrics::MetricCounters::instance().mtMmsRecvSuccessful().increment();
        self->event(kFNKEventMessageReceived, received, 2);
    });
}

uint32_t MessageCenterModel::nextReceivedId() {
    // Called from the controller's queue; the counter lives on this one.
    uint32_t id = 0;
    queue_->sync([&] {
        id = nextReceivedId_++;
        if (nextReceivedId_ < kFirstReceivedId) nextReceivedId_ = kFirstReceivedId;  // wrapped
    });
    return id;
}

uint32_t MessageCenterModel::queueSms(uint32_t id, std::shared_ptr<SmsSendOperationModel> op, bool persist) {
    if (!op) return kNoId;
    auto facade = SmsInterface::instance();
    if (!facade) return refuseSms(id);
    if (id < SmsSendOperationModel::kFirstDaemonId) {
        op->option = -1;
    } else if (id < kFirstReceivedId || id >= kFirstInternalId) {
        // The daemon's own messages, the internal ones (such as the MMS provisioning request)
        // included, keep their identifier: their results are recognised by it.
        op->option = SmsSendOperationModel::kDaemonMessageOption;
    } else {
        messaging::log(2, "Message ID out of range!: {:x}", id);
        id &= 0x3FFFFFFF;
    }
    auto send = std::make_shared<SmsSendOperation>(std::move(op));
    send->id = id;
    makeStaticLogger("msg").logf(fku::level::kInfo, "Queuing message type: FNKMessageTypeSMS message id: %u persist: %s",
                                 id, persist ? "true" : "false");
    queue_->async([self = shared_from_this(), send, persist] {
        // The record of a registration message leaves its text (the token) out.
        if (persist && !self->store_->spoolPending(*send)) messaging::log(2, "unable to spool SMS {:x}", send->id);
        send->perform(*self);
    });
    return id;
}

void MessageCenterModel::smsSent(uint32_t id) {
    mtx::metrics::MetricCounters::instance().moSmsSendSuccessful().increment();
    queue_->async([self = shared_from_this(), id] { self->smsResult_sync(id, true, 0, 0); });
}

void MessageCenterModel::smsSendFailed(uint32_t id, int32_t error, int32_t modemError) {
    mtx::metrics::MetricCounters::instance().moSmsSendFailed().increment();
    queue_->async(
        [self = shared_from_this(), id, error, modemError] { self->smsResult_sync(id, false, error, modemError); });
}

void MessageCenterModel::smsResult_sync(uint32_t id, bool success, int32_t error, int32_t modemError) {
    using namespace sms::phonenumberregistration;
    if (auto pnr = PNRControllerBrisolt::instance(); pnr && pnr->isPhoneNumberRegistrationMessage(id)) {
        messaging::log(1, "Handling as phone number registration request");
        pnr->handlePhoneNumberRegistrationRequest(id, success);
        mtx::metrics::submitMetric(mtx::metrics::MetricRecord{}.add(int64_t{error}).add(int64_t{modemError}),
                                   kMetricPnrSmsSendResult);
        return;
    }
    if (auto terminal = PNRController::instance(); terminal && terminal->isTerminalRegistrationMessage(id)) {
        messaging::log(1, "Handling as terminal registration request");
        terminal->handleTerminalRegistrationRequest(id);
        return;
    }
    fireResult_sync(success, id, 1, error, modemError);
}

void MessageCenterModel::fireResult_sync(bool success, uint32_t id, int kind, int32_t error, int32_t modemError) {
    if (id == kNoId) {
        messaging::log(2, "Not firing event invalid message id");
        return;
    }
    if (id >= 0xFFFFFFF0) {
        if (controller_->handleMessageSent(id, success)) {
            messaging::log(1, "Handled as MMS provisioning message");
            return;
        }
        messaging::log(1, "Not firing event, internal message id");
        return;
    }
    std::vector<std::pair<std::string, int64_t>> extra;
    if (error != 0) extra.emplace_back("kFNKMessageSendErrorKey", error);
    if (modemError != 0) extra.emplace_back("kFNKMessageSendModemErrorKey", modemError);
    event(success ? kFNKEventMessageSent : kFNKEventMessageSendError, id, kind, std::move(extra));
    if (!expectSentMessageAck_) {
        // Nobody will acknowledge it: the outcome was told, the spool file goes.
        if (!store_->removePending(id)) store_->removeSent(id);
    } else if (kind == 1) {
        // The MMS controller moves its own spool files before it reports.
        if (success) {
            store_->markSent(id);
        } else {
            store_->markFailed(id);
        }
    }
}

void MessageCenterModel::operationFailed(MessageOperation& op, int32_t) { smsResult_sync(op.id, false, 0, 0); }

void MessageCenterModel::removePendingMessage(uint32_t id) {
    // The message may have been sent (or failed) already: its file then has moved on.
    queue_->async([self = shared_from_this(), id] {
        if (!self->store_->removePending(id)) self->store_->removeSent(id);
    });
}

bool MessageCenterModel::getCharacterCountAndThresholdForSmsMessage(const std::string& text, int* count,
                                                                    int* threshold) {
    if (!count || !threshold) {
        messaging::log(2, "MessageCenterModel::getCharacterCountAndThresholdForSmsMessage got an invalid argument");
        return false;
    }
    *count = 0;
    *threshold = 0;
    auto facade = SmsInterface::instance();
    if (!facade) return false;
    facade->getMessageSizeInEncodedCharactersAndSplitThreshold(text, *count, *threshold);
    return true;
}

bool MessageCenterModel::isUserMmsEnabled() {
    return config_.userMmsEnabled ? config_.userMmsEnabled() : controller_->isUserMmsEnabled();
}

bool MessageCenterModel::isMmsDataAvailable() {
    return config_.mmsDataAvailable ? config_.mmsDataAvailable() : controller_->canUseDataForMms();
}

void MessageCenterModel::mmsReceiveDeferred(uint32_t id) { notifyMessageReceiveDeferred(id); }

void MessageCenterModel::queueProvisioningSms(uint32_t id, const std::string& address, const std::string& body) {
    // Made only while an SMS facade exists; not persisted.
    if (!SmsInterface::instance()) return;
    queueSms(id, std::make_shared<SmsSendOperationModel>(address, body, "", 0, false), false);
}

void MessageCenterModel::mmsSendProgress(uint32_t id, int64_t bytesSent, int64_t totalBytes) {
    notifyMessageSendProgress(id, bytesSent, totalBytes);
}

void MessageCenterModel::mmsDataActivationPrevented(bool attached) {
    // The context the MMS connection would have used (mask 4); -1 without a data service.
    auto data = getDataServiceInterface();
    notifyMmsDataActivationFailed(data ? data->getIdByMask(4) : -1, attached);
}

bool MessageCenterModel::isMmsConfigured() const { return controller_->hasMmsServer(); }

int32_t MessageCenterModel::getMaxMmsSize() const { return controller_->getMaxMessageSize(); }

std::shared_ptr<MmsServer> MessageCenterModel::getMmsServer() const { return controller_->getMmsServer(); }

bool MessageCenterModel::isMmsAllowedWhileDataRoaming() const { return controller_->isMmsAllowedWhileDataRoaming(); }

bool MessageCenterModel::isMmsAllowedWhileDataOff() const { return controller_->isMmsAllowedWhileDataOff(); }

void MessageCenterModel::reloadMmsSettings(std::function<void()> done) {
    queue_->async([self = shared_from_this(), done = std::move(done)]() mutable {
        self->controller_->reloadMmsSettings(std::move(done));
    });
}

void MessageCenterModel::mmsConfigurationChanged(bool configured) { notifyMmsConfigurationChanged(configured); }

std::vector<OutgoingEntry> MessageCenterModel::getOutgoingMessageStatuses() {
    std::vector<OutgoingEntry> out;
    queue_->sync([&] { store_->listOutgoing(out); });
    return out;
}

std::shared_ptr<MmsMessage> MessageCenterModel::getDeferredMessage(uint32_t id) {
    return controller_->getDeferredOperation(id);
}

void MessageCenterModel::notifyMessageReceiveDeferred(uint32_t id) { event(kFNKEventMessageReceiveDeferred, id, 2); }

void MessageCenterModel::notifyMessageSendProgress(uint32_t id, int64_t bytesSent, int64_t totalBytes) {
    config_.events(kFNKEventMessageSendProgress, {{"kFNKMessageIdKey", id},
                                                  {"kFNKMessageSendBytesKey", bytesSent},
                                                  {"kFNKMessageSendTotalBytesKey", totalBytes}});
}

void MessageCenterModel::notifyMmsConfigurationChanged(bool configured) {
    using namespace kestros::qpc;
    qpc_object_t d = qpc_dictionary_create();
    qpc_dictionary_set_bool(d, "kFNKMMSConfiguredKey", configured);
    config_.dictionaryEvents(kFNKEventMMSConfigurationChanged, d);
}

void MessageCenterModel::notifyMmsDataActivationFailed(int32_t contextId, bool attached) {
    using namespace kestros::qpc;
    qpc_object_t d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, kFNKRegistrationDataContextID, contextId);
    qpc_dictionary_set_bool(d, kFNKRegistrationDataActive, false);
    qpc_dictionary_set_bool(d, kFNKRegistrationDataAttached, attached);
    qpc_dictionary_set_bool(d, kFNKRegistrationDataActivationWasForMMS, true);
    qpc_dictionary_set_string(d, kFNKRegistrationDataActivationPreventionReason,
                              kFNKRegistrationDataActivationPreventionReasonIntlRoamingOff);
    config_.dictionaryEvents(kFNKEventRegistrationDataActivateFailed, d);
}
