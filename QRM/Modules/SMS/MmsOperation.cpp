#include "QRM/Modules/SMS/MmsOperation.h"

#include <strings.h>

#include <algorithm>
#include <limits>

#include "QRM/Modules/SMS/MmsOperationWorker.h"
#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/time/Clock.h"

namespace names = mms::names;
namespace type = mms::type;

namespace {

int64_t wallSeconds() { return kestros::time::clock().wallNanoseconds() / 1000000000; }

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool sameCentre(const std::shared_ptr<MmsServer>& a, const std::shared_ptr<MmsServer>& b) {
    return a && b && equalsIgnoringCase(a->baseUrl, b->baseUrl);
}

std::shared_ptr<kestros::fku::QpcJetsamAssertion::Activity> activity(std::string name) {
    // While MMS work waits or runs the daemon is not ended under memory pressure.
    return kestros::fku::QpcJetsamAssertion::defaultAssertion()->createActivity(std::move(name));
}

// The host an operation reports to while one of its sends runs, cleared however the send ends.
class HostScope {
public:
    HostScope(MessageOperationHost*& slot, MessageOperationHost& host) : slot_(slot) { slot_ = &host; }
    ~HostScope() { slot_ = nullptr; }
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

private:
    MessageOperationHost*& slot_;
};

}  // namespace

namespace mms {
std::optional<int> SendProgress::update(uint64_t bytes) {
    if (total_ <= 0) return std::nullopt;
    const int p = static_cast<int>(static_cast<int64_t>(bytes) * 100 / total_);
    if (p != 100 && p >= 10 && p - last_ < 10) return std::nullopt;
    last_ = p;
    return p;
}
}  // namespace mms

// ---- MmsOperation

MmsOperation::MmsOperation(std::shared_ptr<MmsMessage> message, std::shared_ptr<MmsServer> server)
    : MessageOperation(sms::MessageKind::kMms), server(std::move(server)), message_(std::move(message)) {}

MmsOperation::~MmsOperation() = default;

std::string MmsOperation::versionOf(const MmsMessage& message) {
    std::string version;
    if (const MmsHeader* h = message.findHeader(names::kMmsVersion); !h || !h->valueString(version)) version.clear();
    return version;
}

int32_t MmsOperation::contentTypeCode(const MmsMessage& m) { return contentTypeCode(m.contentType()); }

int32_t MmsOperation::contentTypeCode(const MmsContentType* t) {
    if (!t) return 0;
    const std::string name = t->type() + "/" + t->subtype();
    for (uint32_t code = 0; code <= 75; ++code) {
        const char* known = mms::wellKnownContentType(code);
        if (known && strcasecmp(known, name.c_str()) == 0) return static_cast<int32_t>(code);
    }
    return 0;
}

bool MmsOperation::writeRecord(std::vector<uint8_t>& out, const MmsServer* server, const MmsMessage& message,
                               bool pduOnly, std::optional<int64_t> receivedTime) {
    MmsPduEncoder pdu;
    MmsMessage copy(message);
    if (!pdu.encodeMessage(copy)) return false;
    MmsPduEncoder file;
    if (!pduOnly) {
        file.writeRawText(server ? server->baseUrl : std::string());
        file.writeIntegerValue(static_cast<uint32_t>(pdu.size()));
    }
    file.writeBytes(pdu.bytes());
    if (!pduOnly && receivedTime) {
        const int64_t t = std::clamp<int64_t>(*receivedTime, 0, std::numeric_limits<uint32_t>::max());
        file.writeIntegerValue(static_cast<uint32_t>(t));
    }
    out = file.takeBytes();
    return true;
}

bool MmsOperation::serialize(std::vector<uint8_t>& out, bool pduOnly) const {
    if (!message_) return false;
    return writeRecord(out, server.get(), *message_, pduOnly, std::nullopt);
}

void MmsOperation::releaseMessage() {
    if (messageReloadable_) message_.reset();
}

void MmsOperation::setMessage(std::shared_ptr<MmsMessage> message) {
    message_ = std::move(message);
    messageReloadable_ = false;
}

std::shared_ptr<MmsMessage> MmsOperation::getMessage(MessageOperationHost& host) {
    if (!message_ && id != kNoId && storeState != 'u') {
        if (auto store = host.messageStore()) message_ = store->readMms(id, storeState);
    }
    return message_;
}

bool MmsOperation::sameAs(const MessageOperation& other) const {
    if (typeid(*this) != typeid(other)) return false;
    const auto& o = static_cast<const MmsOperation&>(other);
    if (!message_ || !o.message_) return false;
    if (message_ == o.message_) return true;
    const std::string* a = message_->headerText(names::kTransactionId);
    const std::string* b = o.message_->headerText(names::kTransactionId);
    return a && b && *a == *b;
}

void MmsOperation::connectionActivity(int64_t seconds) {
    // The worker performs this operation from its own queue, which waits meanwhile.
    if (auto w = worker.lock()) w->renewPowerAssertion("Mms update notification", seconds);
}

bool MmsOperation::restoreSpooled(const std::vector<uint8_t>& buffer, uint32_t id, char state,
                                  SpoolRestoreTarget* target) {
    if (!target) {
        messaging::log(2, "Message center model is null");
        return false;
    }
    if (state == 'f') {
        messaging::log(1, "found failed MMS {}", id);
        target->restoredMmsSendFailed(id, false);
        return true;
    }
    MmsPduDecoder d(buffer);
    std::string url;
    uint32_t length = 0;
    std::unique_ptr<MmsMessage> decoded;
    if (d.readString(url) && d.readIntegerValue(length) && length <= d.remaining()) {
        MmsPduDecoder pdu = d.child(length);
        decoded = pdu.decodeMessage(true, true);
        d.skip(length);
    }
    if (!decoded) {
        messaging::log(2, "Unable to decode spooled MMS {}, state = {}", id, state);
        return false;
    }
    decoded->log(1);
    std::shared_ptr<MmsMessage> message(std::move(decoded));
    switch (state) {
    case 'n': {
        if (message->messageType() != type::kNotificationInd) {
            messaging::log(2, "loaded MmsFetch operation with message type {}, discarding", message->messageType());
            return false;
        }
        messaging::log(1, "found MMS notification {}, fetching", id);
        uint32_t received = 0;
        const int64_t receivedTime = d.readIntegerValue(received) ? static_cast<int64_t>(received) : wallSeconds();
        target->restoredMmsNotification(message, id, receivedTime);
        return true;
    }
    case 'p':
        messaging::log(1, "found pending send MMS {}, failing", id);
        target->restoredMmsSendFailed(id, true);
        return true;
    case 'r':
        if (message->messageType() != type::kRetrieveConf) {
            messaging::log(2, "loaded received MMS with mms type {}, discarding", message->messageType());
            return false;
        }
        messaging::log(1, "found received MMS {}, re-receiving", id);
        target->restoredReceivedMms(message, id);
        return true;
    case 's':
        if (message->messageType() != type::kSendReq) {
            messaging::log(2, "loaded sent MMS with mms type {}, discarding", message->messageType());
            return false;
        }
        messaging::log(1, "found sent MMS {}, sending notification", id);
        target->restoredMmsSent(id);
        return true;
    default:
        return false;
    }
}

// ---- MmsSendOperation

MmsSendOperation::MmsSendOperation(std::shared_ptr<MmsMessage> message, std::shared_ptr<MmsServer> s)
    : MmsOperation(std::move(message), std::move(s)) {
    activity_ = activity("MO MMS");
    if (message_) message_->setMessageType(type::kSendReq);
    maxAttempts = kRetries;
    dataWaitLimit = kDataWaitLimit;
    retryBaseDelay = kRetryBase;
    storeState = 'p';
}

bool MmsSendOperation::hasContent() {
    if (!host_) return message_ != nullptr;
    auto m = getMessage(*host_);
    if (!m) return false;
    MmsMessage copy(*m);
    return copy.prepareForSending();
}

void MmsSendOperation::bytesSent(uint64_t count) {
    if (!progress_.update(count)) return;
    messaging::log(1, "sent {} of {} ({}%)", count, totalBytes_, progress_.lastPercent());
    if (host_) host_->sendProgress(id, static_cast<int64_t>(count), totalBytes_);
}

int MmsSendOperation::perform(MessageOperationHost& host) {
    using mtx::metrics::submitMmsSendEndMetric;
    HostScope scope(host_, host);
    progress_ = mms::SendProgress();
    auto message = getMessage(host);
    if (!message) {
        messaging::log(2, "MMS {} could not be read back from the spool", id);
        submitMmsSendEndMetric(133, 2, "");
        host.operationFailed(*this, 0);
        return kFailed;
    }
    const std::string version = versionOf(*message);
    if (message->partCount() > 0) {
        const MmsMimePart* last = message->partAt(message->partCount() - 1);
        if (const MmsContentType* t = last ? last->contentType() : nullptr; t && !t->type().empty()) {
            mtx::metrics::submitMmsSendStartMetric(
                version, static_cast<int32_t>(message->headerInteger(names::kMessageSize)), contentTypeCode(t));
        }
    }
    auto centre = host.currentMmsServer();
    if (!centre) {
        messaging::log(2, "unable to create connection object");
        submitMmsSendEndMetric(224, 12, version);
        host.operationFailed(*this, 0);
        return kFailed;
    }
    const mms::ConnectionTimeouts timeouts = connectionTimeouts();
    MmsServerConnection c(centre, timeouts.interval, timeouts.maximum);
    c.addAcceptedContentType("application/vnd.wap.mms-message");
    c.setDelegate(this);
    MmsMessage copy(*message);
    MmsPduEncoder encoded;
    encoded.setTargetCharset(static_cast<int32_t>(host.textCharset()));
    const bool started = c.sendMessage(copy, encoded, std::nullopt);
    totalBytes_ = static_cast<int64_t>(encoded.size());
    progress_.setTotal(totalBytes_);
    auto fail = [&](int32_t status) {
        submitMmsSendEndMetric(224, 15, version);
        host.operationFailed(*this, status);
        return kFailed;
    };
    if (!started) {
        const int32_t status = c.getStatus();
        c.setDelegate(nullptr);
        if (MmsServerConnection::isRetryableStatus(status) && canRetry()) return kRetry;
        return fail(status);
    }
    MmsPduDecoder strict;
    strict.setStrict(true);
    auto conf = c.getResponse(&strict);
    c.setDelegate(nullptr);
    const int32_t status = c.getStatus();
    if (conf && conf->messageType() != type::kSendConf) {
        messaging::log(2, "unexpected response from MMSC (expected {:02x}, found {:02x})", type::kSendConf,
                       conf->messageType());
        return fail(status);
    }
    const uint8_t response = conf ? conf->headerByte(names::kResponseStatus) : 0;
    if (conf && response == 0x80) {
        messaging::log(1, "mms send succeeded");
        submitMmsSendEndMetric(128, 0, version);
        host.operationSent(*this);
        return kDone;
    }
    if (!conf && status == MmsServerConnection::kTimedOut && progress_.lastPercent() == 100) {
        // The centre may have taken the message: sending it again could deliver it twice.
        messaging::log(2, "Timeout occurred after sending all of the message data; will not automatically retry");
        submitMmsSendEndMetric(224, 13, "");
        host.operationFailed(*this, status);
        return kFailed;
    }
    if (!conf && status > 0 && !MmsServerConnection::isSuccessStatus(status)) {
        messaging::log(2, "MMSC HTTP response was {}", c.statusLine());
    }
    const bool transient = conf && MmsMessage::isTransientStatus(response);
    if (transient) messaging::log(2, "transient error sending MMS, will retry");
    if (conf && !transient) {
        if (response == 131 || response == 226) {
            // Kept for a look at why the centre found it corrupt (internal builds only).
            MmsMessage again(*message);
            MmsPduEncoder dump;
            dump.setTargetCharset(static_cast<int32_t>(host.textCharset()));
            if (dump.encodeMessage(again)) dump.dumpBytes("corrupt_message");
        }
        messaging::log(2, "mms send failed");
    }
    const bool retryable = (MmsServerConnection::isRetryableStatus(status) && !conf) || transient;
    if (retryable && canRetry()) return kRetry;
    if (retryable) submitMmsSendEndMetric(224, 3, version);
    return fail(status);
}

// ---- MmsFetchOperation

MmsFetchOperation::MmsFetchOperation(std::shared_ptr<MmsMessage> notification, std::shared_ptr<MmsServer> s,
                                     int64_t received)
    : MmsOperation(std::move(notification), std::move(s)), receivedTime(received) {
    activity_ = activity("MT MMS " + std::to_string(receivedTime));
    maxAttempts = kRetries;
    retryBaseDelay = kRetryBase;
    storeState = 'n';
    if (!message_) return;
    if (auto* expiry = dynamic_cast<MmsExpiryHeader*>(message_->findHeader(names::kExpiry))) {
        expirySeconds = expiry->secondsUntil(receivedTime);
        if (expirySeconds <= 0) expirySeconds = -1;  // 0 would read as "no expiry"
    }
    if (const std::string* location = message_->headerText(names::kContentLocation)) notifiedLocation_ = *location;
    if (const std::string* tid = message_->headerText(names::kTransactionId)) transactionId_ = *tid;
}

bool MmsFetchOperation::hasContent() {
    auto m = host_ ? getMessage(*host_) : message_;
    return m && m->headerText(names::kContentLocation) != nullptr;
}

bool MmsFetchOperation::serialize(std::vector<uint8_t>& out, bool pduOnly) const {
    if (!message_) return false;
    return writeRecord(out, server.get(), *message_, pduOnly, receivedTime);
}

bool MmsFetchOperation::canRetry() const { return MessageOperation::canRetry() && !expiredAt(wallSeconds()); }

void MmsFetchOperation::bytesReceived(uint64_t count) {
    if (expectedSize <= 0) return;
    const int p = static_cast<int>(static_cast<int64_t>(count) * 100 / expectedSize);
    if (p != 100 && p - lastPercent_ < 10) return;
    messaging::log(1, "received {} of {} bytes ({}%)", count, expectedSize, p);
    lastPercent_ = p;
}

int MmsFetchOperation::perform(MessageOperationHost& host) {
    using mtx::metrics::submitMmsFinishRetrieveMetric;
    HostScope scope(host_, host);
    lastPercent_ = 0;
    auto drop = [&] {
        host.notificationDropped(*this);
        return kFailed;
    };
    // A download that waited past its notification's expiry finds nothing to fetch.
    if (expiredAt(wallSeconds())) {
        messaging::log(1, "message {} expired", id);
        submitMmsFinishRetrieveMetric(226, 5, "", 0);
        return drop();
    }
    auto notification = getMessage(host);
    if (!notification) {
        submitMmsFinishRetrieveMetric(192, 2, "", 0);
        return drop();
    }
    const std::string version = versionOf(*notification);
    const std::string* location = notification->headerText(names::kContentLocation);
    if (!location || location->empty()) {
        host.sendNotifyResponse(*this, 0x84);  // Unrecognised
        submitMmsFinishRetrieveMetric(229, 6, version, 0);
        return drop();
    }
    contentLocation = *location;
    if (server && server->canUseTransactionIdWithContentLocation) {
        if (contentLocation.back() == '=') {
            const std::string* tid = notification->headerText(names::kTransactionId);
            if (!tid || tid->empty()) {
                messaging::log(2, "Error: No value for header '{}', cannot assemble complete MMS URL to fetch!",
                               names::kTransactionId);
                return drop();
            }
            messaging::log(1, "Content-Location does not include UID value, manually appending");
            contentLocation += *tid;
        } else {
            messaging::log(1, "Content-Location already had UID included");
        }
    }
    fMmscUrl = contentLocation.substr(0, contentLocation.find('?'));
    messaging::log(1, "Calculated fMmscUrl for MmsFetchOperation: {} (full path was: {})", fMmscUrl, contentLocation);
    // A download admitted for another centre is not fetched from the one in force now.
    auto centre = host.currentMmsServer();
    if (!server) server = centre;
    if (!sameCentre(centre, server)) {
        submitMmsFinishRetrieveMetric(24, 7, version, 0);
        return drop();
    }
    expectedSize = notification->headerInteger(names::kMessageSize);
    const mms::ConnectionTimeouts timeouts = connectionTimeouts();
    MmsServerConnection c(server, timeouts.interval, timeouts.maximum);
    c.addAcceptedContentType("application/vnd.wap.mms-message");
    c.setDelegate(this);
    if (!c.retrieve(contentLocation)) {
        c.setDelegate(nullptr);
        messaging::log(2, "Unable to retrieve message {}", id);
        submitMmsFinishRetrieveMetric(24, 14, "", 0);
        // Like a centre that could not be reached: tried again while retries remain.
        messaging::log(2, "connection to MMSC failed");
        return canRetry() ? kRetry : kFailed;
    }
    mtx::metrics::submitMmsRetrieveStateMetric(7, 128, 0);
    const int result = handleFetchResult(host, c, version);
    return result == kFailed ? drop() : result;
}

int MmsFetchOperation::handleFetchResult(MessageOperationHost& host, MmsServerConnection& c,
                                         const std::string& version) {
    using mtx::metrics::submitMmsFinishRetrieveMetric;
    MmsPduDecoder strict;
    strict.setStrict(true);
    auto message = c.getResponse(&strict);
    c.setDelegate(nullptr);
    const int32_t status = c.getStatus();
    if (message && message->messageType() != type::kRetrieveConf) {
        messaging::log(2, "unexpected response from MMSC (expected {:02x}, found {:02x})", type::kRetrieveConf,
                       message->messageType());
        message->log(2);
        message.reset();
    }
    if (!message) {
        // An answer that is not a usable message, or one too large to take, is refused for good.
        const bool tooLarge = status == MmsServerConnection::kTooLarge;
        if (MmsServerConnection::isSuccessStatus(status) || (tooLarge && server->sendRejectNotificationIfTooLarge)) {
            host.sendNotifyResponse(*this, 0x82);  // Rejected
            if (tooLarge) mtx::metrics::submitMmsRetrieveStateMetric(7, 229, 16);
            return kFailed;
        }
        if (status > 0) messaging::log(2, "MMSC HTTP response was {}", c.statusLine());
        if (MmsServerConnection::isRetryableStatus(status) && canRetry()) return kRetry;
        if (MmsServerConnection::isRetryableStatus(status)) submitMmsFinishRetrieveMetric(24, 3, "", 0);
        return kFailed;
    }
    message->log(1);
    const uint8_t retrieveStatus = message->headerByte("X-Mms-Retrieve-Status");
    if (retrieveStatus != 0 && retrieveStatus != 0x80) {
        messaging::log(2, "MMS retrieve failed with status 0x{:02x}", retrieveStatus);
        if (MmsMessage::isTransientStatus(retrieveStatus) && canRetry()) return kRetry;
        if (MmsMessage::isTransientStatus(retrieveStatus)) submitMmsFinishRetrieveMetric(24, 3, "", 0);
        return kFailed;
    }
    if (retrieveStatus == 0) messaging::log(1, "no X-Mms-Retrieve-status in M-retrieve.conf PDU, assuming status = Ok");
    const int32_t prefix = server->numberPrefixRequiresInternationalSymbol;
    if (const std::string* from = message->headerText(names::kFrom); from && prefix != -1) {
        const std::string p = std::to_string(prefix);
        if (from->rfind(p, 0) == 0 && from->find('@') == std::string::npos && from->size() > 9 &&
            from->find("/TYPE=PLMN") != std::string::npos) {
            const std::string plus = "+" + *from;
            message->removeHeader(names::kFrom);
            message->addHeaderFromText(names::kFrom, plus, false);
            // The address itself is not logged.
            messaging::log(1, "Prepended '+' to address for prefix \"{}\"", p);
        }
    }
    std::shared_ptr<MmsMessage> received(std::move(message));
    if (server->enableAck) {
        if (const std::string* tid = received->headerText(names::kTransactionId)) {
            host.addOperation(std::make_shared<MmsAckOperation>(*tid, server));
        } else {
            messaging::log(2, "MMS missing transactionId, can't ACK");
        }
    }
    host.messageFetched(*this, received);
    host.sendNotifyResponse(*this, 0x81);  // Retrieved
    submitMmsFinishRetrieveMetric(128, 0, version, contentTypeCode(*received));
    return kDone;
}

// ---- MmsAckOperation

namespace {
std::shared_ptr<MmsMessage> reply(uint8_t messageType, const std::string& transactionId) {
    auto m = std::make_shared<MmsMessage>();
    m->setMessageType(messageType);
    m->addHeaderFromText(names::kTransactionId, transactionId, false);
    m->addHeaderFromText(names::kMmsVersion, "MMS 1.2", false);
    return m;
}

void addReportAllowed(MmsMessage& m, const MmsServer* server) {
    m.addHeaderFromText("X-Mms-Report-Allowed", server && server->allowReports ? "Yes" : "No", false);
}
}  // namespace

MmsAckOperation::MmsAckOperation(std::string transactionId, std::shared_ptr<MmsServer> s)
    : MmsOperation(nullptr, std::move(s)), transactionId_(std::move(transactionId)) {
    auto m = reply(type::kAcknowledgeInd, transactionId_);
    addReportAllowed(*m, server.get());
    setMessage(std::move(m));
}

int MmsOperation::sendHeldMessageOnce(MessageOperationHost& host, const std::shared_ptr<MmsServer>& target,
                                      const std::string& transactionId) {
    HostScope scope(host_, host);
    const mms::ConnectionTimeouts timeouts = connectionTimeouts();
    MmsServerConnection c(target, timeouts.interval, timeouts.maximum);
    c.setDelegate(this);
    MmsMessage copy(*message_);
    const int status = c.sendMessage(copy, transactionId) ? static_cast<int>(c.getStatus()) : -1;
    c.setDelegate(nullptr);
    return status;
}

int MmsAckOperation::perform(MessageOperationHost& host) {
    if (!sameCentre(host.currentMmsServer(), server)) return kFailed;
    if (!message_) return kFailed;
    const int status = sendHeldMessageOnce(host, server, transactionId_);
    if (status < 0) {
        messaging::log(2, "connection to MMSC failed");
        return kRetry;
    }
    if (status == 200) {
        messaging::log(1, "ack {}", transactionId_);
        return kDone;
    }
    messaging::log(2, "ack {} failed", transactionId_);
    return kFailed;
}

// ---- MmsNotifyResponseOperation

MmsNotifyResponseOperation::MmsNotifyResponseOperation(uint8_t status, std::string transactionId,
                                                       std::shared_ptr<MmsServer> s)
    : MmsOperation(nullptr, std::move(s)), status_(status),
      transactionId_(transactionId.empty() ? std::string("none") : std::move(transactionId)) {
    auto m = reply(type::kNotifyRespInd, transactionId_);
    if (auto* h = dynamic_cast<MmsEnumerationHeaderBase*>(m->createHeader(names::kStatus).release())) {
        h->set(status);
        m->addHeader(std::unique_ptr<MmsHeader>(h), false);
    }
    addReportAllowed(*m, server.get());
    setMessage(std::move(m));
}

const char* MmsNotifyResponseOperation::statusName(uint8_t status) {
    switch (status) {
    case 0x81: return "Retrieved";
    case 0x82: return "Rejected";
    case 0x83: return "Deferred";
    case 0x84: return "Unrecognized";
    default: return "?";
    }
}

int MmsNotifyResponseOperation::perform(MessageOperationHost& host) {
    // Always a centre the carrier configured: the one in force, or the one the notification
    // came through when the carrier lets messages be fetched from several.
    std::shared_ptr<MmsServer> target;
    auto current = host.currentMmsServer();
    if (sameCentre(current, server)) {
        target = current;
    } else if (server && server->allowFetchFromMultipleMmscs) {
        messaging::log(1, "Sending m-notifyresp-ind to MMSC that hosted the message ({})", server->baseUrl);
        target = server;
    } else if (current) {
        messaging::log(1, "Sending m-notifyresp-ind to our carrier configured MMSC ({})", current->baseUrl);
        target = current;
    }
    if (!message_) return kFailed;
    if (!target) {
        messaging::log(2, "connection to MMSC failed");
        return kRetry;
    }
    const int status = sendHeldMessageOnce(host, target, transactionId_);
    if (status < 0) {
        messaging::log(2, "connection to MMSC failed");
        return kRetry;
    }
    if (status == 200) {
        messaging::log(1, "notifyresp {} {}", transactionId_, statusName(status_));
        return kDone;
    }
    messaging::log(2, "notifyresp {} {} failed", transactionId_, statusName(status_));
    return kFailed;
}
