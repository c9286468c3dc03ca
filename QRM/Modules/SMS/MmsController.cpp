#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/SmsInterface.h"

#include <algorithm>
#include <climits>

#include "QRM/Modules/SMS/MMSSettings.h"
#include "QRM/Modules/SMS/MessageOperation.h"
#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "QRM/Source/Common/QRMSharedSlot.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/time/Clock.h"

namespace mms {
namespace {
QRMSharedSlot<Controller>& holder() { return sharedSlot<Controller>(); }

int64_t wallSeconds() { return kestros::time::clock().wallNanoseconds() / 1000000000; }

const MmsFetchOperation* asFetch(const MessageOperation& op) { return dynamic_cast<const MmsFetchOperation*>(&op); }
bool isSend(const MessageOperation& op) { return op.isOutgoing(); }
}  // namespace

ControllerDelegate::~ControllerDelegate() = default;
void ControllerDelegate::mmsReceiveDeferred(uint32_t) {}
void ControllerDelegate::mmsDataActivationPrevented(bool) {}
void ControllerDelegate::mmsSendProgress(uint32_t, int64_t, int64_t) {}
void ControllerDelegate::queueProvisioningSms(uint32_t, const std::string&, const std::string&) {}
void ControllerDelegate::mmsConfigurationChanged(bool) {}

Controller::Controller() : queue_(kestros::dispatch::Queue::createSerial("com.quillon.telvane.mms.controller")) {}

Controller::Controller(std::shared_ptr<MmsServer> server, std::shared_ptr<MessageStore> store,
                       std::weak_ptr<ControllerDelegate> delegate)
    : queue_(kestros::dispatch::Queue::createSerial("com.quillon.telvane.mms.controller")), server_(std::move(server)),
      store_(std::move(store)), delegate_(std::move(delegate)) {
    // A centre given from outside stays the centre whatever the carrier bundle says.
    if (server_) settingsLoader_ = [server = server_](MmsCarrierPolicy&) { return server; };
    published_.server = server_;
}

Controller::~Controller() = default;

std::shared_ptr<Controller> Controller::getShared() { return holder().get(); }

void Controller::setShared(std::shared_ptr<Controller> controller) { holder().set(std::move(controller)); }

size_t Controller::queuedCount() const {
    size_t n = 0;
    queue_->sync([&] { n = pendingMt_.size() + pendingMo_.size() + (busy_ ? 1 : 0); });
    return n;
}

void Controller::sendMessage(uint32_t id, std::shared_ptr<MmsMessage> message) {
    onQueue([id, message = std::move(message)](Controller& self) mutable {
        auto op = std::make_shared<MmsSendOperation>(std::move(message), self.server_);
        op->id = id;
        op->nextAttemptTime = kestros::time::clock().monotonicNanoseconds();
        if (self.store_ && !self.store_->spoolPending(*op)) messaging::log(2, "unable to spool MMS {}", op->id);
        self.enqueue_sync(op, false);
    });
}

bool Controller::isQueued_sync(const MmsFetchOperation& op) const {
    for (const auto* list : {&pendingMt_, &deferredMt_}) {
        for (const auto& queued : *list) {
            if (queued->sameAs(op)) return true;
        }
    }
    return queuedLocations_.count(op.notifiedLocation()) != 0;
}

bool Controller::handleNotification(const std::shared_ptr<MmsMessage>& n) {
    auto log = makeStaticLogger("mms.controller");
    const int64_t now = wallSeconds();
    const uint32_t size = n->headerInteger(names::kMessageSize);
    bool accepted = false;
    queue_->sync([&] {
        if (!isMmsOperationAllowed_sync()) {
            log.write(fku::level::kError, "MMS operation is not allowed");
            mtx::metrics::MetricCounters::instance().mtMmsRecvFailed().increment();
            mtx::metrics::submitMmsRetrieveStateMetric(0, 192, server_ ? 9 : 8);
            return;
        }
        const std::string* location = n->headerText(names::kContentLocation);
        if (!location) {
            log.logf(fku::level::kError, "no %s header in MMS notification", names::kContentLocation);
            sendNotifyResponse_sync(*n, 0x82, "");  // Rejected
            return;
        }
        // A push is unauthenticated: it may only name an http or https location.
        if (!kestros::net::Url::parse(*location)) {
            messaging::log(2, "refusing notification: content location is not an http or https URL");
            return;
        }
        if (server_ && server_->rejectIfTooLarge && size > static_cast<uint32_t>(server_->maxMessageSize)) {
            log.logf(fku::level::kInfo, "Rejecting MMS notification, msgSize: %umax allowable size: %d", size,
                     server_->maxMessageSize);
            sendNotifyResponse_sync(*n, 0x82, locationWithoutQuery(*location));
            mtx::metrics::submitMmsRetrieveStateMetric(7, 229, 16);
            return;
        }
        auto op = std::make_shared<MmsFetchOperation>(n, server_, now);
        if (op->expirySeconds != 0 && op->receivedTime + op->expirySeconds <= now) {
            log.logf(fku::level::kInfo, "Received time is: %lld Expiry time is: %lld",
                     static_cast<long long>(op->receivedTime), static_cast<long long>(op->expirySeconds));
            return;
        }
        if (std::find(recentLocations_.begin(), recentLocations_.end(), op->notifiedLocation()) !=
            recentLocations_.end()) {
            messaging::log(1, "MMS at this content location was fetched already");
            return;
        }
        if (isQueued_sync(*op)) {
            log.write(fku::level::kInfo, "Fetch operation is already queued");
            return;
        }
        queuedLocations_.insert(op->notifiedLocation());
        auto d = delegate_.lock();
        op->id = d ? d->nextReceivedId() : 0x80000000;
        if (store_) store_->spoolNotification(*op);
        accepted = true;
        const MmsPolicyVerdict v = enqueue_sync(op, false);
        if (v == MmsPolicyVerdict::Defer && notUsableReason_ == kReasonRoamingOff && d) d->mmsReceiveDeferred(op->id);
        std::string version;
        if (const MmsHeader* h = n->findHeader(names::kMmsVersion); !h || !h->valueString(version)) version.clear();
        mtx::metrics::submitMmsNotificationReceivedMetric(version, static_cast<int32_t>(size));
    });
    return accepted;
}

bool Controller::fetchDeferredMms(const std::shared_ptr<MmsMessage>& n, uint32_t id, int64_t receivedTime) {
    const std::string* location = n ? n->headerText(names::kContentLocation) : nullptr;
    // The spooled notification came from a push once: its location gets the same test.
    if (!location || !kestros::net::Url::parse(*location)) {
        messaging::log(2, "refusing spooled notification {:x}: no http or https content location", id);
        return false;
    }
    const int64_t received = receivedTime > 0 ? receivedTime : wallSeconds();
    onQueue([n, id, received](Controller& self) {
        // Its notification is already in the spool under this identifier.
        auto op = std::make_shared<MmsFetchOperation>(n, self.server_, received);
        op->id = id;
        self.queuedLocations_.insert(op->notifiedLocation());
        self.enqueue_sync(op, false);
    });
    return true;
}

Controller::OperationPtr Controller::selectFront_sync(std::optional<int64_t> readyAt) const {
    OperationPtr mt = pendingMt_.empty() ? nullptr : pendingMt_.front();
    OperationPtr mo = pendingMo_.empty() ? nullptr : pendingMo_.front();
    if (readyAt) {
        if (mt && !mt->isReady(*readyAt)) mt.reset();
        if (mo && !mo->isReady(*readyAt)) mo.reset();
    }
    if (mt && mo) return mt->nextAttemptTime < mo->nextAttemptTime ? mt : mo;
    return mt ? mt : mo;
}

Controller::OperationPtr Controller::takeReady_sync(int64_t now) {
    OperationPtr op = selectFront_sync(now);
    if (!op) return nullptr;
    auto& list = op->isOutgoing() ? pendingMo_ : pendingMt_;
    list.pop_front();
    return op;
}

void Controller::kickWorker_sync() {
    if (selectFront_sync()) {
        if (worker_) {
            worker_->setPendingConnectionType(connectionTypeFor(inputs_sync()));
            worker_->start();
        } else {
            // Performing may run an exchange: it goes behind the block that admitted the work.
            onQueue([](Controller& self) { self.schedule_sync(); });
        }
    } else if (!singleModeMo_.empty() || !deferredMt_.empty()) {
        acquireSingleMode_sync();
    } else {
        releaseSingleMode_sync();
    }
}

// Without a worker (no data service to wait for) the admitted work runs here, one at a time.
void Controller::schedule_sync() {
    if (worker_ || busy_) return;
    const int64_t now = kestros::time::clock().monotonicNanoseconds();
    auto op = takeReady_sync(now);
    if (!op) {
        auto front = selectFront_sync();
        if (!front || inlineTimerArmed_) return;
        inlineTimerArmed_ = true;
        const int64_t wait = std::max<int64_t>(front->secondsUntilReady(now), 1);
        queue_->after(std::chrono::seconds(wait), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->inlineTimerArmed_ = false;
            self->schedule_sync();
        });
        return;
    }
    busy_ = true;
    perform_sync(op);
    busy_ = false;
    if (hasPending_sync()) {
        onQueue([](Controller& self) { self.schedule_sync(); });
    } else if (singleModeMo_.empty() && deferredMt_.empty()) {
        releaseSingleMode_sync();  // nothing waits for the single mode any more
    }
}

void Controller::perform_sync(const OperationPtr& op) {
    messaging::log(1, "performing {} {}", op->typeName(), op->id);
    const int result = op->perform(*this);
    if (result != MessageOperation::kRetry) return;
    if (op->canRetry()) {
        retryOperation_sync(op);
    } else {
        endOperation_sync(*op);
    }
}

// ---- what a performing operation reaches

void Controller::operationSent(MessageOperation& op) {
    if (op.id == kProvisioningId) {
        provisioningResult_sync(true);
        return;
    }
    if (store_) store_->markSent(op.id);
    if (auto d = delegate_.lock()) d->mmsSent(op.id);
}

void Controller::operationFailed(MessageOperation& op, int32_t status) { failSend_sync(op, status); }

namespace {
// The spool record of a fetched message.
struct ReceivedRecord : SpoolableOperation {
    const MmsFetchOperation& op;
    const MmsMessage& message;
    ReceivedRecord(const MmsFetchOperation& o, const MmsMessage& m) : op(o), message(m) {}
    uint32_t messageId() const override { return op.id; }
    sms::MessageKind kind() const override { return sms::MessageKind::kMms; }
    bool serialize(std::vector<uint8_t>& out) const override {
        return MmsOperation::writeRecord(out, op.server.get(), message, false, op.receivedTime);
    }
};
}  // namespace

void Controller::messageFetched(MmsFetchOperation& op, const std::shared_ptr<MmsMessage>& received) {
    if (store_) store_->spoolReceived(ReceivedRecord(op, *received), true);
    queuedLocations_.erase(op.notifiedLocation());
    recentLocations_.push_back(op.notifiedLocation());
    if (recentLocations_.size() > kRecentLocations) recentLocations_.pop_front();
    if (auto d = delegate_.lock()) d->mmsReceived(op.id, received);
}

void Controller::notificationDropped(MmsFetchOperation& op) { dropFetch_sync(op); }

void Controller::sendNotifyResponse(const MmsFetchOperation& op, uint8_t status) {
    // After a download: answered at the location the message was fetched from.
    notifyResponse_sync(op.transactionId().empty() ? nullptr : &op.transactionId(), status, op.fMmscUrl);
}

void Controller::sendNotifyResponse_sync(const MmsMessage& n, uint8_t status, const std::string& location) {
    notifyResponse_sync(n.headerText(names::kTransactionId), status, location);
}

void Controller::notifyResponse_sync(const std::string* tid, uint8_t status, const std::string& location) {
    auto log = makeStaticLogger("mms.controller");
    if (!server_) return;
    if (!server_->enableNotifyResponse) {
        log.write(fku::level::kInfo, "M-Notify.ind not enabled for this carrier");
        return;
    }
    if (!tid) {
        log.write(fku::level::kError, "M-Notify.ind missing transactionId, can't send response");
        return;
    }
    // The copy names the location; the response itself goes there only when the carrier lets
    // messages come from several centres (else to the configured one).
    std::shared_ptr<MmsServer> target = server_;
    if (!location.empty()) {
        log.write(fku::level::kInfo, "Updating mmsc url as specified in the WAP push notification");
        target = std::make_shared<MmsServer>(*server_);
        target->setUrl(location);
    }
    enqueue_sync(std::make_shared<MmsNotifyResponseOperation>(status, *tid, target), false);
}

void Controller::addOperation(const std::shared_ptr<MessageOperation>& op) {
    // Called on this queue by a performing operation, or from any thread by the message centre.
    auto add = [](Controller& self, const std::shared_ptr<MessageOperation>& op) {
        op->nextAttemptTime = kestros::time::clock().monotonicNanoseconds();
        self.enqueue_sync(op, false);
    };
    if (queue_->isCurrent()) {
        add(*this, op);
    } else {
        onQueue([op, add](Controller& self) { add(self, op); });
    }
}

void Controller::sendProgress(uint32_t id, int64_t bytesSent, int64_t totalBytes) {
    if (auto d = delegate_.lock()) d->mmsSendProgress(id, bytesSent, totalBytes);
}

void Controller::retryOperation_sync(const OperationPtr& op) {
    op->retryMaxDelay = kRetryMax;
    if (callActive_ && maxCallWaitPeriod_ >= 0) {
        // The try was lost to the call, not to the MMS centre: it waits for the call's end.
        makeStaticLogger("mms.controller")
            .write(fku::level::kInfo,
                   "Not incrementing retry count because a call is active and we should wait for call to end");
    } else {
        // Back-off doubles from the base up to the maximum; the number of tries is bounded.
        const int64_t delay = op->nextRetryDelay();
        op->countRetry();
        messaging::log(1, "retrying {} {} in {} s (attempt {} of {})", op->typeName(), op->id, delay, op->attempts,
                       op->maxAttempts);
    }
    enqueue_sync(op, true);
}
// ---- admission

AdmissionInputs Controller::inputs_sync() const {
    AdmissionInputs in;
    in.mmsOperationAllowed = isMmsOperationAllowed_sync();
    in.internetAvailable = internetAvailable_;
    in.mmsAllowedOnInternet = mmsAllowedOnInternet_;
    in.radioSimModeSwitchable = radioSimModeSwitchable_;
    in.radioSimModeTwo = radioSimMode_ == RadioSimMode::kModeTwo;
    in.singleModeHeld = singleModeAssertion_ != nullptr;
    in.mmsAllowedWhileDataRoaming = mmsAllowedWhileDataRoaming_;
    in.dataContextUsable = dataContextUsable_;
    in.callActive = callActive_;
    in.maxCallWaitPeriod = maxCallWaitPeriod_;
    in.fetchDeferred = MMSSettings::readBoolPreference("MMSFetchDeferred", false);
    return in;
}

MmsPolicyVerdict Controller::enqueue_sync(const OperationPtr& op, bool retry) {
    MmsPolicyVerdict v;
    auto put = [retry, &op](std::deque<OperationPtr>& list) {
        if (retry) {
            list.push_front(op);
        } else {
            list.push_back(op);
        }
    };
    if (isSend(*op)) {
        v = moPolicy(inputs_sync(), retry);
        switch (v) {
        case MmsPolicyVerdict::Proceed:
        case MmsPolicyVerdict::Defer:
            put(pendingMo_);
            break;
        case MmsPolicyVerdict::WaitForSingleMode:
            // An SMS cannot wait for the radio mode.
            if (op->deferrable()) {
                singleModeMo_.push_back(op);
            } else {
                op->fail(*this, 0, 0);
            }
            break;
        case MmsPolicyVerdict::Reject:
            op->fail(*this, 0, 0);
            break;
        }
    } else {
        v = mtPolicy(inputs_sync());
        switch (v) {
        case MmsPolicyVerdict::Proceed:
            put(pendingMt_);
            break;
        case MmsPolicyVerdict::Defer:
        case MmsPolicyVerdict::WaitForSingleMode:
            // Only a download waits; an acknowledgement or notify response is not worth keeping.
            if (op->deferrable()) deferredMt_.push_back(op);
            break;
        case MmsPolicyVerdict::Reject:
            dropFetch_sync(*op);
            break;
        }
    }
    messaging::log(1, "{} {} admitted: {}", op->typeName(), op->id, verdictName(v));
    kickWorker_sync();
    return v;
}

void Controller::evaluateQueues_sync() {
    const AdmissionInputs in = inputs_sync();
    auto append = [](std::deque<OperationPtr>& to, std::deque<OperationPtr>& from) {
        to.insert(to.end(), from.begin(), from.end());
        from.clear();
    };
    switch (moPolicy(in, true)) {
    case MmsPolicyVerdict::WaitForSingleMode:
        append(singleModeMo_, pendingMo_);
        break;
    case MmsPolicyVerdict::Reject: {
        std::deque<OperationPtr> failed;
        append(failed, pendingMo_);
        append(failed, singleModeMo_);
        for (auto& op : failed) op->fail(*this, 0, 0);
        break;
    }
    case MmsPolicyVerdict::Proceed:
        append(pendingMo_, singleModeMo_);
        break;
    case MmsPolicyVerdict::Defer:
        break;
    }
    switch (mtPolicy(in)) {
    case MmsPolicyVerdict::Defer:
    case MmsPolicyVerdict::WaitForSingleMode:
        append(deferredMt_, pendingMt_);
        break;
    case MmsPolicyVerdict::Reject: {
        std::deque<OperationPtr> dropped;
        append(dropped, pendingMt_);
        append(dropped, deferredMt_);
        for (auto& op : dropped) dropFetch_sync(*op);
        break;
    }
    case MmsPolicyVerdict::Proceed:
        append(pendingMt_, deferredMt_);
        break;
    }
    kickWorker_sync();
}

void Controller::failSend_sync(const MessageOperation& op, int32_t status) {
    if (op.id == kProvisioningId) {
        provisioningResult_sync(false);
        return;
    }
    if (store_) store_->markFailed(op.id);
    if (auto d = delegate_.lock()) d->mmsSendFailed(op.id, status);
}

void Controller::endOperation_sync(MessageOperation& op) {
    // A send reports its failure itself (and keeps the codes). A download that could not run
    // leaves its notification in the spool: the next start fetches it again while it has not
    // expired. Only a refusal (or the download's own answer) drops it.
    op.fail(*this, 0, 0);
    if (const MmsFetchOperation* fetch = asFetch(op)) queuedLocations_.erase(fetch->notifiedLocation());
}

void Controller::dropFetch_sync(const MessageOperation& op) {
    if (const MmsFetchOperation* fetch = asFetch(op)) queuedLocations_.erase(fetch->notifiedLocation());
    if (store_) store_->removeNotification(op.id);
}

void Controller::acquireSingleMode_sync() {
    if (!needsSingleMode(inputs_sync())) return;
    if (singleModeMo_.empty() && deferredMt_.empty()) return;
    // Downloads alone do not switch the radio away while data is in use.
    if (singleModeMo_.empty() && dataUsageStatus_ != 0) return;
    auto manager = assertions_ ? assertions_ : RestAssertionManager<radio_mode_toggle>::instance();
    singleModeAssertion_ = manager->createAssertion(RadioSimMode::kModeOne, "mms::Controller");
}

void Controller::releaseSingleMode_sync() {
    if (!singleModeAssertion_) return;
    singleModeAssertion_.reset();
    makeStaticLogger("mms.controller").write(fku::level::kInfo, "Releasing single radio mode assertion");
}

void Controller::updateMmsAllowed_sync() {
    const bool allowed = isMmsOperationAllowed_sync();
    event::messaging::mms_ready.fire(allowed);
    evaluateQueues_sync();
    makeStaticLogger("mms.controller")
        .logf(fku::level::kInfo, "MMS operation is enabled: %s", allowed ? "true" : "false");
}

void Controller::setUserMmsEnabled(bool enabled) {
    onQueue([enabled](Controller& self) {
        self.userMmsEnabled_ = enabled;
        self.updateMmsAllowed_sync();
    });
}

void Controller::releaseOperationMessages() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->store_) return;
        size_t n = 0;
        for (auto* list : {&self->pendingMo_, &self->pendingMt_, &self->singleModeMo_}) {
            for (auto& op : *list) {
                auto* mms = dynamic_cast<MmsOperation*>(op.get());
                if (!mms || !op->isOutgoing() || !mms->message() || !mms->messageReloadable()) continue;
                op->releaseMessage();
                ++n;
            }
        }
        messaging::log(1, "released the messages of {} waiting sends", n);
    });
}

// ---- the worker's view of the queues (called on the worker's queue)

int64_t Controller::dataWaitLimit(const MessageOperation& op) { return op.dataWaitLimit; }

// What an operation performing on the worker's queue reaches: each report is handed to the
// controller's queue, in the order the operation makes them.
struct Controller::WorkerHost : MessageOperationHost {
    std::weak_ptr<Controller> controller;
    OperationPtr op;
    uint32_t charset;
    std::shared_ptr<MessageStore> store;
    WorkerHost(const std::shared_ptr<Controller>& c, OperationPtr o, uint32_t cs)
        : controller(c), op(std::move(o)), charset(cs), store(c->store_) {}
    template <class F>
    void post(F f) {
        if (auto c = controller.lock()) c->onQueue(std::move(f));
    }
    // The operation a report is about: the performing one (reports name it by reference).
    template <class T>
    std::shared_ptr<T> self(const MessageOperation& o) const {
        return &o == op.get() ? std::dynamic_pointer_cast<T>(op) : nullptr;
    }
    std::shared_ptr<MmsServer> currentMmsServer() const override {
        auto c = controller.lock();
        return c ? c->getMmsServer() : nullptr;
    }
    uint32_t textCharset() const override { return charset; }
    std::shared_ptr<MessageStore> messageStore() const override { return store; }
    void operationSent(MessageOperation& o) override {
        if (auto p = self<MessageOperation>(o)) post([p](Controller& c) { c.operationSent(*p); });
    }
    void operationFailed(MessageOperation& o, int32_t status) override {
        if (auto p = self<MessageOperation>(o)) post([p, status](Controller& c) { c.operationFailed(*p, status); });
    }
    void messageFetched(MmsFetchOperation& o, const std::shared_ptr<MmsMessage>& message) override {
        if (auto p = self<MmsFetchOperation>(o)) post([p, message](Controller& c) { c.messageFetched(*p, message); });
    }
    void notificationDropped(MmsFetchOperation& o) override {
        if (auto p = self<MmsFetchOperation>(o)) post([p](Controller& c) { c.notificationDropped(*p); });
    }
    void sendNotifyResponse(const MmsFetchOperation& o, uint8_t status) override {
        if (auto p = self<MmsFetchOperation>(o)) post([p, status](Controller& c) { c.sendNotifyResponse(*p, status); });
    }
    void addOperation(const std::shared_ptr<MessageOperation>& o) override {
        if (auto c = controller.lock()) c->addOperation(o);
    }
    void sendProgress(uint32_t id, int64_t bytesSent, int64_t totalBytes) override {
        post([id, bytesSent, totalBytes](Controller& c) { c.sendProgress(id, bytesSent, totalBytes); });
    }
};

struct Controller::WorkerOwner : WorkerQueueOwner {
    std::weak_ptr<Controller> controller;
    template <class F>
    void post(F f) {
        if (auto c = controller.lock()) c->onQueue(std::move(f));
    }
    std::optional<Front> getFrontOperation() override {
        auto c = controller.lock();
        if (!c) return std::nullopt;
        std::optional<Front> front;
        c->queue_->sync([&] {
            auto op = c->selectFront_sync();
            if (!op) return;
            // A try counted by the worker's own waits runs once its delay has passed.
            const int64_t wait = op->secondsUntilReady(kestros::time::clock().monotonicNanoseconds());
            front = Front{wait <= 0, wait > 0 ? wait : 0};
        });
        return front;
    }
    // Takes the ready operation on the controller's queue and performs it here, on the worker's
    // queue: the exchange must not hold the controller (and its getters) for its whole length.
    bool performReadyOperation(DataConnectionType type) override {
        auto c = controller.lock();
        if (!c) return false;
        OperationPtr op;
        uint32_t charset = 0;
        c->queue_->sync([&] {
            op = c->takeReady_sync(kestros::time::clock().monotonicNanoseconds());
            if (!op) return;
            op->connectionType = type;
            op->worker = c->worker_;
            charset = c->defaultCharset_;
            c->busy_ = true;
        });
        if (!op) return false;  // the worker waits for it
        WorkerHost host(c, op, charset);
        c.reset();
        messaging::log(1, "performing {} {}", op->typeName(), op->id);
        const int result = op->perform(host);
        post([op, result](Controller& self) {
            self.busy_ = false;
            if (result != MessageOperation::kRetry) return;
            if (op->canRetry()) {
                self.retryOperation_sync(op);
            } else {
                self.endOperation_sync(*op);
            }
        });
        return true;
    }
    int64_t getEarliestDataWaitLimit() override {
        auto c = controller.lock();
        int64_t limit = INT64_MAX;
        if (!c) return limit;
        c->queue_->sync([&] {
            for (const auto* list : {&c->pendingMt_, &c->pendingMo_}) {
                for (const auto& op : *list) limit = std::min(limit, dataWaitLimit(*op));
            }
        });
        return limit;
    }
    void failTimedOutOperations(int64_t waited) override {
        post([waited](Controller& c) {
            for (auto* list : {&c.pendingMt_, &c.pendingMo_}) {
                std::deque<OperationPtr> keep, ended;
                for (auto& op : *list) (dataWaitLimit(*op) > waited ? keep : ended).push_back(op);
                list->swap(keep);
                for (auto& op : ended) c.endOperation_sync(*op);
            }
        });
    }
    void handleDataActivationError() override {
        post([](Controller& c) {
            std::deque<OperationPtr> keep, failed;
            for (auto& op : c.pendingMo_) {
                if (!isSend(*op)) {
                    keep.push_back(op);
                } else if (op->canRetry()) {
                    op->countRetry();
                    keep.push_back(op);
                } else {
                    makeStaticLogger("mms.controller")
                        .logf(fku::level::kError, "Data activation error, failing outgoing message %u", op->id);
                    failed.push_back(op);
                }
            }
            c.pendingMo_.swap(keep);
            for (auto& op : failed) op->fail(c, 0, 0);
        });
    }
    void failAllOperations() override {
        post([](Controller& c) {
            std::deque<OperationPtr> all;
            all.insert(all.end(), c.pendingMo_.begin(), c.pendingMo_.end());
            all.insert(all.end(), c.pendingMt_.begin(), c.pendingMt_.end());
            c.pendingMo_.clear();
            c.pendingMt_.clear();
            for (auto& op : all) c.endOperation_sync(*op);
        });
    }
    void handleCallWaitTimeout() override {
        post([](Controller& c) {
            for (auto* list : {&c.pendingMt_, &c.pendingMo_}) {
                std::deque<OperationPtr> keep, ended;
                for (auto& op : *list) {
                    if (!isSend(*op) && op->canRetry()) {
                        op->countRetry();
                        keep.push_back(op);
                    } else {
                        ended.push_back(op);
                    }
                }
                list->swap(keep);
                for (auto& op : ended) c.endOperation_sync(*op);
            }
        });
    }
    void handleQueueEmpty() override {
        post([](Controller& c) { c.releaseSingleMode_sync(); });
    }
};

void Controller::useWorker(std::shared_ptr<MmsDataService> data, std::shared_ptr<MmsPower> power) {
    auto owner = std::make_shared<WorkerOwner>();
    owner->controller = weak_from_this();
    auto worker = OperationWorker::create(owner, std::move(data), std::move(power));
    queue_->sync([&] {
        workerOwner_ = owner;
        worker_ = worker;
        worker_->setCallWaitInfo({callActive_, maxCallWaitPeriod_});
        kickWorker_sync();
    });
}

bool Controller::isMmsOperationAllowed() const {
    bool v = false;
    queue_->sync([&] { v = isMmsOperationAllowed_sync(); });
    return v;
}

bool Controller::isUserMmsEnabled() const {
    bool v = false;
    queue_->sync([&] { v = userMmsEnabled_; });
    return v;
}

bool Controller::canUseDataForMms() {
    bool v = false;
    bool prevented = false;
    bool attached = false;
    queue_->sync([&] {
        attached = dataAttached_;
        const AdmissionInputs in = inputs_sync();
        if (mmsOverInternet(in)) {
            v = true;
        } else if (notUsableReason_ != kReasonRoamingOff) {
            v = dataContextUsable_ || needsSingleMode(in);
        } else {
            v = dataContextUsable_;
            prevented = true;
        }
    });
    if (prevented) {
        kestros::dispatch::Queue::global()->async([weak = delegate_, attached] {
            if (auto d = weak.lock()) d->mmsDataActivationPrevented(attached);
        });
    }
    return v;
}

std::shared_ptr<MmsMessage> Controller::getDeferredOperation(uint32_t id) const {
    std::shared_ptr<MmsMessage> m;
    queue_->sync([&] {
        for (const auto& op : deferredMt_) {
            if (op->id != id) continue;
            if (auto* mms = dynamic_cast<MmsOperation*>(op.get())) m = mms->message();
            return;
        }
    });
    return m;
}

Controller::QueueCounts Controller::queueCounts() const {
    QueueCounts c;
    queue_->sync([&] { c = {pendingMt_.size() + pendingMo_.size(), deferredMt_.size(), singleModeMo_.size()}; });
    return c;
}

bool Controller::holdsSingleMode() const {
    bool v = false;
    queue_->sync([&] { v = singleModeAssertion_ != nullptr; });
    return v;
}

void Controller::setAssertionManager(std::shared_ptr<RestAssertionManager<radio_mode_toggle>> manager) {
    queue_->sync([&] { assertions_ = std::move(manager); });
}

}  // namespace mms

bool MessageCenterModel::handleWapPush(const std::shared_ptr<mms::Controller>& controller,
                                       const std::vector<uint8_t>& push, int32_t) {
    auto log = makeStaticLogger(kQRMLogModuleMms);
    int status = -1;
    MmsPduDecoder decoder(push);
    auto message = decoder.decodeWapPush(status);
    if (!message) {
        if (status != 1) {
            log.log(fku::level::kError, "unable to decode WAP Push");
            decoder.dumpPdu("wap_push");
            mtx::metrics::MetricCounters::instance().mtMmsRecvFailed().increment();
            mtx::metrics::submitMmsRetrieveStateMetric(0, 229, 10);
        }
        return false;
    }
    if (message->messageType() != mms::type::kNotificationInd) {
        log.log(fku::level::kError, "MMS wap push is not of type notification indication");
        return false;
    }
    if (!controller) return false;
    return controller->handleNotification(std::shared_ptr<MmsMessage>(std::move(message)));
}
