#include "Telvane/Source/Entitlements/HttpCommandDriver.h"

#include <boost/signals2/connection.hpp>

#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Entitlements/EapPayload.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/Entitlements/HttpCommandDriverInternal.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Relay/LKSProximityMonitor.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;
using driver::kDualSim;
using driver::kSeparator;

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

}  // namespace entitlements
