#include "Telvane/Source/Entitlements/EntitlementMetrics.h"
#include "Telvane/Source/Entitlements/HttpCommandDriver.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Entitlements/EapPayload.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "Telvane/Source/Relay/LKSProximityMonitor.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include <boost/signals2/connection.hpp>

#include "kestros/security/Encoding.h"
#include "kestros/time/Clock.h"

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kFault;
using fku::level::kInfo;

const std::string kSeparator(96, '=');
constexpr int kEntitlementTrafficType = 15;
constexpr int kEntitlementTrafficBit = 1 << kEntitlementTrafficType;
constexpr bool kDualSim = false;
constexpr const char* kEntitlementServiceType = "kFNKDataConnectionServiceTypeEntitlementTraffic";

std::chrono::microseconds nowMicros() {
    return std::chrono::microseconds(kestros::time::wallNanoseconds() / 1000);
}

class HttpTransport : public EntitlementTransport {
public:
    std::shared_ptr<void> send(const Request& r, kestros::dispatch::QueuePtr queue, Completion completion) override {
        auto request = fku::Http::HttpRequest::create(fku::Http::RequestType::kPost, r.url, r.headers);
        if (!request) return nullptr;
        request->setBody(r.body);
        request->setQueue(std::move(queue));
        request->setCompletion(std::move(completion));
        if (r.timeoutSeconds > 0) request->setTimeoutSeconds(r.timeoutSeconds);
        if (!r.serviceType.empty()) request->restrictToServiceType(r.serviceType);
        if (!request->issue(r.bindInterface)) return nullptr;
        return request;
    }
};

}  // namespace

std::shared_ptr<EntitlementTransport> makeHttpEntitlementTransport() { return std::make_shared<HttpTransport>(); }

HttpCommandDriver::HttpCommandDriver(int context, int slot, std::shared_ptr<EntitlementTransport> transport)
    : context_(context), instance_(slot), transport_(std::move(transport)) {
    suffix_ = slot == 1 ? ".1" : slot == 2 ? ".2" : "";
    name_ = "HttpCommandDriver" + suffix_;
    prefix_ = context == kDriverContextDrumvel ? "dvent." : "ent.";
    tag_ = context == kDriverContextCell ? "ent.dri" + suffix_ : context == kDriverContextDrumvel ? "dvent.dri" : "ent.dri";
    domain_ = carrierDomainForSubscription(slot);
    queue_ = kestros::dispatch::Queue::createSerial(name_);
    if (!transport_) transport_ = makeHttpEntitlementTransport();
    pending_ = makeModel();
}

HttpCommandDriver::~HttpCommandDriver() = default;

std::shared_ptr<HttpCommandDriver> HttpCommandDriver::create(int context, int slot,
                                                             std::shared_ptr<EntitlementTransport> transport) {
    return std::shared_ptr<HttpCommandDriver>(new HttpCommandDriver(context, slot, std::move(transport)));
}

std::unique_ptr<HTTPEntitlementQueryModel> HttpCommandDriver::makeModel() const {
    auto model = std::make_unique<HTTPEntitlementQueryModel>(prefix_, suffix_);
    // No SIM model on this device: the test object never has an ICCID to carry.
    model->setTestIccidSource([] { return std::optional<std::string>(); });
    return model;
}

void HttpCommandDriver::post(std::function<void(HttpCommandDriver&)> work) {
    queue_->async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void HttpCommandDriver::setClient(std::weak_ptr<ICommandDriverClient> client) {
    post([client](HttpCommandDriver& d) { d.client_ = client; });
}

void HttpCommandDriver::start() { post([](HttpCommandDriver& d) { d.start_sync(); }); }
void HttpCommandDriver::reset(int reason) { post([reason](HttpCommandDriver& d) { d.reset_sync(reason); }); }
void HttpCommandDriver::synchronize() { queue_->sync([] {}); }
void HttpCommandDriver::dumpState() { post([](HttpCommandDriver& d) { d.dumpState_sync(); }); }

bool HttpCommandDriver::subscriptionGatePasses() const {
    // This product has one SIM slot: every driver passes.
    return !kDualSim || instance_ == radioSimMode_;
}

void HttpCommandDriver::start_sync() {
    reset_sync(3);
    std::weak_ptr<HttpCommandDriver> weak = weak_from_this();
    // The relay driver may reach the server through the paired phone while it is nearby.
    if (context_ == kDriverContextDrumvel && !proximityMonitor_)
        proximityMonitor_ = LKSProximityMonitor::create(queue_, [weak](uint32_t count) {
            if (auto d = weak.lock()) d->proximityChanged(count != 0);
        });
    auto onQueue = [weak](std::function<void(HttpCommandDriver&)> f) {
        return [weak, f](auto&&...) {
            if (auto d = weak.lock()) d->queue_->async([d, f] { f(*d); });
        };
    };
    connections_.push_back(std::make_shared<boost::signals2::scoped_connection>(event::global::wifiAvailable.connect(
        [weak](bool available) {
            if (auto d = weak.lock()) d->wifiAvailabilityChanged(available);
        })));
    connections_.push_back(std::make_shared<boost::signals2::scoped_connection>(event::global::internetAvailable.connect(
        [weak](bool available) {
            if (auto d = weak.lock()) d->internetAvailabilityChanged(available);
        })));
    connections_.push_back(std::make_shared<boost::signals2::scoped_connection>(
        event::global::dataAttached.connect(onQueue([](HttpCommandDriver& d) { d.dataAttached(); }))));
    // The state the system observer knows now; later changes come as events.
    if (auto observer = SystemObserver::currentInstance()) {
        internetAvailable_ = observer->isInternetAvailable();
        wifiAvailable_ = observer->isWifiAvailable();
    }
    issuePendingTransactions_sync();
}

void HttpCommandDriver::reset_sync(int reason) {
    const auto l = log();
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Reset called on driver. Cancelling all transactions.");
    l.log(kInfo, "{}", kSeparator);
    clearFailureCounts();
    authStep_ = 0;
    userName_.clear();
    authToken_.clear();
    setupAuthentication_sync(currentImsi_);
    (void)reason;
    serverAddress_ = getEntitlementsServerAddress(context_, domain());
    bindingInterface_ = getEntitlementsBindingInterface(context_, domain());
    postRequestResults(*pending_, RequestCanceled);
    if (requested_) postRequestResults(*requested_, RequestCanceled);
    pending_ = makeModel();
    currentRequest_.reset();
    requested_.reset();
    backoffTimer_.reset();
    hasAlreadyWaitedForBackOff_ = false;
    stats_.reset();
}

void HttpCommandDriver::setupAuthentication_sync(const std::string& imsi) {
    EapIdentity id = buildEapIdentity(context_, domain(), imsi, eapIdentity_, tag_);
    authenticationReady_ = id.authenticationReady;
    authType_ = id.authType;
    userName_ = id.userName;
    eapIdentity_ = id.eapIdentity;
    currentImsi_ = id.authType == kEntitlementAuthEapAka ? imsi : std::string();
}

void HttpCommandDriver::dumpState_sync() {
    const auto l = log();
    l.log(kInfo, "HttpCommand Driver Info");
    l.log(kInfo, "Phone Number: {}", maskIdentifier(phoneNumber_.phoneNumber));
    l.log(kInfo, "Signature: {}", phoneNumber_.signature.empty() ? "none" : "present");
    l.log(kInfo, "Authentication Type: {}", toString(static_cast<EntitlementAuthType>(authType_)));
    l.log(kInfo, "Authentication Username: {}", maskIdentifier(userName_));
    l.log(kInfo, "{} Failures, {} interim failures", failures_, interimFailures_);
    l.log(kInfo, "0 Pending Transactions");
    l.log(kInfo, "Current IMSI: {}", maskIdentifier(currentImsi_));
    l.log(kInfo, "Server Address: {}", serverAddress_);
    l.log(kInfo, "fBBReady: {}, fWifiAvailable: {}, fHandrelInProximity: {}, fHasAlreadyWaitedForBackOff: {}", bbReady_,
          wifiAvailable_, handrelInProximity_, hasAlreadyWaitedForBackOff_);
    pending_->dumpRequests();
}

// ---- request operations ----

void HttpCommandDriver::queryEntitlements_sync(EntitlementMask mask) {
    if (mask.none()) {
        log().log(kInfo, "No entitlements to query");
        return;
    }
    log().log(kInfo, "queryEntitlements_sync with {}", ::toString(mask));
    Json names = namesToJson(entitlementNamesForMask(mask));
    if (requested_) names = requested_->removeQueriedNames(names, "getEntitlement", "entitlement-names");
    if (!pending_->addNames(names, "getEntitlement", "entitlement-names") && !pending_->hasRequest("authenticate"))
        pending_->addAuthOnly(mask);
}

void HttpCommandDriver::queryEntitlements(EntitlementMask mask) {
    post([mask](HttpCommandDriver& d) {
        d.queryEntitlements_sync(mask);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setEntitlements(EntitlementMask mask) {
    post([mask](HttpCommandDriver& d) {
        if (mask.none()) {
            d.log().log(kInfo, "No entitlements to query");
            return;
        }
        Json names = namesToJson(entitlementNamesForMask(mask));
        if (d.requested_) names = d.requested_->removeQueriedNames(names, "setEntitlement", "entitlement-names");
        d.pending_->addNames(names, "setEntitlement", "entitlement-names");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getProvisioning(EntitlementMask mask) {
    post([mask](HttpCommandDriver& d) {
        if (mask.none()) {
            d.log().log(kInfo, "No entitlements to get provisioning");
            return;
        }
        Json names = namesToJson(entitlementNamesForMask(mask));
        if (d.requested_) names = d.requested_->removeQueriedNames(names, "getProvisioning", "provisioning-names");
        d.pending_->addNames(names, "getProvisioning", "provisioning-names");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setProvisioning(SetProvisioningRequest request) {
    post([request = std::move(request)](HttpCommandDriver& d) {
        if (request.empty()) {
            d.log().log(kError, "Set provisioning request has no entries");
            return;
        }
        Json elements = provisioningElementsFromMap(request);
        if (d.requested_) elements = d.requested_->removeQueriedProvisioningElements(elements);
        d.pending_->addProvisioningElements(elements);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getRegisteredLocationStatus(AccountStatusRequestInfo info, EntitlementMask mask) {
    post([info = std::move(info), mask](HttpCommandDriver& d) {
        d.log().log(kInfo, "getRegisteredLocationStatus with {}", ::toString(mask));
        const std::string version = getEntitlementsProtocolVersion(d.context_, d.domain());
        const bool valid = !info.sipUserName.empty() && (version == "1" || !info.displayName.empty());
        if (!valid) {
            d.log().log(kError, "Get registration location status is not valid");
            return;
        }
        Json content = accountStatusParameters(info, version == "1" ? d.uniqueId_ : std::string());
        std::optional<Json> left = content;
        if (d.requested_) left = d.requested_->removeQueriedContent(content, "getPhoneServicesAccountStatus");
        if (left) d.pending_->addContentRequest(*left, "getPhoneServicesAccountStatus");
        if (mask.any()) d.queryEntitlements_sync(mask);
        d.issuePendingTransactions_sync();
    });
}

static bool validPushList(const std::vector<PushNotificationEntry>& entries) {
    if (entries.empty()) return false;
    for (const auto& e : entries)
        if (e.type == -1 || !e.token) return false;
    return true;
}

static std::string pushTypes(const std::vector<PushNotificationEntry>& entries) {
    std::string text;
    for (const auto& e : entries) text += std::string(text.empty() ? "" : ", ") + toString(static_cast<_EntitlementType>(e.type));
    return text;
}

void HttpCommandDriver::enablePushNotification(std::vector<PushNotificationEntry> entries) {
    post([entries = std::move(entries)](HttpCommandDriver& d) {
        if (!validPushList(entries)) {
            d.log().log(kError, "Enable push notificaiton request is not valid");
            return;
        }
        d.log().log(kInfo, "Adding enable push notification with {}", pushTypes(entries));
        Json list = enableNotificationsFromList(entries);
        if (d.requested_) list = d.requested_->removeQueriedNotifications(list, "enablePushNotification");
        d.pending_->addEnablePushNotification(list);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::disablePushNotification(std::vector<PushNotificationEntry> entries) {
    post([entries = std::move(entries)](HttpCommandDriver& d) {
        if (!validPushList(entries)) {
            d.log().log(kError, "Disable push notificaiton request is not valid");
            return;
        }
        d.log().log(kInfo, "Adding disable push notification with {}", pushTypes(entries));
        Json list = disableNotificationsFromList(entries);
        if (d.requested_) list = d.requested_->removeQueriedNotifications(list, "disablePushNotification");
        d.pending_->addDisablePushNotification(list);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getPhoneNumber(std::string nonce) {
    post([nonce = std::move(nonce)](HttpCommandDriver& d) {
        if (nonce.empty()) {
            d.log().log(kError, "Ignoring getPhoneNumber request because empty nonce was given");
            return;
        }
        std::optional<Json> content = phoneNumberParameters(nonce);
        if (d.requested_) content = d.requested_->removeQueriedContent(*content, "getPhoneNumber");
        if (content) d.pending_->addContentRequest(*content, "getPhoneNumber");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getSubscriptionAndUsageStatus(bool subscription, bool usage, bool forced) {
    post([=](HttpCommandDriver& d) {
        d.pending_->addSubscriptionAndUsage(subscription, usage);
        if (forced) d.pending_->setForcedFlag(true);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getVVMAccountStatus(std::set<int> kinds) {
    post([kinds = std::move(kinds)](HttpCommandDriver& d) {
        d.pending_->addVVMCommands(kinds);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::updatePushToken(std::string token) {
    post([token = std::move(token)](HttpCommandDriver& d) {
        if (token.empty()) {
            d.log().log(kError, "empty token");
            return;
        }
        std::optional<Json> content = pushTokenParameters(token);
        if (d.requested_) content = d.requested_->removeQueriedContent(*content, "updatePushToken");
        if (content) d.pending_->addContentRequest(*content, "updatePushToken");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::resetFailures() { post([](HttpCommandDriver& d) { d.clearFailureCounts(); }); }

void HttpCommandDriver::setServiceToken(std::string token) {
    post([token = std::move(token)](HttpCommandDriver& d) {
        d.waitForServiceToken_ = false;
        if (token == d.serviceToken_) {
            d.log().log(kInfo, "service token update ignored - no change");
            return;
        }
        d.log().log(kInfo, "Service token changes (length {} to {})", d.serviceToken_.size(), token.size());
        d.serviceToken_ = token;
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setSubscriberId(std::string id) {
    post([id = std::move(id)](HttpCommandDriver& d) {
        d.waitForSubscriberId_ = false;
        if (id == d.subscriberId_) {
            d.log().log(kInfo, "Subscriber ID update ignored - no change");
            return;
        }
        d.log().log(kInfo, "Changing Subscriber ID from {} to {}", maskIdentifier(d.subscriberId_), maskIdentifier(id));
        d.subscriberId_ = id;
    });
}

void HttpCommandDriver::setUniqueIds(std::string uniqueId, std::string deviceAccountId) {
    post([uniqueId = std::move(uniqueId), deviceAccountId = std::move(deviceAccountId)](HttpCommandDriver& d) {
        d.log().log(kDebug, "Setting wait for Unique ID from {} to false", d.waitForUniqueId_);
        d.waitForUniqueId_ = false;
        if (uniqueId == d.uniqueId_ && deviceAccountId == d.deviceAccountId_) {
            d.log().log(kInfo, "Unique ID update ignored - no change");
        } else {
            d.log().log(kInfo, "Changing Unique ID from {} to {}, deviceAccountId from {} to {}",
                        maskIdentifier(d.uniqueId_), maskIdentifier(uniqueId), maskIdentifier(d.deviceAccountId_),
                        maskIdentifier(deviceAccountId));
            d.uniqueId_ = uniqueId;
            d.deviceAccountId_ = deviceAccountId;
        }
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setAuthToken(std::vector<uint8_t> token) {
    post([token = std::move(token)](HttpCommandDriver& d) {
        d.waitForAuthToken_ = false;
        d.log().log(kDebug, "Received authentication token of {} bytes", token.size());
        d.authToken_ = kestros::security::base64Encode(token);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setWaitForAuthToken(bool wait) {
    post([wait](HttpCommandDriver& d) {
        if (d.waitForAuthToken_ != wait) d.log().log(kDebug, "Setting wait for token:{}", wait);
        d.waitForAuthToken_ = wait;
    });
}
void HttpCommandDriver::setWaitForServiceToken(bool wait) {
    post([wait](HttpCommandDriver& d) {
        if (d.waitForServiceToken_ != wait) d.log().log(kDebug, "Setting wait for service token:{}", wait);
        d.waitForServiceToken_ = wait;
    });
}
void HttpCommandDriver::setWaitForSubscriberId(bool wait) {
    post([wait](HttpCommandDriver& d) {
        if (d.waitForSubscriberId_ != wait)
            d.log().log(kDebug, "Setting wait for Subscriber ID from {} to {}", d.waitForSubscriberId_, wait);
        d.waitForSubscriberId_ = wait;
    });
}

void HttpCommandDriver::dataSupportChanged() {
    post([](HttpCommandDriver& d) {
        if (!d.subscriptionGatePasses()) return;
        d.log().log(kInfo, "Data Support Changed");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::dataAttached() {
    post([](HttpCommandDriver& d) {
        if (!d.subscriptionGatePasses()) return;
        d.clearFailureCounts();
        d.log().log(kInfo, "Became data attached, issuing any pending transactions");
        d.issuePendingTransactions_sync();
    });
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
        if (kDualSim) slot = d.instance_ > 2 ? 0 : d.instance_;
        auto it = std::find_if(sims.begin(), sims.end(), [&](const SimRecord& s) { return s.slot == slot; });
        if (it == sims.end()) return;
        if (it->imsi == d.currentImsi_ && d.authenticationReady_) return;
        d.log().log(kInfo, "SIM state is changing to {}, with IMSI = {}", it->state, maskIdentifier(it->imsi));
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
    post([available](HttpCommandDriver& d) {
        if (available == d.wifiAvailable_) return;
        d.log().log(kInfo, "Wifi availability is changing from {} to {}", d.wifiAvailable_, available);
        d.wifiAvailable_ = available;
        if (available) {
            d.clearFailureCounts();
            d.log().log(kInfo, "Became WiFi attached, issuing any pending transactions");
            d.issuePendingTransactions_sync();
        }
    });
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
    post([available = std::move(available)](HttpCommandDriver& d) {
        // A list too short to hold the entitlement-traffic record says nothing is available,
        // rather than being read past its end.
        const bool internet = available.size() > size_t(kEntitlementTrafficType) && available[0];
        const bool entitlement = available.size() > size_t(kEntitlementTrafficType) && available[kEntitlementTrafficType];
        if (internet == d.internetAvailable_ && entitlement == d.entitlementAvailable_) return;
        d.log().log(kInfo, "Connection availability changed. Internet: {} -> {}, Entitlement: {} -> {}. Issuing any "
                           "pending transactions",
                    d.internetAvailable_, internet, d.entitlementAvailable_, entitlement);
        d.internetAvailable_ = internet;
        d.entitlementAvailable_ = entitlement;
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::proximityChanged(bool nearby) {
    post([nearby](HttpCommandDriver& d) {
        if (nearby == d.handrelInProximity_) return;
        d.log().log(kInfo, "Handrel proximity is changing from {} to {}", d.handrelInProximity_, nearby);
        d.handrelInProximity_ = nearby;
        if (nearby) {
            d.clearFailureCounts();
            d.log().log(kInfo, "Handrel is in proximity, issuing any pending transactions");
            d.issuePendingTransactions_sync();
        }
    });
}

void HttpCommandDriver::contextStateChanged(int connectionMask, int packetState) {
    post([=](HttpCommandDriver& d) {
        if (!(connectionMask & kEntitlementTrafficBit) || !d.subscriptionGatePasses() || packetState != 2 ||
            !d.pending_->hasRequests())
            return;
        d.log().log(kInfo, "Initiate pending query on context activate");
        if (!d.performRequest_sync()) {
            d.recordRequestFailure_sync(*d.pending_);
            d.log().log(kError, "Failed to start entitlement query on context activation");
        }
    });
}

void HttpCommandDriver::contextActivateError(int connectionMask) {
    post([=](HttpCommandDriver& d) {
        if (!(connectionMask & kEntitlementTrafficBit) || !d.subscriptionGatePasses() || !d.requested_ ||
            !d.requested_->hasRequests())
            return;
        d.log().log(kError, "Data Context Error");
        d.handleTransactionFailure_sync();
    });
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
        l.log(kInfo, "Need to activate entitlement service type.");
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
    requested_ = std::move(pending_);
    pending_ = makeModel();
    addAuthentication_sync(*requested_);
    sendHttpRequest_sync();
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
    auto c = client();
    for (const std::string& action : query.actions()) {
        if (action == "setEntitlement") {
            log().log(kInfo, "Posting set entitlement, cause={}", toString(cause));
            if (c) c->handleSetEntitlementResult(cause, nullptr);
        } else if (action == "getProvisioning") {
            log().log(kInfo, "Posting get provisioning, cause={}", toString(cause));
            if (c) c->handleGetProvisioningResult(cause, nullptr);
        } else if (action == "setProvisioning") {
            log().log(kInfo, "Posting set provisioning, cause={}", toString(cause));
            if (c) c->handleSetProvisioningResult(cause, nullptr);
        } else if (action == "getSubscriptionAndUsageStatus") {
            log().log(kInfo, "Posting usage status query result, success=0");
            if (c) c->handleUsageStatusResult(AccountInfoResult{}, false);
        } else if (action == "getPhoneNumber") {
            phoneNumber_ = {};
        } else if (action == "getPhoneServicesAccountStatus") {
            log().log(kInfo, "Posting get emergency address status, cause={}", toString(cause));
            if (c) c->handleRegisteredLocationStatusResult(cause, nullptr);
        }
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
        l.log(kInfo, "Issuing Request without interface or service type restrictions (over {}) *",
              wifiAvailable_ ? "WiFi" : handrelInProximity_ ? "Handrel" : "Cellular Internet");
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
    } else if (!requested_ || !requested_->hasRequests()) {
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
    if (!valid) {
        l.log(kError, "HTTP response invalid or authentication failed, invalidate request and try again");
        handleTransactionFailure_sync();
    }
    requested_.reset();
    currentRequest_.reset();
    l.log(kInfo, "");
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
            if (c) c->handleSetEntitlementResult(RequestFailed, nullptr);
        }
    }
    if (requested_->hasRequest("getProvisioning")) {
        if (record.getProvisioning.payload) {
            announce("Received Get Provisioning Response");
            if (c) c->handleGetProvisioningResult(Complete, *record.getProvisioning.payload);
        } else {
            l.log(kError, "No usable get provisioning response; posting {}", toString(RequestFailed));
            if (c) c->handleGetProvisioningResult(RequestFailed, nullptr);
        }
    }
    if (requested_->hasRequest("setProvisioning")) {
        if (record.setProvisioning.payload) {
            announce("Received Set Provisioning Response");
            if (c) c->handleSetProvisioningResult(Complete, *record.setProvisioning.payload);
        } else {
            l.log(kError, "No usable set provisioning response; posting {}", toString(RequestFailed));
            if (c) c->handleSetProvisioningResult(RequestFailed, nullptr);
        }
    }
    if (requested_->hasRequest("getPhoneServicesAccountStatus")) {
        if (record.phoneServicesAccountStatus.payload) {
            announce("Received Phone Services Account Status Response");
            if (c) c->handleRegisteredLocationStatusResult(Complete, *record.phoneServicesAccountStatus.payload);
        } else {
            l.log(kError, "No usable emergency address response; posting {}", toString(RequestFailed));
            if (c) c->handleRegisteredLocationStatusResult(RequestFailed, nullptr);
        }
    }
    if (record.enablePushNotification.results) {
        announce("Received Enable Push Notification Response");
        enablePush_ = record.enablePushNotification;
        if (c) c->handleEnablePushNotificationResult(Complete, enablePush_);
    }
    if (record.disablePushNotification.results) {
        announce("Received Disable Push Notification Response");
        disablePush_ = record.disablePushNotification;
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
