#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsControllerInternal.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/base/Singleton.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

using kestros::plist::Value;

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;
using fku::level::kWarning;
using controller::kCarrierDomain;

std::mutex gTestMutex;
std::shared_ptr<EntitlementTransport> gTransport;
CarrierEntitlementsController::ClientEventSink gEventSink;
CarrierEntitlementsController::SettingsModelSource gSettingsModelSource;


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
void CarrierEntitlementsController::setSettingsModelSourceForTests(SettingsModelSource source) {
    std::lock_guard<std::mutex> lock(gTestMutex);
    gSettingsModelSource = std::move(source);
}

std::shared_ptr<SettingsModel> CarrierEntitlementsController::radioSettingsModel() {
    SettingsModelSource source;
    {
        std::lock_guard<std::mutex> lock(gTestMutex);
        source = gSettingsModelSource;
    }
    if (source) return source();
    QRMRadioModule* radio = getRadioModule();
    return radio ? radio->getSettingsModel() : nullptr;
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

std::shared_ptr<CarrierEntitlementsController> CarrierEntitlementsControllerCell::existing() {
    auto& h = cellHolder();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.instance;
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
    const bool secondBundle = getProductCapabilities().fSupportsSecondCarrierBundle;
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
    // The data service's own event: its Wi-Fi data path fires it when it set up other settings.
    track(event::data::dataServiceConfigRefreshed.connect(weak, queue_, [weak] {
        if (auto self = weak.lock()) self->handleDataServiceConfigRefreshed_sync();
    }));
    track(event::global::dumpState.connect(weak, queue_, [weak] {
        if (auto self = weak.lock()) self->handleDumpState_sync();
    }));
    auto& bundleEvent = isCellularController() ? event::carrier::carrier_bundle_setup : event::carrier::drumvel_carrier_bundle_setup;
    track(bundleEvent.connect(weak, queue_, [weak](BundleChangeType change, WirelessTechnologyList, BundleTechnologyType) {
        if (auto self = weak.lock()) self->carrierBundleChanged(static_cast<int>(change));
    }));
    if (secondBundle) {
        track(event::carrier::secondary_carrier_bundle_setup.connect(
            weak, queue_, [weak](BundleChangeType change, WirelessTechnologyList, BundleTechnologyType) {
                if (auto self = weak.lock()) self->handleSecondaryCarrierBundleSetup_sync(static_cast<int>(change));
            }));
    }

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
    if (secondBundle) resetSecondary_sync(kSelfInitiated);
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
    auto adaptor = std::make_shared<ControllerClient>(weak_from_this());
    adaptors_.push_back(adaptor);
    driver->setClient(adaptor);
    driver->start();
    driver->radioSimModeChanged(radioSimMode_);
    driver->simStateChanged(toSimRecords(simCards_));
    if (wifiAvailable_) driver->wifiAvailabilityChanged(true);
    return driver;
}

}  // namespace entitlements
