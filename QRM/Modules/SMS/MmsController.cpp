#include "QRM/Modules/SMS/MmsController.h"

#include <algorithm>
#include <mutex>

#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMSharedSlot.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/time/Clock.h"

namespace mms {
namespace {
QRMSharedSlot<Controller>& holder() { return sharedSlot<Controller>(); }

constexpr int kDone = 0, kFailed = 1, kRetry = 2;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

struct Controller::Operation : SpoolableOperation {
    enum Type { kSend, kFetch } type = kSend;
    uint32_t id = 0xFFFFFFFF;
    std::shared_ptr<MmsMessage> message;
    std::string location;
    std::string transactionId;
    uint32_t attempts = 0;
    uint32_t maxAttempts = 0;
    int64_t retryBase = 60;

    uint32_t messageId() const override { return id; }
    sms::MessageKind kind() const override { return sms::MessageKind::kMms; }
    bool serialize(std::vector<uint8_t>& out) const override {
        // The MMSC URL, the PDU as a counted field.
        MmsPduEncoder pdu;
        MmsMessage copy(*message);
        if (!pdu.encodeMessage(copy)) return false;
        MmsPduEncoder file;
        file.writeRawText(location);
        file.writeIntegerValue(static_cast<uint32_t>(pdu.size()));
        file.writeBytes(pdu.bytes());
        out = file.takeBytes();
        return true;
    }
};

ControllerDelegate::~ControllerDelegate() = default;

Controller::Controller() : queue_(kestros::dispatch::Queue::createSerial("com.quillon.telvane.mms.controller")) {}

Controller::Controller(std::shared_ptr<MmsServer> server, std::shared_ptr<MessageStore> store,
                       std::weak_ptr<ControllerDelegate> delegate)
    : queue_(kestros::dispatch::Queue::createSerial("com.quillon.telvane.mms.controller")), server_(std::move(server)),
      store_(std::move(store)), delegate_(std::move(delegate)) {}

Controller::~Controller() = default;

std::shared_ptr<Controller> Controller::getShared() { return holder().get(); }

void Controller::setShared(std::shared_ptr<Controller> controller) { holder().set(std::move(controller)); }

size_t Controller::queuedCount() const {
    size_t n = 0;
    queue_->sync([&] { n = pending_.size() + (busy_ ? 1 : 0); });
    return n;
}

void Controller::sendMessage(uint32_t id, std::shared_ptr<MmsMessage> message) {
    auto op = std::make_shared<Operation>();
    op->type = Operation::kSend;
    op->id = id;
    op->message = std::move(message);
    op->maxAttempts = kSendRetries;
    op->retryBase = kSendRetryBase;
    std::weak_ptr<Controller> weak = weak_from_this();
    queue_->async([weak, op] {
        auto self = weak.lock();
        if (!self) return;
        if (self->server_) op->location = self->server_->baseUrl;
        if (self->store_ && !self->store_->spoolPending(*op)) messaging::log(2, "unable to spool MMS {}", op->id);
        self->pending_.push_back(op);
        self->schedule_sync();
    });
}

bool Controller::handleNotification(const std::shared_ptr<MmsMessage>& n) {
    const std::string* location = n->headerText(names::kContentLocation);
    if (!location || location->empty()) {
        messaging::log(2, "notification without content location");
        return false;
    }
    // A push is unauthenticated: it may only name an http or https location.
    if (!kestros::net::Url::parse(*location)) {
        messaging::log(2, "refusing notification: content location is not an http or https URL");
        return false;
    }
    if (auto* expiry = dynamic_cast<MmsExpiryHeader*>(n->findHeader(names::kExpiry))) {
        const int64_t now = kestros::time::clock().wallNanoseconds() / 1000000000;
        if (expiry->secondsUntil(now) <= 0) {
            messaging::log(1, "notification expired");
            return false;
        }
    }
    const uint32_t size = n->headerInteger(names::kMessageSize);
    auto op = std::make_shared<Operation>();
    op->type = Operation::kFetch;
    op->message = n;
    op->location = *location;
    if (const std::string* tid = n->headerText(names::kTransactionId)) op->transactionId = *tid;
    op->maxAttempts = kFetchRetries;
    op->retryBase = kFetchRetryBase;
    bool accepted = false;
    queue_->sync([&] {
        if (server_ && server_->rejectIfTooLarge && size > static_cast<uint32_t>(server_->maxMessageSize)) {
            messaging::log(1, "rejecting MMS of {} bytes (limit {})", size, server_->maxMessageSize);
            sendNotifyResponse_sync(*op, 130);  // Rejected
            return;
        }
        if (std::find(recentLocations_.begin(), recentLocations_.end(), op->location) != recentLocations_.end()) {
            messaging::log(1, "MMS at this content location was fetched already");
            return;
        }
        if (!queuedLocations_.insert(op->location).second) {
            messaging::log(1, "Fetch operation is already queued");
            return;
        }
        auto d = delegate_.lock();
        op->id = d ? d->nextReceivedId() : 0x80000000;
        if (store_) store_->spoolNotification(*op);
        pending_.push_back(op);
        accepted = true;
        std::weak_ptr<Controller> weak = weak_from_this();
        queue_->async([weak] {
            if (auto self = weak.lock()) self->schedule_sync();
        });
    });
    return accepted;
}

void Controller::schedule_sync() {
    if (busy_ || pending_.empty()) return;
    auto op = pending_.front();
    pending_.pop_front();
    busy_ = true;
    perform_sync(op);
    busy_ = false;
    if (!pending_.empty()) {
        std::weak_ptr<Controller> weak = weak_from_this();
        queue_->async([weak] {
            if (auto self = weak.lock()) self->schedule_sync();
        });
    }
}

void Controller::perform_sync(const std::shared_ptr<Operation>& op) {
    const int result = op->type == Operation::kSend ? performSend_sync(*op) : performFetch_sync(*op);
    if (result == kRetry) retryOrFail_sync(op, 0);
}

int Controller::performSend_sync(Operation& op) {
    if (!server_) return kFailed;
    MmsServerConnection c(server_, kSendInterval, kSendMaximum);
    c.addAcceptedContentType("application/vnd.wap.mms-message");
    MmsMessage message(*op.message);
    if (!c.sendMessage(message, std::nullopt)) {
        const int32_t status = c.getStatus();
        if (MmsServerConnection::isRetryableStatus(status) && op.attempts < op.maxAttempts) return kRetry;
        if (store_) store_->markFailed(op.id);
        if (auto d = delegate_.lock()) d->mmsSendFailed(op.id, status);
        return kFailed;
    }
    MmsPduDecoder strict;
    strict.setStrict(true);
    auto conf = c.getResponse(&strict);
    const int32_t status = c.getStatus();
    const uint8_t response = conf ? conf->headerByte(names::kResponseStatus) : 0;
    if (conf && conf->messageType() == type::kSendConf && response == 0x80) {
        if (store_) store_->markSent(op.id);
        if (auto d = delegate_.lock()) d->mmsSent(op.id);
        return kDone;
    }
    const bool retryable = (MmsServerConnection::isRetryableStatus(status) && !conf) ||
                           (conf && MmsMessage::isTransientStatus(response));
    if (retryable && op.attempts < op.maxAttempts) return kRetry;
    if (store_) store_->markFailed(op.id);
    if (auto d = delegate_.lock()) d->mmsSendFailed(op.id, status);
    return kFailed;
}

int Controller::performFetch_sync(Operation& op) {
    if (!server_) return kFailed;
    MmsServerConnection c(server_, kOtherInterval, kOtherMaximum);
    c.addAcceptedContentType("application/vnd.wap.mms-message");
    if (!c.retrieve(op.location)) {
        queuedLocations_.erase(op.location);
        if (store_) store_->removeNotification(op.id);
        return kFailed;
    }
    MmsPduDecoder strict;
    strict.setStrict(true);
    auto message = c.getResponse(&strict);
    const int32_t status = c.getStatus();
    if (!message) {
        if (MmsServerConnection::isRetryableStatus(status) && op.attempts < op.maxAttempts) return kRetry;
        queuedLocations_.erase(op.location);
        if (store_) store_->removeNotification(op.id);
        return kFailed;
    }
    auto received = std::shared_ptr<MmsMessage>(std::move(message));
    Operation stored = op;
    stored.message = received;
    if (store_) store_->spoolReceived(stored, true);
    queuedLocations_.erase(op.location);
    recentLocations_.push_back(op.location);
    if (recentLocations_.size() > kRecentLocations) recentLocations_.pop_front();
    if (server_->enableNotifyResponse) sendNotifyResponse_sync(op, 129);  // Retrieved
    if (auto d = delegate_.lock()) d->mmsReceived(op.id, received);
    return kDone;
}

void Controller::sendNotifyResponse_sync(const Operation& op, uint8_t status) {
    if (!server_ || !server_->enableNotifyResponse) {
        messaging::log(1, "M-Notify.ind not enabled for this carrier");
        return;
    }
    MmsMessage response;
    response.setMessageType(type::kNotifyRespInd);
    response.addHeaderFromText(names::kTransactionId, op.transactionId.empty() ? "none" : op.transactionId, false);
    response.addHeaderFromText(names::kMmsVersion, "MMS 1.2", false);
    if (auto* h = dynamic_cast<MmsEnumerationHeaderBase*>(response.createHeader(names::kStatus).release())) {
        h->set(status);
        response.addHeader(std::unique_ptr<MmsHeader>(h), false);
    }
    response.addHeaderFromText("X-Mms-Report-Allowed", server_->allowReports ? "Yes" : "No", false);
    MmsServerConnection c(server_, kOtherInterval, kOtherMaximum);
    if (c.sendMessage(response, op.transactionId.empty() ? std::nullopt : std::optional<std::string>(op.transactionId))) {
        c.getStatus();
    }
}

void Controller::retryOrFail_sync(const std::shared_ptr<Operation>& op, int32_t) {
    // Back-off doubles from the base up to the maximum; the number of tries is bounded.
    int64_t delay = op->retryBase;
    for (uint32_t i = 0; i < op->attempts && delay < kRetryMax; ++i) delay *= 2;
    if (delay > kRetryMax) delay = kRetryMax;
    ++op->attempts;
    messaging::log(1, "retrying MMS {} in {} s (attempt {} of {})", op->id, delay, op->attempts, op->maxAttempts);
    std::weak_ptr<Controller> weak = weak_from_this();
    queue_->after(std::chrono::seconds(delay), [weak, op] {
        auto self = weak.lock();
        if (!self) return;
        self->pending_.push_back(op);
        self->schedule_sync();
    });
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
