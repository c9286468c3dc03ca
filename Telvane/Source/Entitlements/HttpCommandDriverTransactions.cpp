#include "Telvane/Source/Entitlements/HttpCommandDriver.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Entitlements/EapPayload.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/Entitlements/EntitlementMetrics.h"
#include "Telvane/Source/Entitlements/HttpCommandDriverInternal.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/SMS/RestAssertionManager.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "kestros/security/Encoding.h"
#include "kestros/time/Clock.h"

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kFault;
using fku::level::kInfo;
using driver::hasDualSimCapability;
using driver::kSeparator;

constexpr int kEntitlementTrafficType = 15;
constexpr int kEntitlementTrafficBit = 1 << kEntitlementTrafficType;
constexpr const char* kEntitlementServiceType = "kFNKDataConnectionServiceTypeEntitlementTraffic";

std::chrono::microseconds nowMicros() {
    return std::chrono::microseconds(kestros::time::wallNanoseconds() / 1000);
}

}  // namespace

void HttpCommandDriver::dataSupportChanged() {
    post([](HttpCommandDriver& d) {
        if (!d.subscriptionGatePasses()) return;
        d.log().log(kInfo, "Data Support Changed");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::dataAttached() {
    post([](HttpCommandDriver& d) { d.dataAttached_sync(); });
}

void HttpCommandDriver::dataAttached_sync() {
    if (!subscriptionGatePasses()) return;
    clearFailureCounts();
    log().log(kInfo, "Became data attached, issuing any pending transactions");
    issuePendingTransactions_sync();
}

void HttpCommandDriver::basebandActivated() {
    post([](HttpCommandDriver& d) { d.basebandActivated_sync(); });
}

void HttpCommandDriver::basebandActivated_sync() {
    // This system always reports the baseband as activated.
    bbReady_ = true;
    log().log(kInfo, "Baseband activated, initiating any pending transactions");
    issuePendingTransactions_sync();
}

void HttpCommandDriver::radioSimModeChanged(int mode) {
    post([mode](HttpCommandDriver& d) {
        if (mode == d.radioSimMode_) return;
        auto name = [](int m) { return m == 0 ? "kUnknown" : m == 1 ? "kModeOne" : m == 2 ? "kModeTwo" : "?"; };
        d.log().log(kInfo, "Radio mode is changing from {}, to {}", name(d.radioSimMode_), name(mode));
        d.radioSimMode_ = mode;
    });
}

void HttpCommandDriver::simStateChanged(std::vector<SimRecord> sims) {
    post([sims = std::move(sims)](HttpCommandDriver& d) {
        const auto& caps = getProductCapabilities();
        int slot = caps.fObservesActiveSubscription ? d.activeSubscriptionId_ : 1;
        if (hasDualSimCapability()) slot = d.instance_ > 2 ? 0 : d.instance_;
        auto it = std::find_if(sims.begin(), sims.end(), [&](const SimRecord& s) { return s.slot == slot; });
        if (it == sims.end()) return;
        if (it->imsi == d.currentImsi_ && d.authenticationReady_) return;
        d.log().log(kInfo, "SIM state is changing to {}, with IMSI = {}",
                    subscriber::getSimStateName(static_cast<subscriber::SimState>(it->state)), maskIdentifier(it->imsi));
        d.setupAuthentication_sync(it->imsi);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::resetFailuresAndBackOff() {
    post([](HttpCommandDriver& d) {
        d.log().log(kInfo, "reset failures & backouff timer");
        d.clearFailureCounts();
        d.backoffTimer_.reset();
        d.issuePendingTransactions_sync();
    });
}

std::string HttpCommandDriver::getEapIdentity() {
    std::string copy;
    queue_->sync([&] { copy = eapIdentity_; });
    return copy;
}

void HttpCommandDriver::wifiAvailabilityChanged(bool available) {
    post([available](HttpCommandDriver& d) { d.wifiAvailabilityChanged_sync(available); });
}

void HttpCommandDriver::wifiAvailabilityChanged_sync(bool available) {
    if (available == wifiAvailable_) return;
    log().log(kInfo, "Wifi availability is changing from {} to {}", wifiAvailable_, available);
    wifiAvailable_ = available;
    if (available) {
        if (!requested_) radioSimModeAssertion_.reset();
        clearFailureCounts();
        log().log(kInfo, "Became WiFi attached, issuing any pending transactions");
        issuePendingTransactions_sync();
    }
}

void HttpCommandDriver::internetAvailabilityChanged(bool available) {
    post([available](HttpCommandDriver& d) {
        if (available == d.internetAvailable_) return;
        d.log().log(kInfo, "Connection availability changed. Internet: {} -> {}, Entitlement: {} -> {}. Issuing any "
                           "pending transactions",
                    d.internetAvailable_, available, d.entitlementAvailable_, d.entitlementAvailable_);
        d.internetAvailable_ = available;
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::connectionAvailabilityChanged(std::vector<bool> available) {
    post([available = std::move(available)](HttpCommandDriver& d) { d.connectionAvailabilityChanged_sync(available); });
}

void HttpCommandDriver::connectionAvailabilityChanged_sync(const std::vector<bool>& available) {
    // A list too short to hold the entitlement-traffic record says nothing is available,
    // rather than being read past its end.
    const bool internet = available.size() > size_t(kEntitlementTrafficType) && available[0];
    const bool entitlement = available.size() > size_t(kEntitlementTrafficType) && available[kEntitlementTrafficType];
    if (internet == internetAvailable_ && entitlement == entitlementAvailable_) return;
    log().log(kInfo, "Connection availability changed. Internet: {} -> {}, Entitlement: {} -> {}. Issuing any "
                     "pending transactions",
              internetAvailable_, internet, entitlementAvailable_, entitlement);
    internetAvailable_ = internet;
    entitlementAvailable_ = entitlement;
    issuePendingTransactions_sync();
}

void HttpCommandDriver::proximityChanged(bool nearby) {
    post([nearby](HttpCommandDriver& d) { d.proximityChanged_sync(nearby); });
}

void HttpCommandDriver::proximityChanged_sync(bool nearby) {
    if (nearby == handrelInProximity_) return;
    log().log(kInfo, "Handrel proximity is changing from {} to {}", handrelInProximity_, nearby);
    handrelInProximity_ = nearby;
    if (nearby) {
        clearFailureCounts();
        log().log(kInfo, "Handrel is in proximity, issuing any pending transactions");
        issuePendingTransactions_sync();
    }
}

void HttpCommandDriver::contextStateChanged(int connectionMask, int packetState) {
    post([=](HttpCommandDriver& d) { d.contextStateChanged_sync(connectionMask, packetState); });
}

void HttpCommandDriver::contextStateChanged_sync(int connectionMask, int packetState) {
    if (!(connectionMask & kEntitlementTrafficBit) || !subscriptionGatePasses() || packetState != 2 ||
        !pending_->hasRequests())
        return;
    log().log(kInfo, "Initiate pending query on context activate");
    if (!performRequest_sync()) {
        recordRequestFailure_sync(*pending_);
        log().log(kError, "Failed to start entitlement query on context activation");
    }
}

void HttpCommandDriver::contextActivateError(int connectionMask) {
    post([=](HttpCommandDriver& d) { d.contextActivateError_sync(connectionMask); });
}

void HttpCommandDriver::contextActivateError_sync(int connectionMask) {
    if (!(connectionMask & kEntitlementTrafficBit) || !subscriptionGatePasses() || !requested_ ||
        !requested_->hasRequests())
        return;
    log().log(kError, "Data Context Error");
    handleTransactionFailure_sync();
}

// ---- transactions ----

bool HttpCommandDriver::forced() const {
    return pending_->getForcedFlag() || (requested_ && requested_->getForcedFlag());
}

void HttpCommandDriver::issuePendingTransactions_sync() {
    if (!pending_->hasRequests() || requested_) return;
    const auto l = log();
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Sending Request for pending query");
    l.log(kInfo, "{}", kSeparator);
    performRequest_sync();
    l.log(kInfo, "");
}

bool HttpCommandDriver::performRequest_sync() {
    const auto l = log();
    bool deferred = false;
    if (!canPerformRequest_sync(deferred)) {
        l.log(kInfo, "Unable to perform request");
        return deferred;
    }
    if (hasAlreadyWaitedForBackOff_ || forced()) {
        l.log(kInfo, "{}", hasAlreadyWaitedForBackOff_ ? "already waited for backoff" : "Forced to make a request");
        if (backoffTimer_) {
            l.log(kInfo, "reset backoff timer");
            backoffTimer_.reset();
        }
        initiateAndSendHttpRequest_sync();
        return true;
    }
    if (backoffTimer_) {
        l.log(kInfo, "already have a back off timer in place");
        return true;
    }
    int delay = failures_ * kBackoffSecondsPerFailure;
    if (failures_ != 0 && stats_ && interimFailures_ < 3 &&
        (stats_->transportError == fku::Http::kErrorCannotFindHost ||
         stats_->transportError == fku::Http::kErrorDNSLookupFailed ||
         stats_->transportError == fku::Http::kErrorNotConnectedToInternet) &&
        stats_->end - stats_->start < std::chrono::seconds(5)) {
        delay = 6;
        failures_ = 0;
        ++interimFailures_;
    }
    stats_.reset();
    l.logf(kInfo, "adding backoff timer in %d seconds, fFailures:%d, fInterimFailures:%d, transactionContinuation:%s",
           delay, failures_, interimFailures_, "false");
    std::weak_ptr<HttpCommandDriver> weak = weak_from_this();
    backoffTimer_ = FNKTimerService::instance()->createOneShotTimer(
        "EntitlementsHttpRequest", fku::TimeType::kMonotonic, std::chrono::seconds(delay), queue_, [weak] {
            if (auto d = weak.lock()) d->handleBackoffTimerFired();
        });
    return true;
}

void HttpCommandDriver::handleBackoffTimerFired() {
    const auto l = log();
    backoffTimer_.reset();
    hasAlreadyWaitedForBackOff_ = true;
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Backoff Timer has fired, sending HTTP Request");
    l.log(kInfo, "{}", kSeparator);
    bool deferred = false;
    if (canPerformRequest_sync(deferred)) initiateAndSendHttpRequest_sync();
    else l.log(kError, "Unable to perform request after backoff timer expiry.");
    l.log(kInfo, "");
}

bool HttpCommandDriver::canPerformRequest_sync(bool& deferred) {
    const auto l = log();
    deferred = false;
    const bool isForced = forced();
    const bool baseband = hasRadioModels(0x1000);
    auto basebandRule = [&]() {
        if (!isForced && !bbReady_) {
            deferred = true;
            l.log(kInfo, "Baseband not ready");
            return false;
        }
        return true;
    };
    if (!baseband && wifiAvailable_) {
        l.log(kInfo, "Non-BB device and wifi is available, marking BB as ready");
    } else if (context_ == kDriverContextCell) {
        if (!basebandRule()) return false;
    } else if (wifiAvailable_) {
        l.log(kInfo, "Drumvel profile and wifi is available, marking BB as ready");
    } else if (handrelInProximity_) {
        l.log(kInfo, "Drumvel profile and Handrel is in proximity, marking BB as ready");
    } else if (!basebandRule()) {
        return false;
    }
    auto defer = [&](const char* why) {
        deferred = true;
        l.log(kInfo, "{}", why);
        return false;
    };
    if (!authenticationReady_) return defer("waiting for authentication settings");
    if (waitForAuthToken_) return defer("waiting for auth token");
    if (waitForServiceToken_) return defer("waiting for service token");
    if (waitForUniqueId_ && getEntitlementsProtocolVersion(context_, domain()) != "1") return defer("waiting for unique id");
    if (!pending_->hasRequests()) return defer("No transactions to initiate");
    if (currentRequest_) return defer("Existing Request in place, delaying subsequent transactions");
    if (failures_ >= kMaxFailures && !isForced) {
        l.log(kError, "Too many entitlement failures");
        return false;
    }
    if (serverAddress_.empty()) {
        l.log(kError, "No server address to check entitlements with");
        return false;
    }
    if (isNonBasebandDriver(context_)) {
        if (wifiAvailable_ || internetAvailable_ || handrelInProximity_) return true;
        l.log(kInfo, "No WiFi or Cellular Internet for Drumvel device");
        return false;
    }
    if (wifiAvailable_ && canUseInternetForEntitlements(context_, domain())) return true;
    if (entitlementAvailable_ && subscriptionGatePasses()) {
        auto data = dataService();
        if (data) {
            int32_t contextId = -1, contextType = 0;
            bool active = false;
            data->getActiveAndIdByMask(kEntitlementTrafficBit, contextId, active, contextType);
            if (active) return true;
        }
        l.log(kInfo, "Need to activate entitlement service type.");
        // The context's activation (or its error) brings the pending query back here.
        if (data) data->setConnectionActive(kEntitlementTrafficBit, true, kDataProtocolFamilyAny, "Carrier Entitlement Query");
        deferred = true;
        return false;
    }
    l.log(kInfo, "Entitlement is not reachable over WiFi or no Entitlement APN configured");
    return false;
}

void HttpCommandDriver::initiateAndSendHttpRequest_sync() {
    const auto l = log();
    l.log(kInfo, "initiateAndSendHttpRequest_sync");
    hasAlreadyWaitedForBackOff_ = false;
    if (requested_) {
        l.log(kError, "There is already a requested query");
        return;
    }
    grabRadioSimModeAssertion_sync();
    requested_ = std::move(pending_);
    pending_ = makeModel();
    addAuthentication_sync(*requested_);
    sendHttpRequest_sync();
}

void HttpCommandDriver::grabRadioSimModeAssertion_sync() {
    if (!hasDualSimCapability() || radioSimModeAssertion_ || instance_ != 2) return;
    if (wifiAvailable_ && canUseInternetForEntitlements(context_, domain())) return;
    log().log(kInfo, "Grabbing radio SIM mode assertion: {}", radioSimModeName(RadioSimMode::kModeTwo));
    if (assertionSource_) {
        radioSimModeAssertion_ = assertionSource_(2, name_);
        return;
    }
    radioSimModeAssertion_ = RestAssertionManager<radio_mode_toggle>::instance()->createAssertion(RadioSimMode::kModeTwo, name_);
}

void HttpCommandDriver::recordRequestFailure_sync(HTTPEntitlementQueryModel& query) {
    authStep_ = 0;
    if (!forced()) {
        ++failures_;
        log().logf(kFault, "Http Request Failure, %d Total Failures", failures_);
        if (failures_ >= kMaxFailures) {
            log().log(kInfo, "Exceeded Max Failures, clearing pending transactions");
            postRequestResults(*pending_, RequestFailed);
            if (requested_) postRequestResults(*requested_, RequestFailed);
            pending_ = makeModel();
            requested_.reset();
            radioSimModeAssertion_.reset();
            return;
        }
    }
    postRequestResults(query, AttemptFailed);
}

void HttpCommandDriver::handleTransactionFailure_sync() {
    if (!requested_) return;
    recordRequestFailure_sync(*requested_);
    mergeBackIntoPendingQuery_sync();
    pending_->setForcedFlag(false);
}

void HttpCommandDriver::mergeBackIntoPendingQuery_sync() {
    if (requested_ && requested_->hasRequests()) {
        log().log(kInfo, "Merge back into pending query");
        requested_->removeGetAuthentication();
        requested_->removeChallengeResponse();
        requested_->mergeFrom(*pending_);
        pending_ = std::move(requested_);
    }
    requested_.reset();
}

void HttpCommandDriver::postRequestResults(const HTTPEntitlementQueryModel& query, EventCause cause) {
    // A fixed order, whatever order the actions joined the query in.
    auto c = client();
    const auto l = log();
    if (query.hasRequest("setEntitlement")) {
        l.log(kInfo, "Posting set entitlement, cause={}", toString(cause));
        if (c) c->handleSetEntitlementResult(cause, nullptr);
    }
    if (query.hasRequest("getProvisioning")) {
        l.log(kInfo, "Posting get provisioning, cause={}", toString(cause));
        if (c) c->handleGetProvisioningResult(cause, nullptr);
    }
    if (query.hasRequest("setProvisioning")) {
        l.log(kInfo, "Posting set provisioning, cause={}", toString(cause));
        if (c) c->handleSetProvisioningResult(cause, nullptr);
    }
    if (query.hasRequest("getSubscriptionAndUsageStatus")) {
        l.log(kInfo, "Posting usage status query result, success=0");
        if (c) c->handleUsageStatusResult(AccountInfoResult{}, false);
    }
    if (query.hasRequest("getPhoneNumber")) phoneNumber_ = {};
    if (query.hasRequest("getPhoneServicesAccountStatus")) {
        l.log(kInfo, "Posting get emergency address status, cause={}", toString(cause));
        if (c) c->handleRegisteredLocationStatusResult(cause, nullptr);
    }
}

// ---- the wire ----

void HttpCommandDriver::addAuthentication_sync(HTTPEntitlementQueryModel& query) {
    const std::string version = getEntitlementsProtocolVersion(context_, domain());
    std::string uniqueId, deviceAccountId;
    if (version != "1") {
        uniqueId = uniqueId_;
        if (deviceAccountId_ != uniqueId_ && isDeviceAccountIdentifierEnabled(context_, domain()))
            deviceAccountId = deviceAccountId_;
    }
    if (authType_ == kEntitlementAuthNone) {
        if (!serviceToken_.empty() && !subscriberId_.empty()) {
            log().log(kInfo, "Service tokens are non-empty, so will be including them in get authentication");
            query.addGetAuthentication(kEntitlementAuthNone, subscriberId_, uniqueId, deviceAccountId, "", serviceToken_);
            query.removeChallengeResponse();
        } else {
            log().log(kInfo, "Service token or Subscriber-ID is empty");
        }
    } else if (authType_ == kEntitlementAuthEapAka) {
        query.addGetAuthentication(kEntitlementAuthEapAka, eapIdentity_, uniqueId, deviceAccountId, authToken_, "");
        query.removeChallengeResponse();
    }
}

void HttpCommandDriver::sendHttpRequest_sync() {
    const auto l = log();
    l.log(kInfo, "sendHttpRequest_sync: Trying to send out request");
    auto unsendable = [&]() {
        if (!requested_) {
            l.log(kError, "Request is no longer valid");
            return;
        }
        l.log(kError, "Unable to send http request");
        handleTransactionFailure_sync();
    };
    if (!requested_) {
        l.log(kError, "No Requested Query Object");
        return unsendable();
    }
    l.log(kInfo, "Sending to Server Address: {}", serverAddress_);
    const std::string version = getEntitlementsProtocolVersion(context_, domain());
    const auto dri = makeStaticLogger(prefix_ + "dri");
    dri.log(kDebug, "Entitlement headers protocol version: {}", version);
    EntitlementTransport::Request request;
    request.url = serverAddress_;
    request.headers = {{"Accept", "application/json"},
                       {"Accept-Encoding", "gzip"},
                       {"Content-Type", "application/json"},
                       {"Content-Encoding", "gzip"},
                       {"x-protocol-version", version}};
    const std::string userAgent = buildEntitlementsUserAgent(context_, domain());
    if (!userAgent.empty()) {
        request.headers["User-Agent"] = userAgent;
        dri.log(kDebug, "Entitlement user agent: {}", userAgent);
    }
    request.body = requested_->generateRequest();
    request.bindInterface = bindingInterface_;
    if (!bindingInterface_.empty()) l.log(kInfo, "Issuing Request (bound to interface '{}')", bindingInterface_);
    if (isNonBasebandDriver(context_)) {
        const char* over = wifiAvailable_        ? "WiFi"
                           : handrelInProximity_ ? "Handrel"
                           : internetAvailable_  ? "Cellular Internet"
                                                 : nullptr;
        if (over) l.log(kInfo, "Issuing Request without interface or service type restrictions (over {}) *", over);
    } else if (wifiAvailable_ && canUseInternetForEntitlements(context_, domain())) {
        l.log(kInfo, "Issuing Request without interface or service type restrictions (over WiFi)");
    } else if (entitlementAvailable_ && subscriptionGatePasses()) {
        l.log(kInfo, "Issuing Request (over Entitlement service)");
        request.serviceType = kEntitlementServiceType;
    } else {
        l.log(kError, "no-go. Device cannot use BB and do not have WiFi available");
        return unsendable();
    }
    const int timeout = getEntitlementsTimeout(context_, domain());
    if (timeout != 0) {
        l.log(kInfo, "Request timeout set to {} seconds", timeout);
        request.timeoutSeconds = timeout;
    }
    submitEntitlementRequestMetric(*requested_);
    if (!stats_) stats_ = TransactionStats{nowMicros(), nowMicros(), 0};
    requested_->stampSendTime();
    std::shared_ptr<HttpCommandDriver> self = shared_from_this();
    currentRequest_ = transport_->send(request, queue_, [self](std::shared_ptr<fku::Http::HttpResponse> response) {
        if (self->requested_ && self->requested_->hasRequests()) self->requested_->stampResponseTime();
        self->handleHttpResponse_sync(std::move(response));
    });
    if (!currentRequest_) {
        l.log(kError, "Unable to allocate request");
        return unsendable();
    }
}

void HttpCommandDriver::handleHttpResponse_sync(std::shared_ptr<fku::Http::HttpResponse> response) {
    const auto l = log();
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Received the HTTP response, processing it");
    l.log(kInfo, "{}", kSeparator);
    if (stats_) stats_->end = nowMicros();
    bool valid = false;
    EntitlementQueryResponse record;
    auto announce = [&](const char* text) {
        l.log(kInfo, "{}", kSeparator);
        l.log(kInfo, "{}", text);
        l.log(kInfo, "{}", kSeparator);
    };
    if (!response) {
        l.log(kInfo, "Response: <nil>");
        submitEntitlementResponseMetric(nullptr, std::nullopt, ResponseResultClass::kNoResponse, std::nullopt, std::nullopt);
    } else if (response->result != fku::Http::ErrorType::kCompleted || response->status != 200) {
        l.log(kInfo, "{}Response: '', Result: {}), Status: '{}'), Response: '{}' ErrorCode: {}", response->description,
              fku::Http::toString(response->result), response->status, response->statusText, response->transportError);
        if (stats_) stats_->transportError = response->transportError;
        submitEntitlementResponseMetric(nullptr, response->status, std::nullopt, response->transportError, std::nullopt);
    } else {
        l.log(kInfo, "{}Response: '', Result: {}), Status: '{}'), Response: '{}'", response->description,
              fku::Http::toString(response->result), response->status, response->statusText);
        if (!requested_ || !requested_->hasRequests()) {
            l.log(kError, "Unsolicited Response, ignoring");
            submitEntitlementResponseMetric(nullptr, response->status, ResponseResultClass::kUnsolicited, std::nullopt,
                                            std::nullopt);
        } else if (!requested_->parseResponses_sync(response->body, record)) {
            l.log(kError, "Couldn't parse responses");
            submitEntitlementResponseMetric(nullptr, response->status, ResponseResultClass::kUnparsable, std::nullopt,
                                            std::nullopt);
        } else {
            valid = true;
            submitEntitlementResponseMetric(&record, 200, ResponseResultClass::kParsed, std::nullopt,
                                            requested_->getTransactionTime());
            auto c = client();
            if (record.authentication.payload) {
                const AuthenticationSection& auth = *record.authentication.payload;
                if (!auth.valid) {
                    l.log(kError, "Authentication Failure");
                    authStep_ = 0;
                    valid = false;
                } else {
                    announce("Received Authentication Response");
                    if (auth.challenge) {
                        handleAuthenticationChallenge_sync(*auth.challenge);
                        authStep_ = 0;
                        valid = false;
                    } else {
                        postAuthenticationTokens(auth);
                        authStep_ = 1;
                        currentRequest_.reset();
                        fku::Http::invalidateURLConnectionCache();
                    }
                }
            }
            if (valid) {
                if (record.getEntitlement.payload) {
                    announce("Received Get Entitlement Response");
                    l.log(kInfo, "Posting entitlement query result");
                    if (c) c->handleEntitlementQueryResult(*record.getEntitlement.payload);
                }
                postMissingSections_sync(record);
                if (record.phoneNumber.payload) {
                    announce("Received Phone Number Response");
                    phoneNumber_ = *record.phoneNumber.payload;
                    auto header = response->headers.find("x-protocol-version");
                    if (header != response->headers.end()) {
                        l.log(kInfo, "Extracted protocol version from HTTP header: {}", header->second);
                        phoneNumber_.signatureVersion = header->second;
                    } else {
                        phoneNumber_.signatureVersion = getEntitlementsProtocolVersion(context_, domain());
                    }
                    l.log(kInfo, "Posting phone number query result, success=1");
                    if (c) c->handlePhoneNumberResult(phoneNumber_);
                }
                if (record.accountInfo.payload) {
                    announce("Received Account Usage Status Response");
                    l.log(kInfo, "Posting usage status query result, success=1");
                    if (c) c->handleUsageStatusResult(*record.accountInfo.payload, true);
                } else if (requested_->hasRequest("getSubscriptionAndUsageStatus")) {
                    announce("type is usage and subscription but no element posting failure");
                    l.log(kInfo, "Posting usage status query result, success=0");
                    if (c) c->handleUsageStatusResult(AccountInfoResult{}, false);
                }
                if (record.updatePushToken.payload) {
                    announce("Received Update Push Token Response");
                    l.log(kInfo, "Posting update push token result, success=1");
                    if (c) c->handleUpdatePushTokenResult(*record.updatePushToken.payload);
                }
                if (record.vvmAccountStatus.payload) {
                    announce("Received Get VVM Account Status Response");
                    if (c) c->handleVVMAccountStatusResult(*record.vvmAccountStatus.payload);
                }
                clearFailureCounts();
            }
        }
    }
    if (!valid) {
        l.log(kError, "HTTP response invalid or authentication failed, invalidate request and try again");
        handleTransactionFailure_sync();
    }
    requested_.reset();
    currentRequest_.reset();
    l.log(kInfo, "");
    if (!pending_->hasRequests()) radioSimModeAssertion_.reset();
    issuePendingTransactions_sync();
}

// The sections of the result-carrying actions, in protocol order. An action of the requested
// query that got no section, or one its parser rejected, gets RequestFailed, so that no caller
// waits for an answer that will never come.
void HttpCommandDriver::postMissingSections_sync(const EntitlementQueryResponse& record) {
    if (!requested_) return;
    auto c = client();
    const auto l = log();
    auto announce = [&](const char* text) {
        l.log(kInfo, "{}", kSeparator);
        l.log(kInfo, "{}", text);
        l.log(kInfo, "{}", kSeparator);
    };
    if (requested_->hasRequest("setEntitlement")) {
        if (record.setEntitlement.payload) {
            announce("Received Set Entitlement Response");
            l.log(kInfo, "Posting set entitlement, cause={}", toString(Complete));
            if (c) c->handleSetEntitlementResult(Complete, *record.setEntitlement.payload);
        } else {
            l.log(kError, "No usable set entitlement response; posting {}", toString(RequestFailed));
            l.log(kInfo, "Posting set entitlement, cause={}", toString(RequestFailed));
            if (c) c->handleSetEntitlementResult(RequestFailed, nullptr);
        }
    }
    if (requested_->hasRequest("getProvisioning")) {
        if (record.getProvisioning.payload) {
            announce("Received Get Provisioning Response");
            l.log(kInfo, "Posting get provisioning, cause={}", toString(Complete));
            if (c) c->handleGetProvisioningResult(Complete, *record.getProvisioning.payload);
        } else {
            l.log(kError, "No usable get provisioning response; posting {}", toString(RequestFailed));
            l.log(kInfo, "Posting get provisioning, cause={}", toString(RequestFailed));
            if (c) c->handleGetProvisioningResult(RequestFailed, nullptr);
        }
    }
    if (requested_->hasRequest("setProvisioning")) {
        if (record.setProvisioning.payload) {
            announce("Received Set Provisioning Response");
            l.log(kInfo, "Posting set provisioning, cause={}", toString(Complete));
            if (c) c->handleSetProvisioningResult(Complete, *record.setProvisioning.payload);
        } else {
            l.log(kError, "No usable set provisioning response; posting {}", toString(RequestFailed));
            l.log(kInfo, "Posting set provisioning, cause={}", toString(RequestFailed));
            if (c) c->handleSetProvisioningResult(RequestFailed, nullptr);
        }
    }
    if (requested_->hasRequest("getPhoneServicesAccountStatus")) {
        if (record.phoneServicesAccountStatus.payload) {
            announce("Received Phone Services Account Status Response");
            l.log(kInfo, "Posting get emergency address status, cause={}", toString(Complete));
            if (c) c->handleRegisteredLocationStatusResult(Complete, *record.phoneServicesAccountStatus.payload);
        } else {
            l.log(kError, "No usable emergency address response; posting {}", toString(RequestFailed));
            l.log(kInfo, "Posting get emergency address status, cause={}", toString(RequestFailed));
            if (c) c->handleRegisteredLocationStatusResult(RequestFailed, nullptr);
        }
    }
    if (record.enablePushNotification.results) {
        announce("Received Enable Push Notification Response");
        enablePush_ = record.enablePushNotification;
        l.log(kInfo, "Posting enable push notification, cause={}", toString(Complete));
        if (c) c->handleEnablePushNotificationResult(Complete, enablePush_);
    }
    if (record.disablePushNotification.results) {
        announce("Received Disable Push Notification Response");
        disablePush_ = record.disablePushNotification;
        l.log(kInfo, "Posting disable push notification, cause={}", toString(Complete));
        if (c) c->handleDisablePushNotificationResult(Complete, disablePush_);
    }
}

void HttpCommandDriver::handleAuthenticationChallenge_sync(const std::string& challenge) {
    const auto l = log();
    if (authType_ != kEntitlementAuthEapAka) {
        l.log(kError, "Unsupported Authentication Type");
        return;
    }
    l.log(kInfo, "Received an EAP_AKA challenge");
    auto bytes = kestros::security::base64Decode(challenge);
    if (!bytes) {
        l.log(kError, "Unable to decode Base64");
        return;
    }
    auto payload = EAP::deserialize(*bytes);
    if (!payload) {
        l.log(kError, "EAP deserialization failed");
        return;
    }
    auto aka = std::dynamic_pointer_cast<EAP::AKA::Payload>(payload);
    if (!aka) {
        l.log(kError, "Payload is not an AKA payload");
        return;
    }
    l.log(kInfo, "EAP payload: {}", aka->print());
    if (!aka->attributes().count(EAP::AKA::AT_RAND) || !aka->attributes().count(EAP::AKA::AT_AUTN))
        l.log(kError, "EAP-AKA payload does not contain needed attributes");
    // No SIM authentication on this device: no RES is computed and no answer is sent.
}

void HttpCommandDriver::postAuthenticationTokens(const AuthenticationSection& section) {
    std::optional<std::vector<uint8_t>> token, appToken;
    if (section.token) {
        token = kestros::security::base64Decode(*section.token);
        if (!token) log().log(kError, "Unable to base64 decode auth token");
        else authToken_ = *section.token;
    }
    if (section.appToken) {
        appToken = kestros::security::base64Decode(*section.appToken);
        if (!appToken) log().log(kError, "Unable to base64 decode app token");
    }
    std::optional<AuthenticationResponseData> data = section.data;
    if (data) data->subscriberIdentity = eapIdentity_;
    if (auto c = client()) c->handleAuthenticationTokens(token, appToken, data);
}

}  // namespace entitlements
