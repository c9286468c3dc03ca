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
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/DataSubsystemEvents.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;
using driver::hasDualSimCapability;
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

std::vector<bool> availabilityFlags(const std::vector<DataConnectionAvailability>& list) {
    std::vector<bool> flags;
    flags.reserve(list.size());
    for (const auto& record : list) flags.push_back(record.available);
    return flags;
}

}  // namespace

std::shared_ptr<EntitlementTransport> makeHttpEntitlementTransport() { return std::make_shared<HttpTransport>(); }

bool driver::hasDualSimCapability() { return getProductCapabilities().fSwitchesRadioSimMode; }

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
    // The carrier may ask for the SIM's ICCID in a test object ahead of the requests.
    model->setTestIccidSource([]() -> std::optional<std::string> {
        auto sim = copySharedSimModel();
        if (!sim || !shouldSendIccidInRequest(kDriverContextCell, "com.quillon.carrier.data")) return std::nullopt;
        std::string iccid;
        sim->copyIdentityString(kSimIdentityIccid, iccid);
        if (iccid.empty()) return std::nullopt;
        return iccid;
    });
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
    return !hasDualSimCapability() || instance_ == radioSimMode_;
}

void HttpCommandDriver::start_sync() {
    reset_sync(3);
    std::weak_ptr<HttpCommandDriver> weak = weak_from_this();
    if (getProductCapabilities().fObservesActiveSubscription && !rest_) {
        rest_ = std::make_unique<fku::RestModule>(queue_, name_);
        rest_->connect(TVNRestServer::createLocalConnection());
        rest_->observeProperty("/tvn/props/active_sid", [weak](const kestros::qpc::qpc_object_t& v) {
            auto d = weak.lock();
            if (!d) return;
            d->activeSubscriptionId_ = kestros::qpc::qpc_get_type(v) == kestros::qpc::QPC_TYPE_INT64
                                           ? static_cast<int>(kestros::qpc::qpc_int64_get_value(v))
                                           : 0;
        });
    }
    queue_->async([weak] {
        if (auto d = weak.lock()) d->subscribeToEvents_sync();
    });
}

void HttpCommandDriver::subscribeToEvents_sync() {
    if (!connections_.empty()) return;
    std::weak_ptr<HttpCommandDriver> weak = weak_from_this();
    auto keep = [this](boost::signals2::connection c) {
        connections_.push_back(std::make_shared<boost::signals2::scoped_connection>(std::move(c)));
    };
    keep(event::global::pdpContextStateChange.connect(weak, queue_, [weak](int, packet::State state, int mask, bool, IPFamily) {
        if (auto d = weak.lock()) d->contextStateChanged_sync(mask, state);
    }));
    keep(event::data::pdpContextActivateError.connect(weak, queue_, [weak](int32_t, int32_t, uint32_t mask, int32_t) {
        if (auto d = weak.lock()) d->contextActivateError_sync(static_cast<int>(mask));
    }));
    keep(event::global::dataAttached.connect(weak, queue_, [weak] {
        if (auto d = weak.lock()) d->dataAttached_sync();
    }));
    keep(event::global::serviceProvisioned.connect(weak, queue_, [weak](bool) {
        if (auto d = weak.lock()) d->basebandActivated_sync();
    }));
    keep(event::provisioning::postponementStatusChanged.connect(weak, queue_, [weak](int32_t, int32_t, bool) {
        if (auto d = weak.lock()) d->basebandActivated_sync();
    }));
    keep(event::global::wifiAvailable.connect(weak, queue_, [weak](bool available) {
        if (auto d = weak.lock()) d->wifiAvailabilityChanged_sync(available);
    }));
    keep(event::data::connectionAvailability.connect(
        weak, queue_, [weak](bool, std::vector<DataConnectionAvailability> list) {
            if (auto d = weak.lock()) d->connectionAvailabilityChanged_sync(availabilityFlags(list));
        }));
    // No data service on a device without a baseband: the system observer's internet state
    // stands in for the internet connection type.
    keep(event::global::internetAvailable.connect(weak, [weak](bool available) {
        if (auto d = weak.lock()) d->internetAvailabilityChanged(available);
    }));
    // The paired phone nearby is a route to the server for every driver that may go without
    // the baseband.
    if (!proximityMonitor_) {
        proximityMonitor_ = LKSProximityMonitor::create(queue_, [weak](uint32_t count) {
            if (auto d = weak.lock()) d->proximityChanged_sync(count != 0);
        });
        if (proximityMonitor_) handrelInProximity_ = proximityMonitor_->isNearby();
    }
    // The state known now; later changes come as events.
    if (auto observer = SystemObserver::currentInstance()) {
        internetAvailable_ = observer->isInternetAvailable();
        wifiAvailabilityChanged_sync(observer->isWifiAvailable());
    }
    if (auto data = dataService()) connectionAvailabilityChanged_sync(availabilityFlags(data->getConnectionsAvailability()));
    issuePendingTransactions_sync();
}

std::shared_ptr<DataServiceInterface> HttpCommandDriver::dataService() const {
    if (dataService_) return dataService_();
    // Before the radio module has identified the device there is no data model to ask.
    return ::hasRadioModels() ? getDataServiceInterface() : nullptr;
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
    radioSimModeAssertion_.reset();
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
