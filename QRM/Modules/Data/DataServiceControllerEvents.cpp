// The data service's reactions to the radio, the calls, the transports and the property bus.
#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Data/TechSettings.h"

#include "QRM/Modules/CallModule/CallState.h"
#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Data/WiFiKeepAliveController.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Convert.h"

namespace {

using namespace kestros::qpc;

const char* yesNo(bool v) { return v ? "true" : "false"; }

constexpr int32_t kNewServingNetworkEvent = 152;

// The carrier lets the Wi-Fi calling switch govern every kind's use of Wi-Fi data.
bool wifiCallingControlsAlliWLanServices() { return doesWiFiCallingControlAllIWLANServices(); }

}  // namespace

void DataServiceController::subscribeRadioEvents() {
    std::weak_ptr<DataServiceController> weak = weak_from_this();
    // Every handler runs on the queue; the slot only copies what it was given.
    auto onQueue = [weak](auto block) {
        if (auto self = weak.lock()) self->enqueue([self = self.get(), block] { block(*self); });
    };
    eventConnections_.push_back(event::global::active.connect([onQueue] {
        onQueue([](DataServiceController& c) { c.handleCallActive(); });
    }));
    eventConnections_.push_back(event::global::inactive.connect([onQueue] {
        onQueue([](DataServiceController& c) { c.handleCallInactive(); });
    }));
    eventConnections_.push_back(event::data::KernixPdpReady.connect([onQueue] {
        onQueue([](DataServiceController& c) { c.handleKernixPdpReady(); });
    }));
    eventConnections_.push_back(event::data::ImsFeatureChanged.connect([weak](bool cellular, bool wifi) {
        if (auto self = weak.lock()) self->handleImsFeatureChanged(cellular, wifi);
    }));
    eventConnections_.push_back(event::data::cellular_data_bundle_updated.connect([onQueue] {
        onQueue([](DataServiceController& c) { c.handleCellularDataBundleUpdated_sync(); });
    }));
}

// The module's start: the state dump, then the attach, home-country and serving-network changes.
void DataServiceController::subscribeEvents_sync() {
    queue_->assertCurrent();
    if (startEventsSubscribed_) return;
    startEventsSubscribed_ = true;
    std::weak_ptr<DataServiceController> weak = weak_from_this();
    auto onQueue = [weak](auto block) {
        if (auto self = weak.lock()) self->enqueue([self = self.get(), block] { block(*self); });
    };
    // The daemon-wide state dump; dumpState queues itself.
    eventConnections_.push_back(event::global::dumpState.connect([weak] {
        if (auto self = weak.lock()) self->dumpState();
    }));
    eventConnections_.push_back(event::global::dataAttached.connect([onQueue] {
        onQueue([](DataServiceController& c) {
            c.dataAttachChanged(true);
            if (!c.metricCountersStarted_) {
                c.metricCountersStarted_ = true;
                c.logger("dataAttached").log(fku::level::kInfo, "starting the data metric counters");
            }
        });
    }));
    eventConnections_.push_back(event::global::dataNotAttached.connect([onQueue] {
        onQueue([](DataServiceController& c) { c.dataAttachChanged(false); });
    }));
    eventConnections_.push_back(event::global::inHomeCountryUpdate.connect(
        [onQueue](const std::pair<bool, bool>&, const std::pair<DataMode, DataMode>&) {
            onQueue([](DataServiceController& c) { c.handlePacketContextCellChanged_sync(true); });
        }));
    eventConnections_.push_back(
        event::global::newServingNetwork.connect([onQueue](const MCCAndMNC&, RadioAccessTechnology, bool) {
            onQueue([](DataServiceController& c) { c.handleNewServingNetwork(); });
        }));
}

void DataServiceController::bindPropertySinks() {
    // The mode the service starts with, bound or not: the sinks deliver on the queue, later.
    logger("DataServiceController").logf(fku::level::kInfo, "fRadioSimModeSink:%s", radioSimModeName(radioSimMode_));
    qpc_connection_t connection = TVNRestServer::createLocalConnection();
    // Without a property server (tests, early start) the sinks are fed directly.
    if (!connection) return;
    rest_ = std::make_unique<kestros::fku::RestModule>(queue_, "DataServiceController");
    if (!rest_->connect(connection)) return;
    std::weak_ptr<DataServiceController> weak = weak_from_this();
    rest_->observeProperty(kRadioSimModePath, [weak](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->onRadioSimModePublished(v);
    });
    rest_->observeProperty(kSubscriberDataIdStatePath, [weak](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->onSubscriberDataIdStatePublished(v);
    });
}

// ---- links, policies and calls ----

void DataServiceController::iRatChanged(int32_t appType, int32_t linkType, int32_t reasonCode) {
    logger("iRatChanged").logf(fku::level::kInfo, "Got iRat Change event with appType %d and linkType %s with reasonCode %d",
                               appType, getDataContextTypeName(linkType), reasonCode);
    // Fired, not run: the recomputation is queued behind the drivers' and connections' switch.
    event::data::recalculateConnectionAvailability.fire(false, "iRat Changed");
    techDriver_->iRatChanged(appType, linkType, reasonCode);
    for (auto& c : connections_) {
        if (c) c->iRatChanged(appType, linkType, reasonCode);
    }
}

uint64_t DataServiceController::getImsPrefMask(DataContextType transport) const {
    return transport == kDataContextTech && techDriver_ ? techDriver_->getServiceMask() : 0;
}

void DataServiceController::resetUnsubscribe() {
    enqueue([this] {
        bool changed = false;
        for (auto& c : connections_) {
            if (c && c->resetUnsubscribe()) changed = true;
        }
        logger("resetUnsubscribe").logf(fku::level::kInfo, "changed: %d", changed ? 1 : 0);
        if (changed) recalculateConnectionAvailability(false, "resetUnsubscribe");
    });
}

void DataServiceController::setConnectionDeactivateDelay(DataConnectionType type, bool delay) {
    enqueue([this, type, delay] {
        if (DataConnection* c = getConnection_sync(type)) c->setDeactivateDelay(delay);
    });
}

void DataServiceController::iWLanPolicyChanged(uint32_t typeMask, bool enabled) {
    logger("iWLanPolicyChanged").logf(fku::level::kInfo, "Got Tech Policy Change event with typeMask %d and %s",
                                      static_cast<int>(typeMask), yesNo(enabled));
    iWLanPolicyRefused_ = enabled ? iWLanPolicyRefused_ & ~typeMask : iWLanPolicyRefused_ | typeMask;
    techDriver_->policyChanged(typeMask, enabled);
    event::data::recalculateConnectionAvailability.fire(false, "Tech Policy Changed");
}

void DataServiceController::handleCallActive() {
    isInCall_ = true;
    // The call state's own queue answers; this never runs on it.
    const bool voip = callList::model::CallState::instance().isVoipCall();
    logger("handleCallActive").logf(fku::level::kInfo, "%s", voip ? " VoIP" : " CS");
    if (voip) reportVoiceServiceStatus(true);
    techDriver_->setCallActive(true);
}

void DataServiceController::reportVoiceServiceStatus(bool active) {
    // The link-preference controller keeps its records on its own queue.
    if (std::shared_ptr<DataiRatController> irat = ::getiRatController()) {
        irat->execute([irat, active] { irat->reportServiceStatus_sync(kiRatTypeVoice, active ? 1 : 0); });
    }
}

void DataServiceController::handleCallInactive() {
    isInCall_ = false;
    logger("handleCallInactive").log(fku::level::kInfo, "");
    reportVoiceServiceStatus(false);
    for (auto& c : connections_) c->handleCallInactive();
    techDriver_->setCallActive(false);
}

void DataServiceController::setBlockInCallHandover(bool blocked) {
    enqueue(
        [this, blocked] {
            logger("setBlockInCallHandover").logf(fku::level::kInfo, "Changing fIsInCallHandoverBlocked from %s to %s",
                                                  yesNo(inCallHandoverBlocked_.load()), yesNo(blocked));
            inCallHandoverBlocked_ = blocked;
        },
        true);
}

void DataServiceController::handleImsFeatureChanged(bool cellular, bool wifi) {
    enqueue([this, cellular, wifi] { handleImsFeatureChanged_sync(cellular, wifi); });
}

void DataServiceController::handleImsFeatureChanged_sync(bool cellular, bool wifi) {
    DataConnection* ims = getConnection_sync(kDataConnectionIM);
    DATA_SERVICE_ASSERT(logger("handleImsFeatureChanged_sync"), ims, "false", "Connection not found");
    // Both are asked even when the first changed something.
    const bool bb = ims->enableBBContext(cellular);
    bool changed = ims->enableiWLanContext(wifi) || bb;
    if (wifiCallingControlsAlliWLanServices()) {
        for (auto& c : connections_) {
            if (c && c.get() != ims && c->enableiWLanContext(wifi)) changed = true;
        }
    }
    if (changed) event::data::recalculateConnectionAvailability.fire(false, "Connection Context Preference Changed.");
}

void DataServiceController::dataAttachChanged(bool attached) {
    for (auto& c : connections_) c->dataAttachChanged(attached);
}

// ---- cells, serving networks and interface availability ----

void DataServiceController::handlePacketContextCellChanged(bool inHomeCountry) {
    enqueue([this, inHomeCountry] { handlePacketContextCellChanged_sync(inHomeCountry); });
}

void DataServiceController::handlePacketContextCellChanged_sync(bool inHomeCountry) {
    if (inHomeCountry) {
        logger("handlePacketContextCellChanged_sync")
            .logf(fku::level::kInfo, "isInHomeCountry = %s isDataRoamingAllowed = %s dataMode = %s", "true", "true",
                  "kDataModeUnknown");
        if (KernixPDPManager* m = getPDPManager(0)) m->setInterfaceAvailability(true, InterfaceAvailabilitySource::kRoaming);
        // The carrier may grant other services here; a device without the controller has none to ask.
        if (auto entitlements = entitlements::CarrierEntitlementsControllerCell::existing()) {
            entitlements->onRegistrationChanged(true);
        }
    } else {
        refreshInterfaceAvailability_sync();
    }
    // Once per collocation, as the radio would report each context's cell change.
    forEachCollocation([this](DataCollocationCommon& collocation) {
        reactivateAsserted_sync("DataServiceController::handlePacketContextCellChanged", true);
        collocation.postPdpContextStateChangeNotification("cell changed", false, false);
    });
    event::data::recalculateConnectionAvailability.fire(false, "Packet context change");
}

void DataServiceController::handleNewServingNetwork() {
    reactivateAsserted_sync("kNewServingNetwork", true);
    if (auto collocation = getDataCollocation(0)) collocation->postPdpContextStateChangeNotification("kNewServingNetwork", true, false);
    handlePacketContextCellChanged_sync(true);
    event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{kNewServingNetworkEvent, {}});
}

void DataServiceController::handleKernixPdpReady() {
    logger("handleKernixPdpReady_sync").log(fku::level::kInfo, "pdpManager is created");
    refreshInterfaceAvailability_sync();
}

void DataServiceController::refreshInterfaceAvailability_sync() {
    const bool enabled = ::isCellularDataEnabled();
    const bool blocked = DataBlocked();
    for (int32_t i = 0; i < contextCount_; ++i) {
        if (KernixPDPManager* m = getPDPManager(i)) {
            m->setInterfaceAvailability(enabled, InterfaceAvailabilitySource::kDataEnabled);
            m->setInterfaceAvailability(!blocked, InterfaceAvailabilitySource::kDataDisabledButton);
        }
    }
}

void DataServiceController::setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) {
    logger("setInterfaceAvailability").logf(fku::level::kInfo, "available %d source %d", available ? 1 : 0,
                                             static_cast<int>(source));
    for (int32_t i = 0; i < contextCount_; ++i) {
        if (KernixPDPManager* m = getPDPManager(i)) m->setInterfaceAvailability(available, source);
    }
}

void DataServiceController::setFirstInterfaceAvailability(bool available, InterfaceAvailabilitySource source) {
    if (KernixPDPManager* m = getPDPManager(0)) m->setInterfaceAvailability(available, source);
}

void DataServiceController::enterLowPower(std::function<void(bool)> completion) {
    enqueue([this, completion = std::move(completion)] { techDriver_->enterLowPower(completion); });
}

void DataServiceController::updateTechPolicyNames(std::set<std::string> names) {
    enqueue([this, names = std::move(names)] { techDriver_->updateTechPolicyNames(names); });
}

void DataServiceController::updateTechPolicyIds(std::set<int32_t> ids) {
    enqueue([this, ids = std::move(ids)] { techDriver_->updateTechPolicyIds(ids); });
}

std::shared_ptr<DataiRatController> DataServiceController::getiRatController() const {
    std::shared_ptr<DataiRatController> controller = ::getiRatController();
    DATA_SERVICE_ASSERT(logger("getiRatController"), controller, "fiRatController",
                        "We should alwasy have a valid iRatController Reference");
    return controller;
}

std::shared_ptr<iWLANPolicyInterface> DataServiceController::getPolicyController() const {
    DATA_SERVICE_ASSERT(logger("getPolicyController"), policyController_, "fPolicyController",
                        "We should alwasy have a valid fPolicyController Reference");
    return policyController_;
}

std::string DataServiceController::getHOPreferredMode_sync() const {
    DATA_SERVICE_ASSERT(logger("getHOPreferredMode_sync"), techDriver_, "fTechDataDriver", "No TechDataDriver");
    return techDriver_->getHOPreferredModeText();
}

std::shared_ptr<WiFiKeepAliveController> DataServiceController::getKeepAliveController() const {
    std::lock_guard<std::mutex> lock(keepAliveMutex_);
    return keepAlive_;
}

void DataServiceController::createKeepAliveController(int32_t contextCount) {
    std::lock_guard<std::mutex> lock(keepAliveMutex_);
    if (!keepAlive_) keepAlive_ = WiFiKeepAliveController::create(contextCount);
}

// ---- SIM mode, subscriber identity, bundles and APNs ----

void DataServiceController::onRadioSimModePublished(const qpc_object_t& value) {
    int64_t n = 0;
    if (qpc_get_type(value) == QPC_TYPE_INT64) n = qpc_int64_get_value(value);
    else if (qpc_get_type(value) == QPC_TYPE_UINT64) n = static_cast<int64_t>(qpc_uint64_get_value(value));
    // Anything but a known mode is stored as unknown.
    const RadioSimMode mode = (n == 1 || n == 2) ? static_cast<RadioSimMode>(n) : RadioSimMode::kUnknown;
    enqueue([this, mode] {
        const RadioSimMode previous = radioSimMode_;
        radioSimMode_ = mode;
        handleSimModeChange_Sync(previous);
    });
}

void DataServiceController::handleSimModeChange_Sync(RadioSimMode previous) {
    if (previous == radioSimMode_) return;
    logger("handleSimModeChange_Sync").logf(fku::level::kInfo, "%s->%s\n", radioSimModeName(previous),
                                             radioSimModeName(radioSimMode_));
}

void DataServiceController::onSubscriberDataIdStatePublished(const qpc_object_t& value) {
    kestros::plist::Value v;
    if (value) {
        if (auto converted = toPlist(value)) v = std::move(converted.value());
    }
    SubscriberIdentityPair state = readSubscriberIdentityPair(v);
    enqueue([this, state = std::move(state)] {
        subscriberDataIdState_ = state;
        handleSubscriberDataIdStateChange_sync();
    });
}

void DataServiceController::handleSubscriberDataIdStateChange_sync() {
    const std::string& subscriber = subscriberDataIdState_.effective.subscriberId;
    if (!UI_APN_Storage::instance().refresh(subscriber)) return;
    logger("handleSubscriberDataIdStateChange_sync").log(fku::level::kInfo, "new subscriber; refreshing APNs");
    APNStorage::refreshAll(KernixPDPConfig::instance(), 0);
    resetPacketHandlerApns_sync();
}

void DataServiceController::handleCellularDataBundleUpdated() {
    enqueue([this] { handleCellularDataBundleUpdated_sync(); });
}

void DataServiceController::handleCellularDataBundleUpdated_sync() {
    const std::string& subscriber = subscriberDataIdState_.effective.subscriberId;
    logger("handleCellularDataBundleUpdated_sync")
        .logf(fku::level::kInfo, "refreshing APN stores %s", subscriber.empty() ? "without a subscriber" : "for the subscriber");
    KernixPDPConfig::instance().refresh(subscriber.empty() ? nullptr : &subscriber);
    resetPacketHandlerApns_sync();
}

void DataServiceController::resetPacketHandlerApns_sync() {
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kRadiSimModeSwitch, true, -1, false);
}

int32_t DataServiceController::handleTetheringSettingsChange_sync(int32_t setting) {
    logger("handleTetheringSettingsChange_sync").logf(fku::level::kInfo, "%d", setting);
    return 0;  // only a baseband data driver acts on it, and this device has none
}

int32_t DataServiceController::handleOTAAPNSettingsChange(int32_t value) {
    logger("handleOTAAPNSettingsChange").logf(fku::level::kInfo, "%d", value);
    return 0;  // as above
}
