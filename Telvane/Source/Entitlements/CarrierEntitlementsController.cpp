#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"

#include <boost/signals2/connection.hpp>
#include <charconv>

#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/VVMNotificationStore.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/Entitlements/PhoneNumberEntitlement.h"
#include "Telvane/Source/Entitlements/PhoneNumberRegistration.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/device/MachineId.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/security/Encoding.h"

using kestros::plist::Value;

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;
using fku::level::kWarning;

const std::string kSeparator(96, '=');
constexpr int kQueryable[] = {2, 3, 6, 7, 8, 10, 11, 12, 13};
constexpr int kReported[] = {2, 3, 6, 7, 8};
constexpr const char* kCarrierDomain = "com.quillon.carrier";
constexpr const char* kDataDomain = "com.quillon.carrier.data";

constexpr const char* kAuthCacheKey = "com.quillon.telvane.entitlements.authentication";
constexpr const char* kServiceTokenCacheKey = "kServiceTokensCacheKey";
constexpr const char* kSubscriberIdCacheKey = "kEntitlementsSubscriberIDCacheKey";
constexpr const char* kUniqueIdCacheKey = "kEntitlementsUniqueIDCacheKey";
constexpr const char* kEntitlementCacheKey = "kEntitlementCacheKey";
constexpr const char* kSignatureCacheKey = "kSignatureCacheKey";

bool isQueryable(int t) { return std::find(std::begin(kQueryable), std::end(kQueryable), t) != std::end(kQueryable); }
bool isUnknownish(EntitlementStatus s) { return s == Unknown || s == Requested; }

std::mutex gTestMutex;
std::shared_ptr<EntitlementTransport> gTransport;
CarrierEntitlementsController::ClientEventSink gEventSink;

std::optional<Value> decodePlist(const std::optional<Value>& stored) {
    if (!stored || !stored->isData()) return std::nullopt;
    auto v = kestros::plist::decode(std::span<const uint8_t>(stored->dataValue().data(), stored->dataValue().size()));
    if (!v.ok()) return std::nullopt;
    return *v;
}

std::optional<Value> binary(const Value& v) {
    auto bytes = kestros::plist::encodeBinary(v);
    if (!bytes.ok()) return std::nullopt;
    return Value::data(*bytes);
}

// Forwards the driver's reports to the controller's queue while the controller lives.
class ControllerClient : public ICommandDriverClient {
public:
    explicit ControllerClient(std::weak_ptr<CarrierEntitlementsController> controller) : controller_(std::move(controller)) {}
    void handleEntitlementQueryResult(const EntitlementResults& results) override {
        post([results](CarrierEntitlementsController& c) { c.handleEntitlementQuery_sync(results); });
    }
    void handleSetEntitlementResult(EventCause cause, std::shared_ptr<const SetEntitlementResults> r) override {
        post([cause, r](CarrierEntitlementsController& c) { c.handleSetEntitlementResponse_sync(cause, r); });
    }
    void handleGetProvisioningResult(EventCause cause, std::shared_ptr<const GetProvisioningResults> r) override {
        post([cause, r](CarrierEntitlementsController& c) { c.fireResult_sync("get_provisioning_update", cause, &r); });
    }
    void handleSetProvisioningResult(EventCause cause, std::shared_ptr<const SetProvisioningResults> r) override {
        post([cause, r](CarrierEntitlementsController& c) {
            c.fireResult_sync("set_drumvel_provisioning_update", cause, &r);
        });
    }
    void handleRegisteredLocationStatusResult(EventCause cause, std::shared_ptr<const GetPSASResult> r) override {
        post([cause, r](CarrierEntitlementsController& c) {
            c.fireResult_sync("registered_location_status_update", cause, &r);
        });
    }
    void handleEnablePushNotificationResult(EventCause cause, const EnablePushNotificationResult& r) override {
        post([cause, r](CarrierEntitlementsController& c) { c.fireResult_sync("enable_push_notification_result", cause, &r); });
    }
    void handleDisablePushNotificationResult(EventCause cause, const DisablePushNotificationResult& r) override {
        post([cause, r](CarrierEntitlementsController& c) {
            c.fireResult_sync("disable_push_notification_result", cause, &r);
        });
    }
    void handlePhoneNumberResult(const PhoneNumberResult& r) override {
        post([r](CarrierEntitlementsController& c) { c.storePhoneNumberSignature_sync(r); });
    }
    void handleAuthenticationTokens(std::optional<std::vector<uint8_t>> token, std::optional<std::vector<uint8_t>> app,
                                    std::optional<AuthenticationResponseData> data) override {
        post([token, app, data](CarrierEntitlementsController& c) { c.handleAuthenticationResponse_sync(token, app, data); });
    }
    void handleUsageStatusResult(const AccountInfoResult& r, bool success) override {
        post([r, success](CarrierEntitlementsController& c) { c.handleAccountInfo_sync(r, success); });
    }
    void handleUpdatePushTokenResult(bool success) override {
        post([success](CarrierEntitlementsController& c) { c.handleUpdatePushTokenResult_sync(success); });
    }
    void handleVVMAccountStatusResult(const std::map<int, std::string>&) override {}

private:
    void post(std::function<void(CarrierEntitlementsController&)> f) {
        auto c = controller_.lock();
        if (!c) return;
        c->queue()->async([c, f = std::move(f)] { f(*c); });
    }
    std::weak_ptr<CarrierEntitlementsController> controller_;
};

template <class T>
struct Holder {
    std::mutex mutex;
    std::shared_ptr<CarrierEntitlementsController> instance;
    bool resetRegistered = false;
};

}  // namespace

const char* toString(CheckEntitlementsReason reason) {
    switch (reason) {
        case kClientInitiated: return "CheckEntitlementsReason::kClientInitiated";
        case kSIMCardSwapped: return "CheckEntitlementsReason::kSIMCardSwapped";
        case kBundleChangeTriggered: return "CheckEntitlementsReason::kBundleChangeTriggered";
        case kSelfInitiated: return "CheckEntitlementsReason::kSelfInitiated";
        case kUpdateTimerExpired: return "CheckEntitlementsReason::kUpdateTimerExpired";
        case kProvisioningTimerExpired: return "CheckEntitlementsReason::kProvisioningTimerExpired";
    }
    return "Reason unknown??";
}

void CarrierEntitlementsController::setTransportForTests(std::shared_ptr<EntitlementTransport> transport) {
    std::lock_guard<std::mutex> lock(gTestMutex);
    gTransport = std::move(transport);
}
std::shared_ptr<EntitlementTransport> CarrierEntitlementsController::transportForTests() {
    std::lock_guard<std::mutex> lock(gTestMutex);
    return gTransport;
}
void CarrierEntitlementsController::setClientEventSinkForTests(ClientEventSink sink) {
    std::lock_guard<std::mutex> lock(gTestMutex);
    gEventSink = std::move(sink);
}

void CarrierEntitlementsController::sendClientEvent(int32_t event, const std::optional<Value>& payload) const {
    ClientEventSink sink;
    {
        std::lock_guard<std::mutex> lock(gTestMutex);
        sink = gEventSink;
    }
    if (sink) {
        sink(event, payload.value_or(Value()));
        return;
    }
    TVNQpcServer::sendNotification(event, payload ? kestros::qpc::fromPlist(*payload) : kestros::qpc::qpc_null_create(),
                                   kestros::qpc::qpc_null_create());
}

CarrierEntitlementsController::CarrierEntitlementsController(std::string name, std::string tag)
    : name_(std::move(name)), tag_(std::move(tag)), queue_(kestros::dispatch::Queue::createSerial(name_)) {}

CarrierEntitlementsController::~CarrierEntitlementsController() = default;

template <class Variant>
static std::shared_ptr<CarrierEntitlementsController> variantInstance(Holder<Variant>& h,
                                                                       std::function<std::shared_ptr<CarrierEntitlementsController>()> make) {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.instance) {
        h.instance = make();
        if (!h.resetRegistered) {
            h.resetRegistered = true;
            kestros::registerSingletonReset([&h] {
                std::shared_ptr<CarrierEntitlementsController> old;
                std::lock_guard<std::mutex> l(h.mutex);
                old.swap(h.instance);
            });
        }
    }
    return h.instance;
}

// Leaked on purpose: the controllers live until exit, where queue threads may still use them.
static Holder<CarrierEntitlementsControllerCell>& cellHolder() {
    static auto* h = new Holder<CarrierEntitlementsControllerCell>();
    return *h;
}
static Holder<CarrierEntitlementsControllerDrumvel>& drumvelHolder() {
    static auto* h = new Holder<CarrierEntitlementsControllerDrumvel>();
    return *h;
}

std::shared_ptr<CarrierEntitlementsController> CarrierEntitlementsControllerCell::instance() {
    return variantInstance(cellHolder(), [] {
        std::shared_ptr<CarrierEntitlementsController> c(new CarrierEntitlementsControllerCell());
        c->queue()->async([c] { static_cast<CarrierEntitlementsControllerCell*>(c.get())->init_sync(); });
        return c;
    });
}

std::shared_ptr<CarrierEntitlementsController> CarrierEntitlementsControllerDrumvel::instance() {
    return variantInstance(drumvelHolder(), [] {
        std::shared_ptr<CarrierEntitlementsController> c(new CarrierEntitlementsControllerDrumvel());
        c->queue()->async([c] { static_cast<CarrierEntitlementsControllerDrumvel*>(c.get())->init_sync(); });
        return c;
    });
}

std::shared_ptr<CarrierEntitlementsController> CarrierEntitlementsControllerCell::createForTests() {
    std::shared_ptr<CarrierEntitlementsController> c(new CarrierEntitlementsControllerCell());
    c->queue()->async([c] { static_cast<CarrierEntitlementsControllerCell*>(c.get())->init_sync(); });
    return c;
}

std::shared_ptr<CarrierEntitlementsController> CarrierEntitlementsControllerDrumvel::createForTests() {
    std::shared_ptr<CarrierEntitlementsController> c(new CarrierEntitlementsControllerDrumvel());
    c->queue()->async([c] { static_cast<CarrierEntitlementsControllerDrumvel*>(c.get())->init_sync(); });
    return c;
}

std::shared_ptr<CarrierEntitlementsController> getController(bool cellular) {
    if (cellular || !getProductCapabilities().fPhoneServicesSecondary) return CarrierEntitlementsControllerCell::instance();
    return CarrierEntitlementsControllerDrumvel::instance();
}

// ---------------------------------------------------------------------------------------------
// Start-up, variants and drivers

void CarrierEntitlementsController::init_sync() {
    log().log(kInfo, "Initializing Carrier Entitlements Controller");
    std::weak_ptr<CarrierEntitlementsController> weak = weak_from_this();
    auto track = [this](boost::signals2::connection c) {
        connections_.push_back(std::make_shared<boost::signals2::scoped_connection>(c));
    };
    track(event::global::wifiAvailable.connect(weak, queue_, [weak](bool available) {
        if (auto self = weak.lock()) self->handleWifiAvailable_sync(available);
    }));
    track(event::global::dataAttached.connect(weak, queue_, [weak] {
        if (auto self = weak.lock()) self->handleDataAttached_sync();
    }));
    track(event::global::dumpState.connect(weak, queue_, [weak] {
        if (auto self = weak.lock()) self->handleDumpState_sync();
    }));
    auto& bundleEvent = isCellularController() ? event::carrier::carrier_bundle_setup : event::carrier::drumvel_carrier_bundle_setup;
    track(bundleEvent.connect(weak, queue_, [weak](BundleChangeType change, WirelessTechnologyList, BundleTechnologyType) {
        if (auto self = weak.lock()) self->carrierBundleChanged(static_cast<int>(change));
    }));

    rest_ = std::make_unique<fku::RestModule>(queue_, getControllerName());
    rest_->connect(TVNRestServer::createLocalConnection());
    rest_->observeProperty("/tvn/props/active_sid", [weak](const kestros::qpc::qpc_object_t& v) {
        auto self = weak.lock();
        if (!self) return;
        const int64_t sid = kestros::qpc::qpc_get_type(v) == kestros::qpc::QPC_TYPE_INT64 ? kestros::qpc::qpc_int64_get_value(v) : 0;
        self->activeSubscriptionDelivered(sid);
    });
    rest_->observeProperty("/tvn/props/rs_mode", [weak](const kestros::qpc::qpc_object_t& v) {
        if (auto self = weak.lock()) self->radioSimModeDelivered(v);
    });
    rest_->observeProperty("/tvn/props/sims", [weak](const kestros::qpc::qpc_object_t& v) {
        if (auto self = weak.lock()) self->simsDelivered(v);
    });
    rest_->observeProperty("/tvn/device_info/imei", [weak](const kestros::qpc::qpc_object_t& v) {
        if (auto self = weak.lock()) self->deviceImeiDelivered(v);
    });

    pushListener_ = std::make_unique<CarrierEntitlementsPushListener>(weak, getLogDomainPrefix());
    reset_sync(false, kSelfInitiated);
    bool wifi = false;
    if (auto observer = SystemObserver::currentInstance()) wifi = observer->isWifiAvailable();
    handleWifiAvailable_sync(wifi);
    updateEntitlements_sync(kSelfInitiated);
    started_ = true;
}

std::shared_ptr<HttpCommandDriver> CarrierEntitlementsController::createDriver_sync(int kind) {
    const std::string domain = carrierDomainForSubscription(kind).value_or(kCarrierDomain);
    if (getEntitlementsServerAddress(context(), domain).empty()) {
        log().log(kInfo, "Entitlement server address missing. Driver is not created");
        return nullptr;
    }
    auto driver = HttpCommandDriver::create(context(), kind, transportForTests());
    adaptor_ = std::make_shared<ControllerClient>(weak_from_this());
    driver->setClient(adaptor_);
    driver->start();
    driver->radioSimModeChanged(radioSimMode_);
    driver->simStateChanged(toSimRecords(simCards_));
    if (wifiAvailable_) driver->wifiAvailabilityChanged(true);
    return driver;
}

void CarrierEntitlementsController::radioSimModeDelivered(const kestros::qpc::qpc_object_t& value) {
    namespace q = kestros::qpc;
    const bool isInt = q::qpc_get_type(value) == q::QPC_TYPE_INT64;
    const int64_t mode = isInt ? q::qpc_int64_get_value(value) : -1;
    queue_->async([self = shared_from_this(), isInt, mode] {
        if (!isInt || mode < 0 || mode > 2) {
            // Null before anyone published, or a value from a misbehaving publisher.
            self->log().log(kInfo, "Dropping radio SIM mode delivery that is not 0, 1 or 2");
            return;
        }
        if (mode == self->radioSimMode_) return;
        self->radioSimMode_ = static_cast<int>(mode);
        static constexpr const char* kNames[] = {"kUnknown", "kModeOne", "kModeTwo"};
        self->log().log(kInfo, "SIM mode update to: {}", kNames[mode]);
        if (self->primary_) self->primary_->radioSimModeChanged(self->radioSimMode_);
    });
}

void CarrierEntitlementsController::simsDelivered(const kestros::qpc::qpc_object_t& value) {
    SimListRead read = readSimList(value);
    queue_->async([self = shared_from_this(), read = std::move(read)] {
        if (!read.cards) {
            self->log().log(kInfo, "Dropping SIM list delivery: {}", read.problem);
            return;
        }
        self->simCards_ = *read.cards;
        for (const auto& c : self->simCards_)
            self->log().log(kInfo, "SIM {}: {}, IMSI {}, ICCID {}", c.slot,
                            subscriber::getSimStateName(static_cast<subscriber::SimState>(c.state)),
                            maskIdentifier(c.imsi), maskIdentifier(c.iccid));
        self->handleSimsChanged_sync();
    });
}

void CarrierEntitlementsController::handleSimsChanged_sync() {
    if (primary_) primary_->simStateChanged(toSimRecords(simCards_));
}

void CarrierEntitlementsController::deviceImeiDelivered(const kestros::qpc::qpc_object_t& value) {
    ImeiRead read = readDeviceImei(value);
    queue_->async([self = shared_from_this(), read = std::move(read)] {
        std::optional<std::string> next;
        switch (read.kind) {
            case ImeiRead::kMalformed:
                self->log().log(kInfo, "Dropping device IMEI delivery that is not 14 to 16 digits");
                return;
            case ImeiRead::kAbsent: break;
            case ImeiRead::kPresent: next = read.imei; break;
        }
        if (next == self->deviceImei_) return;
        self->log().log(kInfo, "Device IMEI is now {}", next ? maskIdentifier(*next) : std::string("absent"));
        self->deviceImei_ = std::move(next);
        // The cellular unique id is the IMEI; drivers learn it now rather than at the next reset.
        if (self->isCellularController()) self->loadUniqueIds_sync();
    });
}

void CarrierEntitlementsController::activeSubscriptionDelivered(int64_t sid) {
    queue_->async([self = shared_from_this(), sid] {
        // The sink delivers the current value when it binds (0 while nobody published one) and
        // may repeat it; only a move from one subscription to another is a SIM swap, so the
        // caches kept for restarts survive start-up and repeats.
        if (sid <= 0) return;
        const bool changed = self->activeSid_ && *self->activeSid_ != sid;
        self->activeSid_ = sid;
        if (changed) self->reset_sync(false, kSIMCardSwapped);
    });
}

void CarrierEntitlementsController::carrierBundleChanged(int change) {
    queue_->async([self = shared_from_this(), change] {
        // 1 update, 2 carrier change, 3 initial set-up, 6 override switch act; 0 unknown,
        // 4 no change and 5 set-up error do not.
        const bool acts = self->isCellularController() ? !(change == 0 || change == 4 || change == 5) : change == 2;
        if (acts) self->handleCarrierBundleChange();
    });
}

void CarrierEntitlementsController::handleCarrierBundleChange() {
    log().log(kInfo, "Clearing PNR signature in keychain due to carrier bundle change");
    clearKeychainCache(cacheKey(kSignatureCacheKey));
    reset_sync(true, kBundleChangeTriggered);
    if (canUseInternetForEntitlements(context(), kCarrierDomain) && wifiAvailable_) handleDataAttached_sync();
}

void CarrierEntitlementsController::refreshForBundleChange() {
    queue_->async([self = shared_from_this()] {
        self->queue_->async([self] { self->handleCarrierBundleChange(); });
    });
}

void CarrierEntitlementsController::notifyDataServiceConfigRefreshed() {
    queue_->async([self = shared_from_this()] {
        if (self->primary_) self->primary_->dataSupportChanged();
    });
}

void CarrierEntitlementsController::notifyCellularDataEnabled(int state) {
    if (state != 1) return;
    queue_->async([self = shared_from_this()] {
        self->log().log(kInfo, "Cellular data enabled, treating like a data attachment");
        self->handleDataAttached_sync();
        if (self->primary_) self->primary_->dataAttached();
    });
}

void CarrierEntitlementsController::wifiAvailabilityChanged(bool available) {
    queue_->async([self = shared_from_this(), available] { self->handleWifiAvailable_sync(available); });
}

// ---------------------------------------------------------------------------------------------
// Checks and results

void CarrierEntitlementsController::copyResultsToLocked_sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    lockedResults_ = results_;
    lockedSupported_ = supported_;
}

void CarrierEntitlementsController::reset_sync(bool update, CheckEntitlementsReason reason) {
    const auto l = log();
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Reset called upon with update: {} and reason {}", update, toString(reason));
    l.log(kInfo, "{}", kSeparator);
    if (!primary_) {
        l.log(kInfo, "Potentially instantiating Entitlements Command Driver");
        primary_ = createDriver_sync(1);
    }
    shorterTimer_.reset();
    shorterCount_ = 0;
    if (primary_) {
        primary_->reset(reason);
        l.log(kInfo, "Carrier Entitlements Driver Initialized");
        supported_ = getSupportedEntitlementsMask(context(), kCarrierDomain);
        copyResultsToLocked_sync();
        createUpdateTimer_sync();
        loadAuthToken_sync();
        loadServiceToken_sync();
        loadSubscriberId_sync();
        loadUniqueIds_sync();
    } else {
        l.log(kInfo, "No Entitlements Driver");
        supported_.reset();
        copyResultsToLocked_sync();
        stopUpdateTimer_sync();
        sendEntitlementChangedEvents_sync(results_, false);
    }
    phoneNumber_ = {};
    invalidateEntitlementsState_sync(reason);
    pushTokenAcknowledged_ = false;
    if (update && primary_) {
        if (pushListener_) pushListener_->reset();
        updateEntitlements_sync(reason);
    }
    if (reason == kSIMCardSwapped) {
        clearCachedEntitlements_sync();
        clearCachedSignature_sync();
    } else if (reason != kBundleChangeTriggered) {
        loadCachedEntitlements_sync();
        loadCachedSignature_sync();
    }
    sendEntitlementChangedEvents_sync(results_, false);
}

void CarrierEntitlementsController::invalidateEntitlementsState_sync(CheckEntitlementsReason reason) {
    log().log(kInfo, "Invalidating Entitlements State with reason {}", toString(reason));
    const EntitlementStatus kept[] = {results_.getStatus(6), results_.getStatus(7), results_.getStatus(8)};
    results_.clear();
    if (reason != kSIMCardSwapped)
        for (int i = 0; i < 3; ++i) results_.setStatus(6 + i, kept[i]);
    copyResultsToLocked_sync();
}

void CarrierEntitlementsController::updateEntitlements_sync(CheckEntitlementsReason reason) {
    checkEntitlements_sync(supported_, reason);
    sendPushTokenIfNeeded_sync();
    if (updater_) {
        log().log(kInfo, "Scheduling next update check");
        updater_->scheduleNextUpdate();
    }
}

bool CarrierEntitlementsController::checkEntitlements_sync(EntitlementMask mask, CheckEntitlementsReason reason) {
    log().log(kInfo, "Checking entitlements {} with reason: {}", ::toString(mask), toString(reason));
    if (!primary_) {
        log().log(kError, "Invalid Driver");
        return false;
    }
    EntitlementMask query;
    for (int t = 0; t < 14; ++t) {
        if (!mask.test(t)) continue;
        if (supported_.test(t)) {
            if (isUnknownish(results_.getStatus(t))) readCachedEntitlementStatus(t);
            if (isQueryable(t)) query.set(t);
        } else {
            log().log(kInfo, "Carrier does not support entitlement {}", ::toString(static_cast<_EntitlementType>(t)));
        }
    }
    sendEntitlementChangedEvents_sync(results_, true);
    if (query.none()) return false;
    primary_->queryEntitlements(query);
    return true;
}

bool CarrierEntitlementsController::shouldUpdateResults_sync(CheckEntitlementsReason) {
    bool need = false;
    for (int t = 0; t < 14; ++t) {
        if (!supported_.test(t)) continue;
        const EntitlementStatus s = results_.getStatus(t);
        if (isUnknownish(s)) readCachedEntitlementStatus(t);
        if (isQueryable(t) && (isUnknownish(s) || s < 1 || s > 6)) {
            log().log(kInfo, "{} known result is {}, entitlements need to be updated",
                      ::toString(static_cast<_EntitlementType>(t)), toString(s));
            need = true;
        }
    }
    return need;
}

bool CarrierEntitlementsController::allSupportedUnknown_sync() {
    bool all = true;
    for (int t : kReported) {
        if (supported_.test(t) && results_.getStatus(t) != Unknown) {
            log().log(kInfo, "{} is in a known state", ::toString(static_cast<_EntitlementType>(t)));
            all = false;
        }
    }
    return all;
}

bool CarrierEntitlementsController::checkEntitlementsByNames_sync(const Value& names) {
    const EntitlementMask mask = getSupportedEntitlementsMaskForClientKeys(context(), names);
    bool found = false;
    for (int t = 0; t < 14; ++t) {
        if (mask.test(t) && supported_.test(t) && results_.getStatus(t) == Unknown) {
            log().logf(kInfo, "Entitlement %s state is unknown, performing query", ::toString(static_cast<_EntitlementType>(t)));
            found = true;
        }
    }
    if (found) {
        sendEntitlementChangedEvents_sync(results_, true);
        checkEntitlements_sync(mask, kClientInitiated);
    } else {
        sendEntitlementChangedEvents_sync(results_, false);
    }
    return found;
}

bool CarrierEntitlementsController::queryAuthOnlyEntitlement_sync() {
    if (!supported_.test(kEntitlementTypeAuthOnly)) return false;
    log().log(kInfo, "Sending query for auth-only entitlement");
    if (primary_) primary_->queryEntitlements(EntitlementMask(1 << kEntitlementTypeAuthOnly));
    return true;
}

FilledResults CarrierEntitlementsController::fillEntitlementsResults(const EntitlementResults& results,
                                                                     EntitlementMask supported) {
    FilledResults f;
    f.results = results;
    if (!isCellularController()) return f;
    bool load = false;
    for (int t : kReported) {
        const auto name = ::toString(static_cast<_EntitlementType>(t));
        const EntitlementStatus s = f.results.getStatus(t);
        if (!supported.test(t)) {
            log().log(kDebug, "Adding {} to not supported", name);
            f.notSupported.set(t);
            f.results.setStatus(t, Unknown);
        } else if (s == Forbidden || s == Allowed || s == Provisioning || s == Incompatible) {
            f.queried.set(t);
            log().log(kDebug, "Adding {} to entitlement mask queried", name);
        } else if (isUnknownish(s)) {
            f.cached.set(t);
            const EntitlementStatus cached = getCachedEntitlementStatus(t);
            f.results.setStatus(t, cached);
            if (cached == Unknown) load = true;
            log().log(kDebug, "Adding {} to entitlement mask cached", name);
        }
    }
    if (load) postCacheLoad();
    return f;
}

void CarrierEntitlementsController::sendEntitlementChangedEvents_sync(const EntitlementResults& results, bool mark) {
    FilledResults filled = fillEntitlementsResults(results, supported_);
    if (lastPublished_ && lastPublished_->queried == filled.queried && lastPublished_->cached == filled.cached &&
        lastPublished_->notSupported == filled.notSupported &&
        lastPublished_->results.statuses() == filled.results.statuses()) {
        log().log(kInfo, "Entitlement results have not changed, not sending entitlement_changed event");
        return;
    }
    lastPublished_ = filled;
    log().log(kInfo, "");
    log().log(kInfo, "Generating entitlement changed events");
    log().log(kInfo, "");
    auto& e = isCellularController() ? event::entitlements::entitlement_changed : event::entitlements::entitlement_changed_dv;
    e.fire(filled.queried, filled.cached, filled.notSupported, filled.results);
    EntitlementMask mask = filled.queried;
    if (mark) {
        log().log(kInfo, "Marking cached entitlements as queried");
        mask |= filled.cached;
    }
    sendNotification_sync(mask, filled.results);
}

void CarrierEntitlementsController::sendNotification_sync(EntitlementMask mask, const EntitlementResults& results) {
    std::vector<kestros::plist::Entry> entries;
    for (int t = 0; t < 14; ++t) {
        if (!mask.test(t)) continue;
        auto name = GetCarrierEntitlementNameById(t);
        if (!name) continue;
        entries.emplace_back(*name, Value(std::string(GetCarrierEntitlementResultString(results.getStatus(t)))));
    }
    sendClientEvent(kFNKEventCarrierEntitlementsQueryComplete, Value::dictionary(std::move(entries)));
}

void CarrierEntitlementsController::handleEntitlementQuery_sync(const EntitlementResults& response) {
    const auto l = log();
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Received entitlement query response, processing it");
    l.log(kInfo, "{}", kSeparator);
    if (results_.merge(response)) {
        copyResultsToLocked_sync();
        // Stored before anyone hears of them: a client may act on the news at once, even stop the
        // daemon, and the results must survive that.
        saveCachedEntitlements_sync();
        sendEntitlementChangedEvents_sync(results_, false);
    }
    bool provisioning = false;
    for (const auto& [t, s] : response.statuses()) {
        if (s == Provisioning) {
            l.log(kInfo, "Type {} get entitlement response is provisioning", ::toString(static_cast<_EntitlementType>(t)));
            provisioning = true;
        }
    }
    if (provisioning) startShorterTimer_sync();
    else stopShorterTimer_sync();
}

void CarrierEntitlementsController::handleSetEntitlementResponse_sync(EventCause cause,
                                                                      std::shared_ptr<const SetEntitlementResults> r) {
    const auto l = log();
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Received set entitlement response, processing it");
    l.log(kInfo, "{}", kSeparator);
    bool provisioning = false;
    if (r && r->hasStatus && r->status == STATUS_SUCCESS) {
        for (const auto& [t, s] : r->statuses) {
            if (t < 0 || t > 13) continue;
            const auto name = ::toString(static_cast<_EntitlementType>(t));
            if (s == Requested) {
                l.log(kInfo, "No response in set entitlement for type: {}, assuming forbidden", name);
                results_.setStatus(t, Forbidden);
            } else if (s == Forbidden || s == Allowed || s == Provisioning || s == Incompatible) {
                if (s == Provisioning) {
                    l.log(kInfo, "Type {} set entitlement response is provisioning", name);
                    provisioning = true;
                }
                l.log(kInfo, "Updating Entitlement response for type: {} to {}", name, toString(s));
                results_.setStatus(t, s);
            }
        }
        copyResultsToLocked_sync();
    }
    (isCellularController() ? event::entitlements::set_entitlement_result : event::entitlements::set_entitlement_result_dv)
        .fire(cause, r);
    saveCachedEntitlements_sync();
    sendEntitlementChangedEvents_sync(results_, false);
    if (provisioning) startShorterTimer_sync();
    else stopShorterTimer_sync();
}

void CarrierEntitlementsController::fireResult_sync(const std::string& kind, EventCause cause, const void* payload) {
    using namespace event::entitlements;
    const bool cell = isCellularController();
    if (kind == "get_provisioning_update") {
        auto& p = *static_cast<const std::shared_ptr<const GetProvisioningResults>*>(payload);
        (cell ? get_provisioning_update : get_provisioning_update_dv).fire(cause, p);
    } else if (kind == "set_drumvel_provisioning_update") {
        auto& p = *static_cast<const std::shared_ptr<const SetProvisioningResults>*>(payload);
        (cell ? set_drumvel_provisioning_update : set_drumvel_provisioning_update_dv).fire(cause, p);
    } else if (kind == "registered_location_status_update") {
        auto& p = *static_cast<const std::shared_ptr<const GetPSASResult>*>(payload);
        (cell ? registered_location_status_update : registered_location_status_update_dv).fire(cause, p);
    } else if (kind == "enable_push_notification_result") {
        auto& p = *static_cast<const PushNotificationResult*>(payload);
        (cell ? enable_push_notification_result : enable_push_notification_result_dv).fire(cause, p);
    } else if (kind == "disable_push_notification_result") {
        auto& p = *static_cast<const PushNotificationResult*>(payload);
        (cell ? disable_push_notification_result : disable_push_notification_result_dv).fire(cause, p);
    }
}

std::optional<Value> CarrierEntitlementsController::getEntitlements() {
    // A client's first request may come before the start-up on the queue has run.
    if (!started_.load() && !queue_->isCurrent()) queue_->sync([] {});
    EntitlementMask mask;
    EntitlementResults results;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mask = lockedSupported_;
        results = lockedResults_;
    }
    std::vector<kestros::plist::Entry> entries;
    bool load = false;
    for (int t : kReported) {
        if (!mask.test(t)) continue;
        EntitlementStatus s = results.getStatus(t);
        if (isUnknownish(s)) {
            s = getCachedEntitlementStatus(t);
            if (s == Unknown) load = true;
        }
        entries.emplace_back(*GetCarrierEntitlementNameById(t), Value(std::string(GetCarrierEntitlementResultString(s))));
    }
    if (load) postCacheLoad();
    queue_->async([self = shared_from_this()] {
        if (self->shouldUpdateResults_sync(kSelfInitiated)) self->updateEntitlements_sync(kSelfInitiated);
    });
    return Value::dictionary(std::move(entries));
}

FilledResults CarrierEntitlementsController::copyResults() {
    EntitlementMask mask;
    EntitlementResults results;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mask = lockedSupported_;
        results = lockedResults_;
    }
    return fillEntitlementsResults(results, mask);
}

void CarrierEntitlementsController::handleDumpState_sync() {
    const auto l = log();
    l.log(kInfo, "Carrier Entitlements Controller:");
    l.log(kInfo, "Has driver: {}; has update timer: {}", primary_ != nullptr, updater_ != nullptr);
    if (primary_) primary_->dumpState();
    l.log(kInfo, "UpdatePushToken acknowledged: {}", pushTokenAcknowledged_);
    l.log(kInfo, "Supported Entitlements: {}", ::toString(supported_));
    l.log(kInfo, "Results: ");
    for (int t = 0; t < 14; ++t) {
        if (!supported_.test(t) || results_.getStatus(t) == Unknown) continue;
        l.log(kInfo, " - {} = {}", ::toString(static_cast<_EntitlementType>(t)), toString(results_.getStatus(t)));
    }
}

void CarrierEntitlementsController::createUpdateTimer_sync() {
    bool needed = !isCellularController();
    for (int t = 0; t < 14 && !needed; ++t)
        if (t != 5 && t != 9 && supported_.test(t)) needed = true;
    if (!needed) {
        log().log(kInfo, "No supported entitlement requires periodic update; will not use an update timer");
        stopUpdateTimer_sync();
        return;
    }
    std::weak_ptr<CarrierEntitlementsController> weak = weak_from_this();
    updater_ = TimedUpdater::create(queue_, "CarrierEntitlementsController", [weak] {
        if (auto self = weak.lock()) self->handleUpdateTimerExpired_sync();
    });
    const int64_t period = getEntitlementsUpdatePeriod(context(), kDataDomain);
    log().log(kInfo, "Setting update period to {} minutes", period);
    updater_->setPeriodMinutes(period);
    updater_->setWakeDevice(true);
}

void CarrierEntitlementsController::stopUpdateTimer_sync() {
    if (!updater_) return;
    log().log(kInfo, "Stopping update timer");
    updater_->cancel();
    updater_.reset();
}

void CarrierEntitlementsController::handleUpdateTimerExpired_sync() {
    log().log(kInfo, "Entitlements Timer expired, updating entitlements");
    if (primary_) primary_->resetFailures();
    invalidateEntitlementsState_sync(kUpdateTimerExpired);
    updateEntitlements_sync(kUpdateTimerExpired);
    (isCellularController() ? event::entitlements::refreshEntitlementCache : event::entitlements::refreshEntitlementCache_dv)
        .fire();
}

void CarrierEntitlementsController::startShorterTimer_sync() {
    auto period = getProvisioningRecheckPeriod(context(), kDataDomain);
    if (!period) {
        log().log(kInfo, "Not setting a shorter timer as there is no configuration for that in the carrier settings");
        return;
    }
    if (shorterCount_ == 5) {
        log().log(kInfo, "Short scheduled checks have hit the allowed max: {}", shorterCount_);
        return;
    }
    ++shorterCount_;
    log().log(kInfo, "Starting a shorter timer for {} minutes to check for entitlements, current count: {}", *period,
              shorterCount_);
    std::weak_ptr<CarrierEntitlementsController> weak = weak_from_this();
    shorterTimer_ = FNKTimerService::instance()->createOneShotTimer(
        "Shorter Entitlements Check Timer", fku::TimeType::kMonotonic, std::chrono::minutes(*period), queue_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->log().log(kInfo, "Shorter Entitlements Check Timer has fired");
            self->updateEntitlements_sync(kProvisioningTimerExpired);
        });
}

void CarrierEntitlementsController::stopShorterTimer_sync() {
    if (shorterTimer_) log().log(kInfo, "Stopping shorter timer");
    shorterCount_ = 0;
    shorterTimer_.reset();
}

void CarrierEntitlementsController::handleWifiAvailable_sync(bool available) {
    if (available == wifiAvailable_) return;
    log().log(kInfo, "Wifi availability is changing from {} to {}", wifiAvailable_, available);
    wifiAvailable_ = available;
    if (primary_) primary_->wifiAvailabilityChanged(available);
    if (canUseInternetForEntitlements(context(), kCarrierDomain) && available) handleDataAttached_sync();
}

void CarrierEntitlementsController::handleDataAttached_sync() {
    if (supported_.any() && ((updater_ && updater_->checkPersistence_sync()) || shouldUpdateResults_sync(kSelfInitiated))) {
        updateEntitlements_sync(kSelfInitiated);
        return;
    }
    if (supported_.test(kEntitlementTypeUpdatePushToken) && !pushTokenAcknowledged_) sendPushTokenIfNeeded_sync();
}

void CarrierEntitlementsController::sendPushTokenIfNeeded_sync() {
    if (!supported_.test(kEntitlementTypeUpdatePushToken) || !pushListener_ || pushTokenAcknowledged_) return;
    const std::string token = pushListener_->currentPushToken();
    if (!token.empty()) updatePushToken_sync(token);
}

void CarrierEntitlementsController::updatePushToken_sync(const std::string& token) {
    if (!supported_.test(kEntitlementTypeUpdatePushToken)) {
        log().log(kInfo, "UpdatePushToken is not supported");
        return;
    }
    pushTokenAcknowledged_ = false;
    if (primary_) primary_->updatePushToken(token);
}

void CarrierEntitlementsController::handleUpdatePushTokenResult_sync(bool success) {
    log().log(kInfo, "Setting update push token acknowledged: {}", success);
    pushTokenAcknowledged_ = success;
}

// ---------------------------------------------------------------------------------------------
// Operations and client requests

void CarrierEntitlementsController::setEntitlement(EntitlementMask mask) {
    queue_->async([self = shared_from_this(), mask] {
        auto results = std::make_shared<SetEntitlementResults>();
        EntitlementMask request = mask;
        if (self->primary_) {
            for (int t = 0; t < 14; ++t) {
                if (!mask.test(t)) continue;
                const auto name = ::toString(static_cast<_EntitlementType>(t));
                if (!self->supported_.test(t)) {
                    // Sent all the same: the server answers for what it does not grant.
                    self->log().log(kInfo, "{} entitlement is not supported", name);
                } else if (t != 6 && t != 7) {
                    self->log().log(kInfo, "Ignoring {} entitlement for 'set entitlement'", name);
                    results->statuses[t] = self->results_.getStatus(t);
                    request.reset(t);
                }
            }
            if (request.any()) self->primary_->setEntitlements(request);
        } else {
            self->log().log(kError, "no driver");
            for (int t = 0; t < 14; ++t)
                if (mask.test(t)) results->statuses[t] = self->results_.getStatus(t);
        }
        if (!results->statuses.empty())
            (self->isCellularController() ? event::entitlements::set_entitlement_result
                                          : event::entitlements::set_entitlement_result_dv)
                .fire(RequestCanceled, results);
    });
}

void CarrierEntitlementsController::getProvisioning(EntitlementMask mask) {
    queue_->async([self = shared_from_this(), mask] {
        auto results = std::make_shared<GetProvisioningResults>();
        EntitlementMask request = mask;
        for (int t = 0; t < 14; ++t) {
            if (!mask.test(t) || (self->primary_ && t == 8)) continue;
            if (self->primary_)
                self->log().log(kInfo, "Ignoring {} entitlement for 'get provisioning'", ::toString(static_cast<_EntitlementType>(t)));
            results->data[t] = {};
            request.reset(t);
        }
        if (!self->primary_) self->log().log(kError, "no driver");
        else if (request.any()) self->primary_->getProvisioning(request);
        if (!results->data.empty()) {
            std::shared_ptr<const GetProvisioningResults> r = results;
            self->fireResult_sync("get_provisioning_update", RequestCanceled, &r);
        }
    });
}

void CarrierEntitlementsController::setProvisioning(SetProvisioningRequest request) {
    queue_->async([self = shared_from_this(), request = std::move(request)]() mutable {
        auto results = std::make_shared<SetProvisioningResults>();
        for (auto it = request.begin(); it != request.end();) {
            if (self->primary_ && it->first == 8) {
                ++it;
                continue;
            }
            results->data[it->first] = {};
            it = request.erase(it);
        }
        if (!self->primary_) self->log().log(kError, "no driver");
        else if (!request.empty()) self->primary_->setProvisioning(request);
        if (!results->data.empty()) {
            std::shared_ptr<const SetProvisioningResults> r = results;
            self->fireResult_sync("set_drumvel_provisioning_update", RequestCanceled, &r);
        }
    });
}

void CarrierEntitlementsController::getRegisteredLocationStatus(AccountStatusRequestInfo request, EntitlementMask mask) {
    queue_->async([self = shared_from_this(), request, mask] {
        if (self->primary_) {
            self->primary_->getRegisteredLocationStatus(request, mask);
        } else {
            std::shared_ptr<const GetPSASResult> r = std::make_shared<GetPSASResult>();
            self->fireResult_sync("registered_location_status_update", RequestCanceled, &r);
        }
    });
}

void CarrierEntitlementsController::enablePushNotification(std::vector<PushNotificationEntry> request) {
    queue_->async([self = shared_from_this(), request] {
        if (self->primary_) {
            self->primary_->enablePushNotification(request);
        } else {
            PushNotificationResult r;
            self->fireResult_sync("enable_push_notification_result", RequestCanceled, &r);
        }
    });
}

void CarrierEntitlementsController::querySubscriptionAndUsageStatus(int64_t types) {
    queue_->async([self = shared_from_this(), types] {
        if (types == 0 || self->supported_.test(kEntitlementTypeSubscriptionAndUsageStatus)) {
            if (self->primary_) {
                self->log().log(kInfo, "Querying subscription, usage status");
                self->primary_->getSubscriptionAndUsageStatus(types & 1, types & 2, false);
            }
        } else {
            self->log().log(kInfo, "Subscription and usage status query is not supported");
            self->sendClientEvent(kFNKEventCarrierAccountInfoAvailable,
                                  Value::dictionary({{"kAccountInfoKeyInformationStatus",
                                                      Value(std::string("kAccountInfoKeyInformationStatusNotSupported"))}}));
        }
    });
}

void CarrierEntitlementsController::handleAccountInfo_sync(const AccountInfoResult& record, bool success) {
    // Without a SIM model the record belongs to no subscription and is dropped.
    (void)record;
    (void)success;
}

void CarrierEntitlementsController::updatePushToken(std::string token) {
    queue_->async([self = shared_from_this(), token] { self->updatePushToken_sync(token); });
}

void CarrierEntitlementsController::handleVisualVoicemailNotifications(std::map<int, std::string> notifications,
                                                                       std::string value) {
    // Each entry is a kind with its timestamp (whole seconds since 1970, as text); value is the
    // push's requires-entitlements flag, which the persistence does not need.
    (void)value;
    queue_->async([self = shared_from_this(), notifications = std::move(notifications)] {
        static constexpr const char* kNames[] = {"STATE", "MBOXUPDATE", "GREETINGCHANGED", "SERVERCHANGED"};
        for (const auto& [kind, stamp] : notifications) {
            if (kind < 0 || kind > 3) continue;
            const std::string name = kNames[kind];
            int64_t timestamp = 0;
            const char* end = stamp.data() + stamp.size();
            const auto parsed = std::from_chars(stamp.data(), end, timestamp);
            bool kept = false;
            if (stamp.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
                self->log().log(kWarning, "Visual voicemail notification {} has no usable timestamp", name);
            } else {
                NetworkNotification notification(name);
                kept = persistVVMNotification(notification, timestamp);
            }
            if (!kept) self->log().log(kWarning, "Failed to process VM notification {}", name);
        }
    });
}

void CarrierEntitlementsController::checkEntitlementsForPush(EntitlementMask mask) {
    queue_->async([self = shared_from_this(), mask] { self->checkEntitlements_sync(mask, kClientInitiated); });
}

void CarrierEntitlementsController::subscribeForPushNotificationIfNeeded(int type) {
    queue_->async([self = shared_from_this(), type] {
        if (self->pushListener_) self->pushListener_->subscribeForPushNotificationIfNeeded(type);
    });
}

void CarrierEntitlementsController::resetFailuresAndBackOff() {
    queue_->async([self = shared_from_this()] {
        if (self->primary_) self->primary_->resetFailuresAndBackOff();
    });
}

void CarrierEntitlementsController::queryEntitlementsForClient(Value names) {
    queue_->async([self = shared_from_this(), names] {
        if (self->allSupportedUnknown_sync()) self->updateEntitlements_sync(kClientInitiated);
        else self->checkEntitlementsByNames_sync(names);
    });
}

void CarrierEntitlementsController::refreshUserAuthToken(std::function<void(bool)> reply) {
    queue_->async([self = shared_from_this(), reply] {
        self->invalidateEntitlementsState_sync(kClientInitiated);
        bool sent = self->checkEntitlements_sync(self->supported_, kClientInitiated);
        sent = self->queryAuthOnlyEntitlement_sync() || sent;
        if (reply) reply(sent);
    });
}

std::optional<Value> CarrierEntitlementsController::copyAccountInformation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::nullopt;
}

std::string CarrierEntitlementsController::getEapIdentity() {
    auto driver = queue_->syncValue([this] { return primary_; });
    return driver ? driver->getEapIdentity() : std::string();
}

std::string CarrierEntitlementsController::appendMachineIdToNonce(const std::string& nonceHex) {
    auto decoded = kestros::security::hexDecode(nonceHex);
    if (!decoded || decoded->empty()) {
        log().log(kError, "Dropping phone number registration nonce that is {}", nonceHex.empty() ? "empty" : "not hexadecimal");
        return nonceHex;
    }
    std::vector<uint8_t> bytes = std::move(*decoded);
    bool appended = false;
    if (!isProtocolVersion3OrLater(context(), kDataDomain)) {
        log().log(kInfo, "Entitlements protocol does not support Machine ID in PNR");
    } else if (const auto machineId = kestros::device::copyMachineId(); machineId.empty()) {
        log().log(kInfo, "Failed to retrieve Machine ID");
    } else {
        bytes.insert(bytes.end(), machineId.begin(), machineId.end());
        appended = true;
    }
    queue_->async([self = shared_from_this(), bytes] { self->requestPhoneNumber_sync(bytes); });
    const std::string result = kestros::security::hexEncode(bytes);
    // The nonce is the carrier's, the tail the device's identifier: neither goes out in clear.
    if (appended) log().log(kInfo, "Appended Machine ID to nonce: original {}, final {}", maskIdentifier(nonceHex), maskIdentifier(result));
    return result;
}

void CarrierEntitlementsController::requestPhoneNumber_sync(const std::vector<uint8_t>& nonce) {
    if (!primary_) {
        log().log(kError, "Invalid driver");
        return;
    }
    if (!supported_.test(kEntitlementTypePhoneNumber)) {
        log().log(kInfo, "Carrier does not support Phone Number entitlement");
        return;
    }
    log().log(kInfo, "Sending Phone Number entitlement request to driver");
    phoneNumber_ = {};
    primary_->getPhoneNumber(kestros::security::base64Encode(nonce));
}

std::string appendMachineIdToNonce(const std::shared_ptr<CarrierEntitlementsController>& controller,
                                   const std::string& nonceHex) {
    return controller ? controller->appendMachineIdToNonce(nonceHex) : nonceHex;
}

uint64_t getCellularSupportedEntitlementBits() {
    return getSupportedEntitlementsMask(kDriverContextCell, kCarrierDomain).to_ullong();
}

std::string appendMachineIdToCellularNonce(const std::string& nonceHex) {
    return appendMachineIdToNonce(CarrierEntitlementsControllerCell::instance(), nonceHex);
}

// ---------------------------------------------------------------------------------------------
// Tokens, identities and caches

void CarrierEntitlementsController::setSubscriberIdentitySourceForTests(SubscriberIdentitySource source) {
    queue_->sync([&] { identitySource_ = std::move(source); });
}

std::pair<std::string, std::string> CarrierEntitlementsController::subscriberIdentity() const {
    if (identitySource_) return identitySource_();
    // No SIM model on this device: the card of the active subscription on the property bus.
    const int slot = getProductCapabilities().fObservesActiveSubscription && activeSid_ ? static_cast<int>(*activeSid_) : 1;
    for (const auto& c : simCards_)
        if (c.slot == slot) return {c.imsi, c.iccid};
    return {};
}

std::string CarrierEntitlementsController::getBasebandUniqueId_sync() const {
    // With OMA-DM the subscriber model names the device; this device has no such model.
    if (usingOMADM()) return {};
    if (deviceImei_ && !deviceImei_->empty()) {
        log().log(kInfo, "Unique ID from BB is {}", maskIdentifier(*deviceImei_));
        return *deviceImei_;
    }
    return {};
}

CarrierEntitlementsController::AuthDetails CarrierEntitlementsController::readAuthDetails() {
    AuthDetails d;
    std::optional<Value> generic, data;
    const int r = readKeychainCache(cacheKey(kAuthCacheKey), &generic, &data);
    if (r == kKeychainCacheUnavailable) {
        d.wait = true;
        return d;
    }
    if (r != kKeychainCacheFound) return d;
    d.identity = decodePlist(generic);
    d.tokens = decodePlist(data);
    if (d.identity && d.identity->isDictionary()) {
        log().log(kInfo, "Extracted auth info: {{imsi: {}, iccid: {}}}",
                  maskIdentifier(d.identity->getString("imsi").value_or("")),
                  maskIdentifier(d.identity->getString("iccid").value_or("")));
    }
    return d;
}

bool CarrierEntitlementsController::saveAuthDetails(const std::vector<uint8_t>& token,
                                                    const std::vector<uint8_t>& userToken, const std::string& imsi,
                                                    const std::string& iccid) {
    const Value identity = Value::dictionary({{"imsi", Value(imsi)}, {"iccid", Value(iccid)}});
    const Value tokens = Value::dictionary({{"kAuthTokenCacheKey", Value::data(token)},
                                            {"kUserAuthTokenCacheKey", Value::data(userToken)}});
    auto current = readAuthDetails();
    if (current.tokens && current.tokens->isDictionary()) {
        if (current.tokens->getData("kAuthTokenCacheKey") == token) log().log(kInfo, "Current auth token is same");
        if (current.tokens->getData("kUserAuthTokenCacheKey") == userToken)
            log().log(kInfo, "Current user auth token is same");
    }
    auto g = binary(identity);
    auto v = binary(tokens);
    if (!g || !v) return false;
    log().log(kInfo, "Saving auth info: {{imsi: {}, iccid: {}}}", maskIdentifier(imsi), maskIdentifier(iccid));
    // The token dictionary is the item's secret data, which the keychain keeps sealed.
    return writeKeychainCache(cacheKey(kAuthCacheKey), &*g, &*v);
}

void CarrierEntitlementsController::clearAuthDetails() {
    log().log(kInfo, "Clearing auth details from key chain");
    auto current = readAuthDetails();
    if (!current.tokens) log().log(kInfo, "No previous auth info, clearing everything");
    clearKeychainCache(cacheKey(kAuthCacheKey));
}

std::optional<std::vector<uint8_t>> CarrierEntitlementsController::getUserAuthToken() {
    auto d = readAuthDetails();
    if (!d.tokens || !d.tokens->isDictionary()) return std::nullopt;
    return d.tokens->getData("kUserAuthTokenCacheKey");
}

void CarrierEntitlementsController::handleAuthenticationResponse_sync(std::optional<std::vector<uint8_t>> token,
                                                                      std::optional<std::vector<uint8_t>> userToken,
                                                                      std::optional<AuthenticationResponseData> data) {
    std::vector<uint8_t> handed;
    if (token) {
        const std::vector<uint8_t> user = userToken.value_or(std::vector<uint8_t>());
        auto [imsi, iccid] = subscriberIdentity();
        if (!imsi.empty() && !iccid.empty()) {
            const bool saved = saveAuthDetails(*token, user, imsi, iccid);
            log().log(kInfo, "Save token result: Saved: {}", saved);
            log().log(kInfo, "Token: got a token with {} bytes, AppAuthToken: got a token with {} bytes", token->size(),
                      user.size());
            if (saved) handed = *token;
        } else {
            log().log(kError, "UserAuthToken: got a token with {} bytes, but IMSI/ICCID are missing. Dropping token.",
                      token->size());
            clearAuthDetails();
        }
    } else {
        log().log(kInfo, "Token Present: false App Token Present: {}", userToken.has_value());
        clearAuthDetails();
    }
    if (primary_) primary_->setAuthToken(handed);
    if (data != authData_) {
        log().log(kInfo, "Auth response data is changing from {} to {}", describe(authData_), describe(data));
        authData_ = data;
        (isCellularController() ? event::entitlements::authentication_response_data
                                : event::entitlements::authentication_response_data_dv)
            .fire(data);
    }
    sendClientEvent(kFNKEventCarrierEntitlementsAuthTokenAvailable, std::nullopt);
}

void CarrierEntitlementsController::loadAuthToken_sync() {
    auto d = readAuthDetails();
    if (d.wait) {
        log().log(kInfo, "Need to wait for token.");
        primary_->setWaitForAuthToken(true);
        return;
    }
    if (d.tokens && d.tokens->isDictionary())
        if (auto token = d.tokens->getData("kAuthTokenCacheKey")) {
            log().log(kInfo, "Found Auth Token");
            primary_->setAuthToken(*token);
            return;
        }
    primary_->setWaitForAuthToken(false);
    log().log(kInfo, "No auth token stored in keychain");
}

void CarrierEntitlementsController::loadServiceToken_sync() {
    std::string generic, value;
    const int r = readKeychainCacheStrings(cacheKey(kServiceTokenCacheKey), &generic, &value);
    if (r == kKeychainCacheFound && !value.empty()) {
        log().log(kInfo, "Found Service Token");
        primary_->setServiceToken(value);
    } else if (r == kKeychainCacheUnavailable) {
        log().log(kInfo, "Need to wait for service token");
        primary_->setWaitForServiceToken(true);
    } else {
        primary_->setWaitForServiceToken(false);
        log().log(kInfo, "No service token stored in keychain");
    }
}

void CarrierEntitlementsController::loadSubscriberId_sync() {
    std::string generic, value;
    const int r = readKeychainCacheStrings(cacheKey(kSubscriberIdCacheKey), &generic, &value);
    if (r == kKeychainCacheFound && !value.empty()) {
        log().log(kInfo, "Found Subscriber ID {}", maskIdentifier(value));
        primary_->setSubscriberId(value);
    } else if (r == kKeychainCacheUnavailable) {
        log().log(kInfo, "Need to wait for Subscriber ID");
        primary_->setWaitForSubscriberId(true);
    } else {
        primary_->setWaitForSubscriberId(false);
        log().log(kInfo, "No Subscriber ID stored in keychain");
    }
}

void CarrierEntitlementsController::loadUniqueIds_sync() {
    if (realUniqueId_.empty()) {
        std::string generic, value;
        const int r = readKeychainCacheStrings(cacheKey(kUniqueIdCacheKey), &generic, &value);
        if (r == kKeychainCacheUnavailable) {
            log().log(kInfo, "Need to wait for Real Unique ID");
        } else if (value.empty()) {
            realUniqueId_ = kestros::UUID::createString();
            log().log(kInfo, "Generated new Real Unique ID {}", maskIdentifier(realUniqueId_));
            writeKeychainCacheStrings(cacheKey(kUniqueIdCacheKey), "entitlementsUniqueID", realUniqueId_);
        } else {
            realUniqueId_ = value;
            log().log(kInfo, "Found Real Unique ID{}", maskIdentifier(realUniqueId_));
        }
    }
    // The cellular variant names the device by its baseband's identifier (the IMEI when one is
    // published), the relay variant by the real unique id.
    if (!realUniqueId_.empty()) uniqueId_ = isCellularController() ? getBasebandUniqueId_sync() : realUniqueId_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lockedUniqueId_ = uniqueId_;
    }
    if (!uniqueId_.empty() && primary_) primary_->setUniqueIds(uniqueId_, realUniqueId_);
}

std::string CarrierEntitlementsController::getUniqueId() {
    std::string copy;
    bool fetch = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = lockedUniqueId_;
        if (copy.empty() && !uniqueIdFetchPending_) fetch = uniqueIdFetchPending_ = true;
    }
    if (fetch) {
        queue_->async([self = shared_from_this()] {
            self->loadUniqueIds_sync();
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->uniqueIdFetchPending_ = false;
        });
    }
    log().log(kInfo, "Uniqueid: {}", maskIdentifier(copy));
    return copy;
}

void CarrierEntitlementsController::setServiceToken(const std::string& token) {
    std::string generic, stored;
    const int r = readKeychainCacheStrings(cacheKey(kServiceTokenCacheKey), &generic, &stored);
    if (r != kKeychainCacheUnavailable && r == kKeychainCacheFound && stored == token) return;
    log().log(kInfo, "Setting service token ({} bytes)", token.size());
    writeKeychainCacheStrings(cacheKey(kServiceTokenCacheKey), "ServiceToken", token);
    queue_->async([self = shared_from_this()] { self->reset_sync(false, kSelfInitiated); });
}

void CarrierEntitlementsController::setSubscriberId(const std::string& id) {
    std::string generic, stored;
    const int r = readKeychainCacheStrings(cacheKey(kSubscriberIdCacheKey), &generic, &stored);
    if (r == kKeychainCacheFound && stored == id) return;
    writeKeychainCacheStrings(cacheKey(kSubscriberIdCacheKey), "EntitlementsSubscriberID", id);
    queue_->async([self = shared_from_this()] { self->reset_sync(false, kSelfInitiated); });
}

std::optional<Value> CarrierEntitlementsController::loadCachedEntitlements_sync() {
    std::optional<Value> generic, data;
    if (readKeychainCache(cacheKey(kEntitlementCacheKey), &generic, &data) != kKeychainCacheFound) {
        log().log(kInfo, "Unable to retrieve cached entitlements ALL");
        return std::nullopt;
    }
    auto dict = decodePlist(generic);
    const bool present = dict && dict->isDictionary();
    if (present) {
        std::lock_guard<std::mutex> lock(mutex_);
        entitlementCache_ = dict;
    }
    log().log(kInfo, "Retrieved cached entitlements ALL: dictPresent={}", present);
    return present ? dict : std::nullopt;
}

namespace {
EntitlementStatus lookUpCached(const Value& cache, int type) {
    auto name = GetCarrierEntitlementNameById(type);
    if (!name) return Unknown;
    auto text = cache.getString(*name);
    if (!text) return Unknown;
    for (EntitlementStatus s : {Allowed, Forbidden, Provisioning, Incompatible})
        if (*text == GetCarrierEntitlementResultString(s)) return s;
    return Unknown;
}
}  // namespace

void CarrierEntitlementsController::saveCachedEntitlements_sync() {
    std::vector<kestros::plist::Entry> entries;
    for (int t : kReported) {
        if (!supported_.test(t)) continue;
        EntitlementStatus s = results_.getStatus(t);
        if (isUnknownish(s)) s = readCachedEntitlementStatus(t);
        const auto name = ::toString(static_cast<_EntitlementType>(t));
        if (isUnknownish(s)) {
            log().log(kInfo, "{} is {} after reading cache, skipping", name, toString(s));
            continue;
        }
        log().log(kInfo, "Saving result for {} with {} to cache", name, toString(s));
        entries.emplace_back(*GetCarrierEntitlementNameById(t), Value(std::string(GetCarrierEntitlementResultString(s))));
    }
    const Value dict = Value::dictionary(std::move(entries));
    auto g = binary(dict);
    if (!g) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entitlementCache_ = dict;
    }
    const Value empty = Value::data(std::vector<uint8_t>());
    writeKeychainCache(cacheKey(kEntitlementCacheKey), &*g, &empty);
}

void CarrierEntitlementsController::clearCachedEntitlements_sync() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entitlementCache_.reset();
    }
    clearKeychainCache(cacheKey(kEntitlementCacheKey));
}

EntitlementStatus CarrierEntitlementsController::getCachedEntitlementStatus(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return entitlementCache_ ? lookUpCached(*entitlementCache_, type) : Unknown;
}

EntitlementStatus CarrierEntitlementsController::readCachedEntitlementStatus(int type) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entitlementCache_) return lookUpCached(*entitlementCache_, type);
    }
    auto dict = loadCachedEntitlements_sync();
    if (!dict) return Unknown;
    return lookUpCached(*dict, type);
}

void CarrierEntitlementsController::postCacheLoad() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cacheLoadPending_) return;
        cacheLoadPending_ = true;
    }
    queue_->async([self = shared_from_this()] {
        self->loadCachedEntitlements_sync();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->cacheLoadPending_ = false;
    });
}

void CarrierEntitlementsController::storePhoneNumberSignature_sync(const PhoneNumberResult& response) {
    phoneNumber_ = response;
    log().log(kInfo, "Storing PNR signature in keychain");
    const Value dict = Value::dictionary({{"kCarrierPhoneNumberSignature", Value(response.signature)},
                                          {"kCarrierPhoneNumberSignatureVersion", Value(response.signatureVersion)}});
    if (auto g = binary(dict)) {
        const Value empty = Value::data(std::vector<uint8_t>());
        writeKeychainCache(cacheKey(kSignatureCacheKey), &*g, &empty);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signatureCache_ = dict;
    }
    handlePhoneNumberRegistrationResponse(response);
}

std::optional<Value> CarrierEntitlementsController::getCachedSignature() {
    std::optional<Value> copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = signatureCache_;
    }
    if (!copy) queue_->async([self = shared_from_this()] { self->loadCachedSignature_sync(); });
    return copy;
}

void CarrierEntitlementsController::loadCachedSignature_sync() {
    std::optional<Value> generic, data;
    if (readKeychainCache(cacheKey(kSignatureCacheKey), &generic, &data) != kKeychainCacheFound) return;
    auto dict = decodePlist(generic);
    if (!dict || !dict->isDictionary()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    signatureCache_ = dict;
}

void CarrierEntitlementsController::clearCachedSignature_sync() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signatureCache_.reset();
    }
    clearKeychainCache(cacheKey(kSignatureCacheKey));
}

}  // namespace entitlements
