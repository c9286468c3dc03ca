#include "Marionel/MarionelCommon/MRNTransport.h"

#include <algorithm>
#include <chrono>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNPowerLog.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "kestros/base/Singleton.h"
#include "kestros/plist/Serialization.h"

namespace marionel {

namespace kl = kestros::lks;
namespace kp = kestros::plist;

namespace {
std::mutex gMutex;
std::shared_ptr<MRNTransport> gShared;

kestros::time::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

const char* kindOf(bool secure) { return secure ? "secure" : "insecure"; }

void logPowerEvent(const char* action, const std::string& application, size_t length) {
    MRNPowerLog::sharedInstance()->logEvent(
        kp::Value::dictionary({{"action", action}, {"application", application}, {"length", uint32_t(length)}}),
        kMRNPowerLogTransportEventName);
}

MRNTransportResult failure(kestros::Error e) { return MRNTransportResult{std::move(e)}; }
}  // namespace

std::shared_ptr<MRNTransport> MRNTransport::sharedInstance() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<MRNTransport> old;
            std::lock_guard l(gMutex);
            old = std::move(gShared);
        });
    });
    std::lock_guard l(gMutex);
    if (!gShared) {
        gShared = std::make_shared<MRNTransport>();
        gShared->start();
    }
    return gShared;
}

MRNTransport::MRNTransport()
    : messagesAccessQueue_(kestros::dispatch::Queue::createSerial("com.quillon.tandelappd.transportMessagesAccess")),
      retainedLKSMessageContextsQueue_(
          kestros::dispatch::Queue::createSerial("com.quillon.tandelappd.retainedLKSMessageContexts")),
      sendQueue_(kestros::dispatch::Queue::createSerial("com.quillon.vantlekit.transportSend")) {}

MRNTransport::~MRNTransport() {
    if (secureRemoteService_) secureRemoteService_->removeDelegate(this);
    if (insecureRemoteService_) insecureRemoteService_->removeDelegate(this);
}

void MRNTransport::start() {
    secureRemoteService_ = kl::Service::create(kMRNSecureServiceName);
    insecureRemoteService_ = kl::Service::create(kMRNInsecureServiceName);
    std::weak_ptr<MRNTransport> weak = weak_from_this();
    secureRemoteService_->setProtobufActionForIncomingRequestsOfType(
        kMRNLKSProtobufType,
        [weak](const kl::Protobuf& p) {
            if (auto self = weak.lock()) self->incomingSecureProtobuf(p);
        },
        kestros::dispatch::Queue::main());
    insecureRemoteService_->setProtobufActionForIncomingRequestsOfType(
        kMRNLKSProtobufType,
        [weak](const kl::Protobuf& p) {
            if (auto self = weak.lock()) self->incomingInsecureProtobuf(p);
        },
        kestros::dispatch::Queue::main());
    secureRemoteService_->addDelegate(weak, kestros::dispatch::Queue::main());
    insecureRemoteService_->addDelegate(weak, kestros::dispatch::Queue::main());
}

void MRNTransport::setTransportDelegate(std::shared_ptr<MRNTransportDelegate> delegate) {
    std::lock_guard l(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<MRNTransportDelegate> MRNTransport::delegate() const {
    std::lock_guard l(delegateMutex_);
    return delegate_;
}

// --- Sends -------------------------------------------------------------------------------------

void MRNTransport::sendPlist(const kp::Value& propertyList, double timeOut, MRNTransportSecurityType securityType,
                             MRNTransportCompletion completion) {
    sendQueue_->sync([&] { _sendPlist(propertyList, timeOut, securityType, std::nullopt, 0, completion); });
}

bool MRNTransport::sendProtobuf(const kl::Protobuf& protobuf, const std::optional<std::string>& sender, double timeOut,
                                MRNTransportSecurityType securityType, MRNTransportCompletion completion) {
    bool handed = false;
    sendQueue_->sync([&] { handed = _sendProtobuf(protobuf, sender, timeOut, securityType, std::nullopt, 0, completion); });
    return handed;
}

void MRNTransport::sendData(const kp::Bytes& data, const std::string& application, int64_t lksPriority,
                            const std::shared_ptr<void>& installer, MRNTransportCompletion completion) {
    sendQueue_->sync([&] { _sendData(data, application, lksPriority, installer, completion); });
}

kl::ServicePtr MRNTransport::serviceForTransport(MRNTransportSecurityType securityType) {
    auto d = delegate();
    // Without a delegate nobody can say the device was unlocked.
    const bool unlocked = d && d->unlockedSinceBoot();
    switch (securityType) {
        case MRNTransportSecurityTypeSecure:
            if (unlocked) return secureRemoteService_;
            MRNLog(kMRNLogWarning, "secure transport required, but haven't unlocked since boot. Tossing send request.");
            return nullptr;
        case MRNTransportSecurityTypePreferSecure: return unlocked ? secureRemoteService_ : insecureRemoteService_;
        case MRNTransportSecurityTypeInsecure: return insecureRemoteService_;
    }
    return nullptr;
}

kp::Value MRNTransport::options(const std::string& owner, bool encrypt, bool marionel, bool bypass,
                                std::optional<double> timeOut) const {
    kp::Dictionary d;
    d.set(kl::LKSSendMessageOptionEncryptPayloadKey, encrypt);
    d.set(kl::LKSSendMessageOptionForceLocalDeliveryKey, false);
    if (marionel) d.set(kl::LKSSendMessageOptionMarionelTrafficKey, true);
    if (bypass) d.set(kl::LKSSendMessageOptionBypassUsagePredictionKey, true);
    if (timeOut) d.set(kl::LKSSendMessageOptionTimeoutKey, *timeOut);
    d.set(kl::LKSSendMessageOptionUsagePredictionOwnersKey, kp::Value::array({kp::Value(owner)}));
    return std::move(d).freeze();
}

void MRNTransport::_sendPlist(const kp::Value& propertyList, double timeOut, MRNTransportSecurityType securityType,
                              std::optional<double>, int, const MRNTransportCompletion& completion) {
    sendQueue_->assertCurrent();
    auto complete = [&](MRNTransportResult r) {
        if (completion) completion(r);
    };
    if (MRNUtils::isRunningInQ63DemoMode()) return complete({});
    if (!canSend_) {
        MRNLog(kMRNLogError, "{}, canSend == NO", __func__);
        return complete(failure(MRNError::errorWithCode(14)));
    }
    if (propertyList.isNull()) {
        MRNLog(kMRNLogError, "{}, propertyList == nil", __func__);
        return complete(failure(MRNError::errorWithCode(10)));
    }
    auto encoded = kp::encodeBinary(propertyList);
    if (!encoded) {
        MRNLog(kMRNLogError, "{}, dataWithPropertyListe error: ({})", __func__, encoded.error().description());
        return complete(failure(encoded.error()));
    }
    if (encoded->empty()) {
        MRNLog(kMRNLogError, "{}, LKS outgoingData == nil", __func__);
        return complete(failure(MRNError::errorWithCode(10)));
    }
    const std::string application = propertyList.getString("i").value_or(kMRNTransportDefaultApplication);
    logPowerEvent("sendPlist1", application, encoded->size());
    // Only the installer's long status sends ask for a time-out of their own; the rest take the
    // layer's default.
    std::optional<double> timeOutOption;
    if (timeOut == kl::LKSMaxMessageTimeout - 1.0) timeOutOption = timeOut;
    const kp::Value sendOptions = options(application, true, true, false, timeOutOption);
    auto d = delegate();
    if (d && (d->answeredOperations() & kMRNTransportAnswersLogDataSent)) d->logDataSent(uint32_t(encoded->size()), application);
    auto service = serviceForTransport(securityType);
    if (!service) return complete(failure(MRNError::errorWithCode(16)));
    std::string identifier;
    std::optional<kestros::Error> error;
    if (!service->sendData(*encoded, {kl::LKSDefaultPairedDevice}, kMRNTransportPriority, sendOptions, &identifier,
                           &error)) {
        kestros::Error e = error.value_or(kestros::Error(kl::kLKSErrorDomain, kl::kLKSErrorDeliveryFailed));
        MRNLog(kMRNLogError, "sendPlist, Error - could not send data on service ({}) ({})", service->serviceName(),
               e.description());
        return complete(failure(std::move(e)));
    }
    recordSend(identifier, *service, timeOut, completion);
}

bool MRNTransport::_sendProtobuf(const kl::Protobuf& protobuf, const std::optional<std::string>& sender, double timeOut,
                                 MRNTransportSecurityType securityType, std::optional<double>, int,
                                 const MRNTransportCompletion& completion) {
    sendQueue_->assertCurrent();
    auto fail = [&](kestros::Error e) {
        if (completion) completion(failure(std::move(e)));
        return false;
    };
    if (MRNUtils::isRunningInQ63DemoMode()) {
        if (completion) completion({});
        return true;
    }
    if (!canSend_) {
        MRNLog(kMRNLogError, "{}, canSend == NO", __func__);
        return fail(MRNError::errorWithCode(14));
    }
    if (protobuf.data.empty()) {
        MRNLog(kMRNLogError, "{}, LKS outgoingData == nil", __func__);
        return fail(MRNError::errorWithCode(10));
    }
    const std::string application = sender.value_or(kMRNTransportDefaultApplication);
    logPowerEvent("sendPlist2", application, protobuf.data.size());
    std::optional<double> timeOutOption;
    if (timeOut == kl::LKSMaxMessageTimeout - 1.0) timeOutOption = timeOut;
    const kp::Value sendOptions = options(application, true, true, false, timeOutOption);
    MRNLog(kMRNLogInfo, "# # # # {} size={}", MRNUtils::machTime(), protobuf.data.size());
    auto d = delegate();
    if (d && (d->answeredOperations() & kMRNTransportAnswersLogDataSent))
        d->logDataSent(uint32_t(protobuf.data.size()), application);
    auto service = serviceForTransport(securityType);
    if (!service) return fail(MRNError::errorWithCode(16));
    std::string identifier;
    std::optional<kestros::Error> error;
    if (!service->sendProtobuf(protobuf, {kl::LKSDefaultPairedDevice}, kMRNTransportPriority, sendOptions, &identifier,
                               &error)) {
        kestros::Error e = error.value_or(kestros::Error(kl::kLKSErrorDomain, kl::kLKSErrorDeliveryFailed));
        MRNLog(kMRNLogError, "Error - could not send data on service ({}) ({})", service->serviceName(), e.description());
        return fail(std::move(e));
    }
    recordSend(identifier, *service, timeOut, completion);
    return true;
}

void MRNTransport::_sendData(const kp::Bytes& data, const std::string& application, int64_t lksPriority,
                             const std::shared_ptr<void>&, const MRNTransportCompletion& completion) {
    sendQueue_->assertCurrent();
    auto complete = [&](MRNTransportResult r) {
        if (completion) completion(r);
    };
    if (MRNUtils::isRunningInQ63DemoMode()) return complete({});
    if (!canSend_) {
        MRNLog(kMRNLogError, "{}, canSend == NO", __func__);
        return complete(failure(MRNError::errorWithCode(14)));
    }
    if (data.empty()) {
        MRNLog(kMRNLogError, "{}, LKS outgoingData == nil", __func__);
        return complete(failure(MRNError::errorWithCode(10)));
    }
    logPowerEvent("sendData", application, data.size());
    const kp::Value sendOptions = options(std::string(kMRNPhoneDaemonIdentifier) + ".installer", false, false, true,
                                          kl::LKSMaxMessageTimeout);
    auto service = serviceForTransport(MRNTransportSecurityTypePreferSecure);
    if (!service) return complete(failure(MRNError::errorWithCode(16)));
    std::string identifier;
    std::optional<kestros::Error> error;
    if (!service->sendData(data, {kl::LKSDefaultPairedDevice}, lksPriority, sendOptions, &identifier, &error)) {
        kestros::Error e = error.value_or(kestros::Error(kl::kLKSErrorDomain, kl::kLKSErrorDeliveryFailed));
        MRNLog(kMRNLogError, "Error - could not send data on service ({}) ({})", service->serviceName(), e.description());
        return complete(failure(std::move(e)));
    }
    recordSend(identifier, *service, kl::LKSMaxMessageTimeout, completion);
}

void MRNTransport::recordSend(const std::string& identifier, const kl::Service& service, double waitSeconds,
                              const MRNTransportCompletion& completion) {
    MRNLog(kMRNLogDebug, "sent message with identifier {} on {} service", identifier, kindOf(isSecure(service)));
    messagesAccessQueue_->sync([&] { messages_[identifier] = MRNPendingSend{identifier, completion}; });
    // The layer may never answer (its connection to the phone went away): the caller is not left
    // waiting for ever, and the record does not stay.
    const double wait = std::max(0.0, waitSeconds) + kMRNTransportOutcomeGrace;
    std::weak_ptr<MRNTransport> weak = weak_from_this();
    sendQueue_->after(seconds(wait), [weak, identifier, name = service.serviceName(), wait] {
        if (auto self = weak.lock()) self->outcomeTimedOut(identifier, name, wait);
    });
}

std::optional<MRNPendingSend> MRNTransport::takeRecord(const std::string& identifier) {
    std::optional<MRNPendingSend> record;
    messagesAccessQueue_->sync([&] {
        auto it = messages_.find(identifier);
        if (it == messages_.end()) return;
        record = std::move(it->second);
        messages_.erase(it);
    });
    return record;
}

void MRNTransport::outcomeTimedOut(const std::string& identifier, const std::string& serviceName, double waitSeconds) {
    sendQueue_->assertCurrent();
    auto record = takeRecord(identifier);
    if (!record) return;  // answered in time
    MRNLog(kMRNLogError, "No outcome for message with identifier ({}) on service ({}) after {:.0f} seconds", identifier,
           serviceName, waitSeconds);
    if (record->completion)
        record->completion(failure(kestros::Error(kl::kLKSErrorDomain, kl::kLKSErrorTimedOut,
                                                  "the messaging layer reported no outcome for the send")));
}

// --- Outcomes ----------------------------------------------------------------------------------

void MRNTransport::serviceAccountIdentifierDidSendWithSuccessError(kl::Service& service, const kl::Account&,
                                                                   const std::string& identifier, bool success,
                                                                   const std::optional<kestros::Error>& error) {
    std::weak_ptr<MRNTransport> weak = weak_from_this();
    sendQueue_->async([weak, identifier, name = service.serviceName(), secure = isSecure(service), success, error] {
        if (auto self = weak.lock()) self->handleOutcome(identifier, name, secure, success, error);
    });
}

void MRNTransport::handleOutcome(const std::string& identifier, const std::string& serviceName, bool secure,
                                 bool success, const std::optional<kestros::Error>& error) {
    sendQueue_->assertCurrent();
    // A failure without an error still fails.
    std::optional<kestros::Error> e = error;
    if (!success && !e) e = kestros::Error(kl::kLKSErrorDomain, kl::kLKSErrorDeliveryFailed);
    if (success) {
        MRNLog(kMRNLogDebug, "Got success sending message with identifier {} on {} service", identifier, kindOf(secure));
        e.reset();
    } else {
        MRNLog(kMRNLogError,
               "Got failure sending message with identifier ({}) on service ({}). sends currently {} blocked until send "
               "of this message.{} error: {}",
               identifier, serviceName, "ARE NOT", "", e->description());
        MRNLog(kMRNLogError, "identifier ({}), serviceName ({}), success: {} error, domain: {}, code: {}", identifier,
               serviceName, int(success), e->domain(), e->code());
        if (e->code() == kl::kLKSErrorNoSpace) canSend_ = false;
    }
    auto record = takeRecord(identifier);
    if (!record) {
        MRNLog(kMRNLogError, "Error - cannot find message for ({}) serviceName: ({})", identifier, serviceName);
        return;
    }
    if (!record->completion) {
        MRNLog(kMRNLogError, "Error - cannot find completion block for ({}) serviceName: ({})", identifier, serviceName);
        return;
    }
    record->completion(MRNTransportResult{e});
}

void MRNTransport::serviceSpaceDidBecomeAvailable(kl::Service&) {
    std::weak_ptr<MRNTransport> weak = weak_from_this();
    sendQueue_->async([weak] {
        if (auto self = weak.lock()) self->canSend_ = true;
    });
}

// --- Incoming ----------------------------------------------------------------------------------

void MRNTransport::serviceAccountIncomingDataFromIDContext(kl::Service& service, const kl::Account& account,
                                                           const kp::Bytes& data, const std::string& fromID,
                                                           const kl::MessageContext& context) {
    const bool secure = isSecure(service);
    MRNLog(kMRNLogDebug, "received data msg with identifier {} on {} service", context.outgoingResponseIdentifier,
           kindOf(secure));
    if (data.empty()) {
        MRNLog(kMRNLogError, "{}, LKS incomingData == nil,  account: {}, serviceName: {}, fromID: {}, context: {}",
               __func__, account.uniqueID, service.serviceName(), fromID, context.outgoingResponseIdentifier);
        return;
    }
    auto d = delegate();
    if (!d) {
        MRNLog(kMRNLogWarning, "no delegate for data from {} on {} service; dropped", fromID, kindOf(secure));
        return;
    }
    if (secure && (d->answeredOperations() & kMRNTransportAnswersDidReceiveSecureData)) d->didReceiveSecureData();
    if (d->answeredOperations() & kMRNTransportAnswersIncomingData) {
        d->incomingData(data);
        temporarilyRetainLKSMessageContext(std::make_shared<const kl::MessageContext>(context));
    }
}

void MRNTransport::incomingSecureProtobuf(const kl::Protobuf& protobuf) {
    const std::string id = protobuf.context ? protobuf.context->outgoingResponseIdentifier : std::string();
    auto d = delegate();
    if (d && (d->answeredOperations() & kMRNTransportAnswersDidReceiveSecureData)) d->didReceiveSecureData();
    MRNLog(kMRNLogDebug, "received protobuf msg with identifier {} on secure service", id);
    incomingProtobuf(protobuf);
}

void MRNTransport::incomingInsecureProtobuf(const kl::Protobuf& protobuf) {
    const std::string id = protobuf.context ? protobuf.context->outgoingResponseIdentifier : std::string();
    MRNLog(kMRNLogDebug, "received protobuf msg with identifier {} on insecure service", id);
    incomingProtobuf(protobuf);
}

void MRNTransport::incomingProtobuf(const kl::Protobuf& protobuf) {
    MRNLog(kMRNLogInfo, "# # # # {} size={}", MRNUtils::machTime(), protobuf.data.size());
    auto d = delegate();
    if (!d) {
        MRNLog(kMRNLogWarning, "no delegate for a protobuf of {} bytes; dropped", protobuf.data.size());
        return;
    }
    if (d->answeredOperations() & kMRNTransportAnswersIncomingProtobuf) {
        d->incomingProtobuf(protobuf);
        if (protobuf.context) temporarilyRetainLKSMessageContext(protobuf.context);
    }
}

void MRNTransport::temporarilyRetainLKSMessageContext(std::shared_ptr<const kl::MessageContext> context) {
    std::weak_ptr<MRNTransport> weak = weak_from_this();
    retainedLKSMessageContextsQueue_->async([weak, context] {
        auto self = weak.lock();
        if (!self) return;
        self->retainedLKSMessageContexts_.push_back(context);
        self->retainedLKSMessageContextsQueue_->after(seconds(kMRNRetainedContextSeconds), [weak, context] {
            auto s = weak.lock();
            if (!s) return;
            auto& held = s->retainedLKSMessageContexts_;
            if (auto it = std::find(held.begin(), held.end(), context); it != held.end()) held.erase(it);
            if (held.size() >= kMRNRetainedContextsWarning)
                MRNLog(kMRNLogWarning, "{} retained LKSMessageContexts", held.size());
        });
    });
}

// --- Tests -------------------------------------------------------------------------------------

size_t MRNTransport::pendingSendsForTesting() const {
    size_t n = 0;
    messagesAccessQueue_->sync([&] { n = messages_.size(); });
    return n;
}

bool MRNTransport::canSendForTesting() const {
    bool b = false;
    sendQueue_->sync([&] { b = canSend_; });
    return b;
}

size_t MRNTransport::retainedContextsForTesting() const {
    size_t n = 0;
    retainedLKSMessageContextsQueue_->sync([&] { n = retainedLKSMessageContexts_.size(); });
    return n;
}

}  // namespace marionel
