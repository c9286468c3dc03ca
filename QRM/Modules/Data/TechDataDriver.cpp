#include "QRM/Modules/Data/TechDataDriver.h"

#include <mutex>

#include <algorithm>
#include <cctype>

#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "QRM/Modules/CallModule/DataConnectionAssertion.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "QRM/Modules/Data/CellProfile.h"
#include "QRM/Modules/Data/DataWifiMonitor.h"
#include "QRM/Modules/Data/QRMPacketAddress.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/WiFiKeepAliveController.h"
#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Modules/Data/PropertyReaders.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Convert.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/HostResolver.h"
#include "kestros/net/WiFiManagerClient.h"

using kestros::plist::Value;

namespace {

// Submitted on the metrics submitter's queue with copies of the values.
void submitMetric(uint32_t id, std::string name, Value record) {
    auto submitter = mtx::metrics::MTXSubmitMetrics::instance();
    if (!submitter) return;
    submitter->submit([id, name = std::move(name), record = std::move(record)] {
        kestros::metrics::MetricsConnection::create("com.quillon.Telvane")
            ->submit(id, kestros::metrics::MetricContainer::withDictionary(name, record));
    });
}

fku::StaticLogger logger(const char* method) { return makeStaticLogger(std::string("DATA:TechDriver:") + method); }

std::mutex gSubscriberMutex;
std::function<TechSubscriber()>& subscriberSource() {
    static auto* s = new std::function<TechSubscriber()>;
    return *s;
}

APNInfo apnForContext(int32_t pdpId) {
    APNInfo apn;
    apn.source = APNInfo::kCB;
    if (pdpId == 1) {
        apn.name = "ims";
        apn.techTypeMask = apn.typeMask = TechDataDriver::kImsContextMask;
        apn.allowedProtocolMask = apn.allowedProtocolMaskInRoaming = apn.defaultProtocolMask = kDataProtocolFamilyIPv4v6;
        // A call may move between Wi-Fi and cellular data with its tunnel.
        apn.supportSwitchOver = true;
        return apn;
    }
    // A device-management profile's APN serves the kinds it names; everything else shares the
    // internet APN.
    if (std::optional<APNInfo> profile = Mardel_CellProfile::instance().getAPNInfo(kDataConnectionMaskInternet, 0)) {
        apn = *profile;
    } else {
        apn.name = "internet";
    }
    apn.techTypeMask = kDataConnectionMaskAll & ~TechDataDriver::kImsContextMask;
    apn.typeMask = apn.techTypeMask;
    return apn;
}

uint64_t wifiCallingServiceMask(uint64_t fallback) {
    auto t = copyTechSettings();
    if (t) {
        const kestros::plist::Value* v = t->get("5wiServiceMask");
        if (v && v->isNumber()) return static_cast<uint32_t>(static_cast<int32_t>(v->asInt64()));
    }
    return fallback;
}

}  // namespace

void TechDataDriver::setSubscriberSource(std::function<TechSubscriber()> source) {
    std::lock_guard lock(gSubscriberMutex);
    subscriberSource() = std::move(source);
}

TechSubscriber TechDataDriver::subscriber() const {
    std::function<TechSubscriber()> source;
    {
        std::lock_guard lock(gSubscriberMutex);
        source = subscriberSource();
    }
    return source ? source() : TechSubscriber{};
}

bool TechDataDriver::isSimReady() const {
    bool installed = false;
    {
        std::lock_guard lock(gSubscriberMutex);
        installed = static_cast<bool>(subscriberSource());
    }
    // An installed subscriber source answers for the SIM; otherwise the "sims" property does.
    return installed ? subscriber().simReady : simReady_;
}

void TechDataDriver::handleSimsChanged(const std::vector<SubscriberInfo>& sims) {
    fku::StaticLogger log = logger("handleSimsChanged_sync");
    if (sims.empty()) {
        log.log(fku::level::kInfo, "empty sim info.");
        return;
    }
    const bool ready = sims.front().state == subscriber::kSimStateReady;
    if (ready == simReady_) return;
    simReady_ = ready;
    log.logf(fku::level::kInfo, "SIM state changed to %s", ready ? "Ready" : "NOT Ready");
    event::data::recalculateConnectionAvailability.fire(false, "SIM State Changed");
}

TechDataDriver::AppSwitches TechDataDriver::readBlacklistedApps(const Value& value) {
    AppSwitches out;
    if (!value.isArray()) return out;
    for (size_t i = 0; i < value.size(); ++i) {
        const Value& entry = value[i];
        if (!entry.isDictionary()) continue;
        auto id = entry.getString("bundleID");
        if (!id) continue;
        out.emplace_back(*id, entry.getBool("dataAllowed").value_or(true));
    }
    return out;
}

void TechDataDriver::observeProperties() {
    kestros::qpc::qpc_connection_t connection = TVNRestServer::createLocalConnection();
    // Without a property server (tests, early start) the handlers are fed directly.
    if (!connection) return;
    rest_ = std::make_unique<kestros::fku::RestModule>(queue_, "DATA:TechDriver");
    if (!rest_->connect(connection)) {
        rest_.reset();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    rest_->observeProperty("/tvn/props/sims", [this, alive](const kestros::qpc::qpc_object_t& v) {
        if (alive.expired()) return;
        std::vector<SubscriberInfo> sims;
        if (kestros::qpc::qpc_get_type(v) == kestros::qpc::QPC_TYPE_ARRAY) {
            for (size_t i = 0; i < kestros::qpc::qpc_array_get_count(v); ++i) {
                SubscriberInfo card;
                parseSubscriberInfoQpc(card, kestros::qpc::qpc_array_get_value(v, i));
                sims.push_back(std::move(card));
            }
        }
        handleSimsChanged(sims);
    });
    rest_->observeProperty("/tvn/props/cellular_data_blacklisted_apps", [this, alive](const kestros::qpc::qpc_object_t& v) {
        if (alive.expired()) return;
        auto decoded = kestros::qpc::toPlist(v);
        handleBlacklistedApps(readBlacklistedApps(decoded ? *decoded : Value::array({})));
    });
}

std::string TechDataDriver::getImpiUser() const { return impiUser_; }

void TechDataDriver::handleImpiFileAvailable(int32_t path) {
    if (path != kImsPrivateIdentityFile) return;
    bool installed = false;
    {
        std::lock_guard lock(gSubscriberMutex);
        installed = static_cast<bool>(subscriberSource());
    }
    if (!installed) {
        logger("handleImpiFileAvailable_sync").log(fku::level::kInfo, "subscriber service is not running");
        impiUser_.clear();
        return;
    }
    const std::string impi = subscriber().impi;
    const size_t at = impi.find('@');
    impiUser_ = at != std::string::npos && at >= 1 ? impi.substr(0, at) : impi;
    event::data::recalculateConnectionAvailability.fire(false, "Recieved IMPI");
}

TechDataDriver::TechDataDriver(DataDriverObserver& observer, int32_t contextCount)
    : observer_(observer), queue_(observer.getQueue()), alive_(std::make_shared<bool>(true)) {
    const size_t n = contextCount > 0 ? static_cast<size_t>(contextCount) : 0;
    for (size_t pdp = 0; pdp < n; ++pdp) {
        // The IMS context outranks the internet one when both want the same index.
        contexts_.push_back(std::make_unique<TechDataContext>(static_cast<int32_t>(pdp), pdp == 1 ? 2u : 1u));
        TechDataContext& context = *contexts_.back();
        context.setDownCallback([this] {
            countActiveContexts();
            observer_.pdpContextDownCheck();
        });
        if (context.hasTransport()) {
            tunnels_.push_back(nullptr);
        } else {
            tunnels_.push_back(std::make_unique<IWLANDataContext>(context, *this, queue_));
            context.setTransport(tunnels_.back()->transport());
        }
    }
    settings_.resize(n);
    activating_.resize(n);
    dnsWaiting_.resize(n);
    dnsRequests_.resize(n);
    lowPower_.resize(n);
    observer_.createKeepAliveController(static_cast<int32_t>(n));
    keepAlive_ = observer_.getKeepAliveController();
    // An observer without one of its own (a bare driver) gets the driver's.
    if (!keepAlive_) keepAlive_ = WiFiKeepAliveController::create(static_cast<int32_t>(n));
    {
        // The keep-alive reports on its own queue; the driver's state is touched on its own.
        std::weak_ptr<bool> alive = alive_;
        const kestros::dispatch::QueuePtr queue = queue_;
        keepAlive_->setKeepAliveHandler([this, alive, queue](int32_t id) {
            queue->async([this, alive, id] {
                if (!alive.expired()) handleTechKeepAlive(id);
            });
        });
        keepAlive_->setWakeOnWifiChangedHandler([this, alive, queue](bool supported, const std::string& name) {
            queue->async([this, alive, supported, name] {
                if (!alive.expired()) handleWoWChanged(supported, name);
            });
        });
    }
    followWifiDevices();
    {
        std::weak_ptr<bool> alive = alive_;
        ipv6ServiceUp_ = event::data::IPv6ServiceUp.connect(queue_, [this, alive](int32_t pdpId, const QRMPacketAddress& address) {
            if (!alive.expired()) handleIPv6ServiceUp(pdpId, address.ipAddressToString());
        });
        events_.emplace_back(event::global::inHomeCountryUpdate.connect(
            queue_, [this, alive](const std::pair<bool, bool>& home, const std::pair<DataMode, DataMode>&) {
                if (!alive.expired()) handleInHomeCountryChanged(home.second);
            }));
        events_.emplace_back(event::global::exitLowPower.connect(queue_, [this, alive] {
            if (!alive.expired()) exitLowPower();
        }));
        events_.emplace_back(event::data::dataWifiAvailable.connect(
            queue_, [this, alive](bool available, const InterfaceNameList& names) {
                if (!alive.expired()) handleWifiAvailable(available, names);
            }));
        events_.emplace_back(event::global::pdpContextStateChange.connect(
            queue_, [this, alive](int id, packet::State state, int mask, bool, IPFamily) {
                if (!alive.expired()) handleInternetStateChange(id, state, mask);
            }));
    }
    observeProperties();
    handleImpiFileAvailable(kImsPrivateIdentityFile);
    // The Wi-Fi monitor's answer now; its later changes come with dataWifiAvailable.
    if (std::shared_ptr<DataWifiMonitor> monitor = DataWifiMonitor::instance()) {
        const std::string name = monitor->getInterfaceName();
        std::vector<std::string> names;
        if (!name.empty()) {
            logger("create").logf(fku::level::kInfo, "Found available WiFi interface: %s", name.c_str());
            names.push_back(name);
        }
        handleWifiAvailable(monitor->isWifiAvailable(), names);
    }
    logger("create").logf(fku::level::kInfo, "<%p> created", static_cast<void*>(this));
}

TechDataDriver::~TechDataDriver() {
    rest_.reset();
    ipv6ServiceUp_.disconnect();
    events_.clear();
    alive_.reset();
    if (wifiClient_) wifiClient_->unschedule();
    stopePDGResolution();
    // A cycle still waiting is abandoned: its caller hears false rather than nothing.
    callbackEnteredLowPower(false);
    tunnels_.clear();
    keepAlive_.reset();
}

void TechDataDriver::followWifiDevices() {
    wifiClient_ = kestros::net::WiFiManagerClient::create(1, "Telvane");
    if (!wifiClient_) return;
    std::weak_ptr<bool> alive = alive_;
    wifiClient_->setDeviceAttachmentCallback([this, alive](const std::string& name, bool attached) {
        if (alive.expired()) return;
        if (attached) wifiDevices_.insert(name);
        else wifiDevices_.erase(name);
        handleWifiAvailable(!wifiDevices_.empty(), {wifiDevices_.begin(), wifiDevices_.end()});
    });
    wifiClient_->schedule(queue_);
    const std::vector<std::string> devices = wifiClient_->copyDevices();
    wifiDevices_.insert(devices.begin(), devices.end());
    if (!devices.empty()) {
        logger("create").logf(fku::level::kInfo, "Found available WiFi interface: %s", devices.front().c_str());
        std::weak_ptr<bool> a = alive_;
        queue_->async([this, a, devices] {
            if (!a.expired()) handleWifiAvailable(true, devices);
        });
    }
}

TechDataContext* TechDataDriver::getContext(int32_t pdpId) const {
    return pdpId >= 0 && pdpId < getContextCount() ? contexts_[static_cast<size_t>(pdpId)].get() : nullptr;
}

IWLANDataContext* TechDataDriver::getTunnel(int32_t pdpId) const {
    return pdpId >= 0 && pdpId < getContextCount() ? tunnels_[static_cast<size_t>(pdpId)].get() : nullptr;
}

void TechDataDriver::handleWifiAvailable(bool available, const std::vector<std::string>& names) {
    std::string text;
    if (!names.empty()) {
        text = " on [";
        for (const auto& n : names) text += n + ",";
        text.back() = ']';
        wifiInterfaceName_ = names.front();
    }
    logger("handleWifiAvailable_sync").logf(fku::level::kInfo, "available = %s %s", available ? "true" : "false",
                                            text.c_str());
    event::data::recalculateConnectionAvailability.fire(false, "Wifi Changed");
    for (auto& t : tunnels_) {
        if (t) t->handleWifiAvailable(available, names);
    }
}

void TechDataDriver::handleInHomeCountryChanged(bool home) {
    if (home == inHomeCountry_) return;
    inHomeCountry_ = home;
    updateiRatPreferences();
}

std::string TechDataDriver::getCellularInterfaceName() const {
    // The data service knows the interface of its Internet connection; tests may name one.
    std::string name = observer_.getCellularInternetInterfaceName();
    return name.empty() ? cellularInterface_ : name;
}

void TechDataDriver::handleIPv6ServiceUp(int32_t pdpId, const std::string& address) {
    logger("handleIPv6ServiceUp_sync")
        .logf(fku::level::kInfo, "got IPv6ServiceUp event with address %s on context %d", address.c_str(), pdpId);
    if (pdpId < 0 || pdpId >= getContextCount()) {
        logger("handleIPv6ServiceUp_sync").logf(fku::level::kInfo, "context ID %d is too large, not exist.", pdpId);
        return;
    }
    if (IWLANDataContext* t = getTunnel(pdpId)) t->ipv6ServiceUp(address);
}

void TechDataDriver::handleWoWChanged(bool supported, const std::string& name) {
    wowSupported_ = supported;
    logger("handleWoWChanged_sync").logf(fku::level::kInfo, "fWifiInterfaceName changes from %s to %s",
                                         wifiInterfaceName_.c_str(), name.c_str());
    wifiInterfaceName_ = name;
}

void TechDataDriver::handleTechKeepAlive(int32_t pdpId) {
    fku::StaticLogger log = logger("handleTechKeepAlive_sync");
    log.logf(fku::level::kInfo, "got TechKeepAlive event on context %d", pdpId);
    IWLANDataContext* t = getTunnel(pdpId);
    if (pdpId < 0 || pdpId >= getContextCount()) {
        log.logf(fku::level::kInfo, "context ID %d is too large, not exist.", pdpId);
        return;
    }
    if (t) t->sendKeepAlive(true);
}

void TechDataDriver::refreshAllDataSettings(DataSettingsUpdateReason reason) {
    if (shutDown_) return;
    fku::StaticLogger log = logger("refreshAllDataSettings");
    log.logf(fku::level::kInfo, "reason %s", toString(reason));
    serviceMask_ = wifiCallingServiceMask(serviceMask_);
    // The host PDP configuration names the APN of each context; when it configures no Wi-Fi
    // path at all (no carrier APNs for it on this device) the built-in records stand in.
    KernixPDPConfig& config = KernixPDPConfig::instance();
    bool configured = false;
    for (size_t i = 0; i < config.getAPNCount() && !configured; ++i) {
        if (auto r = config.getAPN(i); r && r->techTypeMask != 0) configured = true;
    }
    for (size_t pdp = 0; pdp < contexts_.size(); ++pdp) {
        const int32_t i = static_cast<int32_t>(pdp);
        log.logf(fku::level::kInfo, "for %d", i);
        std::optional<APNInfo> apn;
        if (!configured) {
            apn = apnForContext(i);
        } else if (std::shared_ptr<const APNInfo> r = config.getAPN(pdp)) {
            apn = *r;
        }
        if (apn) log.logf(fku::level::kInfo, "APNSettings for context %d:\n%s", i, apn->describe().c_str());
        if (!apn || apn->techTypeMask == 0) {
            log.log(fku::level::kInfo, "APN info not present");
            if (settings_[pdp]) {
                settings_[pdp]->deactivateDataSettings(0, "no APN for context", "Telvane");
                settings_[pdp].reset();
                activating_.reset(pdp);
                lowPower_.reset(pdp);
            }
            if (keepAlive_) keepAlive_->releaseScheduler(i);
            if (tunnels_[pdp]) tunnels_[pdp]->stopUsing();
            continue;
        }
        log.logf(fku::level::kInfo, "pushing %d", i);
        if (!settings_[pdp]) {
            settings_[pdp] = TechDataSettings::create(*apn, contexts_[pdp].get(), "tech", static_cast<int32_t>(pdp == 1 ? 2 : 1));
            if (keepAlive_) keepAlive_->createScheduler(i);
        } else {
            settings_[pdp]->refreshDataSettings(*apn, contexts_[pdp].get());
        }
        if (tunnels_[pdp]) tunnels_[pdp]->startUsing();
    }
    log.log(fku::level::kInfo, "");
    setupConfiguration();
    for (auto& s : settings_) {
        if (s) s->handleConfigurationSetup();
    }
}

void TechDataDriver::setupConfiguration() {
    fku::StaticLogger log = logger("setupConfiguration");
    std::array<std::shared_ptr<DataSettings>, kDataConnectionTotal> chosen;
    // The lowest context that carries a kind over Wi-Fi wins it.
    for (auto& s : settings_) {
        if (!s) continue;
        for (int32_t type = 0; type < kDataConnectionTotal; ++type) {
            if (!chosen[static_cast<size_t>(type)] && (s->getTypeMask() & connectionMaskOf(type))) chosen[static_cast<size_t>(type)] = s;
        }
    }
    wifiAppTypes_.clear();
    std::vector<DataConnectionType> reactivate;
    bool changed = false;
    for (int32_t type = 0; type < kDataConnectionTotal; ++type) {
        const auto t = static_cast<DataConnectionType>(type);
        std::shared_ptr<DataSettings>& entry = chosen[static_cast<size_t>(type)];
        if (!observer_.isConnectionTypeSupported(t)) {
            if (entry) log.logf(fku::level::kInfo, "%s is configured but not supported at this moment", getDataConnectionTypeName(type));
            entry.reset();
        }
        if (entry) {
            const int32_t category = contextTypeToIRatCategory(type);
            if (category <= kiRatTypeDrumvelCall) wifiAppTypes_.insert(category);
        }
        if (observer_.setDataSettingsForConnection(this, t, entry, changed)) reactivate.push_back(t);
    }
    updateiRatPreferences();
    for (DataConnectionType t : reactivate) observer_.reactivateConnection(t);
    if (changed) event::data::dataServiceConfigRefreshed.fire();
    event::data::recalculateConnectionAvailability.fire(false, "Tech setup reconfigured");
}

void TechDataDriver::addiRatAppTypes(const std::set<int32_t>& types) {
    extraAppTypes_.insert(types.begin(), types.end());
    updateiRatPreferences();
}

void TechDataDriver::removeiRatAppTypes(const std::set<int32_t>& types) {
    for (int32_t t : types) extraAppTypes_.erase(t);
    updateiRatPreferences();
}

void TechDataDriver::updateiRatPreferences() {
    std::shared_ptr<DataiRatController> controller = getiRatController();
    if (!controller) return;
    const int32_t link = getHOPreferredMode();
    std::set<std::pair<int32_t, int32_t>> pairs;
    for (int32_t t : wifiAppTypes_) pairs.emplace(t, link);
    for (int32_t t : extraAppTypes_) pairs.emplace(t, link);
    DataiRatController::LineTypes types(pairs.begin(), pairs.end());
    std::weak_ptr<DataiRatController> weak = controller;
    controller->execute([weak, types] {
        if (auto c = weak.lock()) c->subscribeLineTypes_sync(types);
    });
}

int32_t TechDataDriver::getHOPreferredMode() const { return getHOPreferredModeText() == "cellular" ? 2 : 0; }

std::string TechDataDriver::getHOPreferredModeText() const {
    std::string preferred;
    if (auto t = copyTechSettings()) {
        if (auto policies = t->getDictionary("iRatPolicies")) {
            preferred = policies->getString(inHomeCountry_ ? "PreferredTechnology" : "PreferredTechnologyRoaming").value_or("");
        }
    }
    std::transform(preferred.begin(), preferred.end(), preferred.begin(), [](unsigned char c) { return std::tolower(c); });
    return preferred;
}

bool TechDataDriver::userAllowsIWLanOverCellular(const AppSwitches& apps) {
    // A device that places calls itself keeps calling over cellular data whatever the switches say.
    if (getProductCapabilities().fSupportsVoice) return true;
    for (const auto& [identifier, allowed] : apps) {
        std::string id = identifier;
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
        if (id == "com.quillon.visoral" && !allowed) return false;
    }
    return true;
}

void TechDataDriver::handleBlacklistedApps(AppSwitches apps) {
    fku::StaticLogger log = logger("handleBlacklistedApps_sync");
    blacklistedApps_ = std::move(apps);
    const bool allowed = userAllowsIWLanOverCellular(blacklistedApps_);
    if (allowed == userAllowsIWLanOverCellular_) return;
    userAllowsIWLanOverCellular_ = allowed;
    const std::string reason = std::string("User ") + (allowed ? "allows" : "disallows") + " iWLan over cellular";
    log.logf(fku::level::kInfo, "%s", reason.c_str());
    if (!isIWLANSupportedOverCell()) {
        log.logf(fku::level::kInfo,
                 "iWLan over cellular data not supported. Ignore iWLan allowed over cellular data changed event. Allowed: %d",
                 allowed ? 1 : 0);
        return;
    }
    event::data::recalculateConnectionAvailability.fire(false, reason.c_str());
    for (auto& t : tunnels_) {
        if (t) t->handleUserAllowsIWLanOverCellularChanged(allowed);
    }
}

bool TechDataDriver::isIWLanOverCellularAllowed() const {
    return isIWLANSupportedOverCell() && userAllowsIWLanOverCellular_ &&
           observer_.isConnectionTypeSupported(kDataConnectionInternet);
}

void TechDataDriver::submitActivationMetric(int32_t pdpId, const std::string& reason, const std::string& client,
                                            uint32_t families) {
    Value record = Value::dictionary({{"pdpId", pdpId}, {"reason", reason}, {"client", client},
                                      {"ipFamily", static_cast<int64_t>(families)}, {"flag", true}});
    submitMetric(kActivationMetricId, "iWLanActivation", std::move(record));
    logger("submitActivationMetric").log(fku::level::kInfo, "iWLan activation metric submitted");
}

void TechDataDriver::submitMobikeMetric(const MobikeResult& r) {
    Value record = Value::dictionary({{"pdpId", r.pdpId},
                                      {"reason", r.reason},
                                      {"transportBefore", static_cast<int32_t>(r.from)},
                                      {"target", static_cast<int32_t>(r.to)},
                                      {"success", r.success},
                                      {"failureReason", r.failure},
                                      {"durationMs", r.durationMs},
                                      // No radio module here tells the model values.
                                      {"modelFlag", false},
                                      {"modelValue", static_cast<int64_t>(0xFFFFFFFFu)}});
    submitMetric(kMobikeMetricId, "iWLanMOBIKEHandover", std::move(record));
    logger("submitMOBIKEHandoverMetric").logf(fku::level::kInfo, "Mobike handover result metric submitted. success: %d",
                                               r.success ? 1 : 0);
}

void TechDataDriver::deactivateAllContexts(DataContextDeactivateReason reason) {
    for (auto& c : contexts_) c->deactivateDataContext(kDataProtocolFamilyAny, reason, "Telvane");
}

int TechDataDriver::countActiveContexts() {
    int n = 0;
    for (const auto& c : contexts_) {
        if (c->getDataContextState() != kDataContextStateIdle) ++n;
    }
    activeContextsCnt_ = n;
    logger("countActiveContexts").logf(fku::level::kInfo, "fActiveContextsCnt = %d", n);
    event::data::pdpContextActiveCountChangediWLAN.fire(n);
    return n;
}

void TechDataDriver::recountActiveContexts() { countActiveContexts(); }

void TechDataDriver::handleInternetStateChange(int32_t contextId, int32_t state, int32_t mask) {
    (void)contextId;
    // Only the Internet connection's context is what a tunnel over cellular rides on.
    if (!(static_cast<uint32_t>(mask) & kDataConnectionMaskInternet)) return;
    if (state == internetPacketState_) return;
    logger("handlePdpContextStateChange_sync")
        .logf(fku::level::kInfo, "Internet context state %d -> %d", internetPacketState_, state);
    internetPacketState_ = state;
}

bool TechDataDriver::activateInternetForIWLan() {
    if (internetPacketState_ == packet::kActive) return false;
    observer_.setConnectionActive(kDataConnectionMaskInternet, true, 0, "Activate Internet Context For iWLan");
    return true;
}

int32_t TechDataDriver::checkInternetConnection(int32_t argument) { return observer_.checkInternetConnectionState(argument); }

int TechDataDriver::deactivateNonAsserted() {
    int n = 0;
    for (size_t pdp = 0; pdp < contexts_.size(); ++pdp) {
        TechDataContext& c = *contexts_[pdp];
        if (c.getDataContextState() != kDataContextStateActive) continue;
        auto user = c.getActiveDataSettings();
        if (user && user->hasDataAssertions()) continue;
        if (c.deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateAssertionUpdate, "Telvane")) ++n;
    }
    return n;
}

void TechDataDriver::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (int32_t type = 0; type < kDataConnectionTotal; ++type) {
        bool changed = false;
        observer_.setDataSettingsForConnection(this, static_cast<DataConnectionType>(type), nullptr, changed);
    }
    for (size_t pdp = 0; pdp < settings_.size(); ++pdp) {
        // The scheduler goes with its settings; its keep-alive bit and wake on wireless with it.
        if (settings_[pdp] && keepAlive_) keepAlive_->releaseScheduler(static_cast<int32_t>(pdp));
    }
    settings_.clear();
}

void TechDataDriver::releaseQos(int32_t index) {
    logger("releaseQos").logf(fku::level::kInfo, "no flow %d on the Wi-Fi transport", index);
}

void TechDataDriver::dumpState() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    log.log(fku::level::kInfo, "-------------------------- DATA:TechDriver --------------------------");
    log.logf(fku::level::kInfo, "\tfWifiInterfaceName=%s fIsWoWSupported=%s", wifiInterfaceName_.c_str(),
             wowSupported_ ? "true" : "false");
    log.logf(fku::level::kInfo, "\tfActiveContextsCnt=%d", activeContextsCnt_);
    log.logf(fku::level::kInfo, "\tfePDGHost=%s, fHostRunloop=%s, fePDGAddress=%s", host_ ? hostName_.c_str() : "(null)",
             host_ ? "main" : "(null)", epdgAddress_ ? epdgAddress_->c_str() : "(null)");
    log.log(fku::level::kInfo, "-------------- DataContexts --------------");
    for (size_t i = 0; i < contexts_.size(); ++i) {
        contexts_[i]->dumpState();
        if (tunnels_[i]) tunnels_[i]->dumpState();
    }
    log.log(fku::level::kInfo, "-------------- DataSettings --------------");
    for (const auto& s : settings_) {
        if (s) s->dumpState();
        else log.log(fku::level::kInfo, "**Null DataSetting**");
    }
}

void TechDataDriver::iRatChanged(int32_t appType, int32_t linkType, int32_t) {
    logger("iRatChanged").log(fku::level::kInfo, "");
    if (linkType == kDataContextTech) return;
    for (auto& s : settings_) {
        if (s) s->checkSwitchAPN(appType, static_cast<DataContextType>(linkType));
    }
}

void TechDataDriver::policyChanged(uint32_t typeMask, bool enabled) {
    if (enabled) policyMask_ |= typeMask;
    else policyMask_ &= ~typeMask;
    for (auto& t : tunnels_) {
        if (t) t->iWLanPolicyChanged(typeMask, enabled);
    }
}

// ---- activation bookkeeping ----

bool TechDataDriver::reportActivatingCheckFirst(int32_t pdpId, DataContextType transport) {
    const bool first = activating_.none();
    if (pdpId >= 0 && static_cast<size_t>(pdpId) < activating_.size()) {
        activating_.set(static_cast<size_t>(pdpId));
        if (transport == kDataContextBB && !iwlanOverCellularAssertion_) {
            logger("reportActivatingCheckFirst").log(fku::level::kInfo, "asserting iWLan over Cellular");
            // Keeps the cellular Internet connection (context 0) wanted for the tunnel.
            iwlanOverCellularAssertion_ = DataConnectionAssertion::create("iWLan over Cellular", kDataConnectionInternet);
        }
    } else {
        logger("reportActivatingCheckFirst")
            .logf(fku::level::kInfo, "pdpID %d out of boudary %lu.", pdpId, static_cast<unsigned long>(activating_.size()));
    }
    return first;
}

void TechDataDriver::clearActivating(int32_t pdpId) {
    fku::StaticLogger log = logger("clearActivating");
    if (pdpId < 0 || static_cast<size_t>(pdpId) >= activating_.size()) {
        log.logf(fku::level::kInfo, "pdpID %d out of boudary for Activating Contexts(%lu).", pdpId,
                 static_cast<unsigned long>(activating_.size()));
        log.logf(fku::level::kInfo, "pdpID %d out of boudary for DNS waiting Contexts(%lu).", pdpId,
                 static_cast<unsigned long>(dnsWaiting_.size()));
        return;
    }
    activating_.reset(static_cast<size_t>(pdpId));
    dnsWaiting_.reset(static_cast<size_t>(pdpId));
    dnsRequests_[static_cast<size_t>(pdpId)] = ePDGRequest{};
    if (dnsWaiting_.none()) {
        epdgAddress_.reset();
        epdgAddressName_.clear();
        stopePDGResolution();
    }
    // The cellular data the tunnels ride on is kept while any context still activates over it.
    if (activating_.none() && iwlanOverCellularAssertion_) {
        log.log(fku::level::kInfo, "releasing iWLan over Cellular");
        iwlanOverCellularAssertion_.reset();
    }
}

// ---- ePDG resolution ----

std::optional<std::string> TechDataDriver::getResolvedAddress(const std::string& name, int32_t pdpId, bool overWifi,
                                                              bool& waiting) {
    fku::StaticLogger log = logger("getResolvedAddress");
    // A held address answers only the name it was resolved for.
    if (epdgAddress_ && epdgAddressName_ != name && !host_) {
        epdgAddress_.reset();
        epdgAddressName_.clear();
    }
    if (!epdgAddress_ && !host_) startePDGResolution(name, overWifi);
    // A resolution for another name leaves this context waiting for its own turn.
    waiting = host_ != nullptr;
    if (waiting && pdpId >= 0 && static_cast<size_t>(pdpId) < dnsWaiting_.size()) {
        log.logf(fku::level::kInfo, "Context %d is waiting on DNS resolving.", pdpId);
        dnsWaiting_.set(static_cast<size_t>(pdpId));
        dnsRequests_[static_cast<size_t>(pdpId)] = ePDGRequest{name, overWifi};
    }
    if (waiting) return std::nullopt;
    return epdgAddress_;
}

bool TechDataDriver::startePDGResolution(const std::string& name, bool overWifi) {
    fku::StaticLogger log = logger("getResolvedAddress");
    if (name.empty()) {
        log.log(fku::level::kInfo, "domainName is nullptr");
        return false;
    }
    auto host = kestros::net::HostResolver::create(name);
    if (!host) {
        log.logf(fku::level::kInfo, "Failed to create CFHost for ePDG %s", name.c_str());
        return false;
    }
    host_ = host;
    hostName_ = name;
    std::weak_ptr<bool> alive = alive_;
    const kestros::dispatch::QueuePtr queue = queue_;
    // The host reports on the main run loop; only the copied error crosses to the driver's queue.
    const bool clientSet =
        host_->setClient([this, alive, queue](kestros::net::HostResolver&, int32_t kind, int32_t domain, int32_t code) {
            if (kind != 0) return;
            queue->async([this, alive, domain, code] {
                if (!alive.expired()) ePDGResolveCallback(domain, code);
            });
        });
    if (!clientSet) {
        log.logf(fku::level::kInfo, "Failed to set host client for ePDG %s", name.c_str());
        stopePDGResolution();
        return false;
    }
    host_->schedule(kestros::dispatch::Queue::main());
    const std::string iface = overWifi ? wifiInterfaceName_ : getCellularInterfaceName();
    if (iface.empty()) {
        log.logf(fku::level::kInfo, "No interface to resolve ePDG %s", name.c_str());
        stopePDGResolution();
        return false;
    }
    if (auto started = host_->start(iface); !started) {
        log.logf(fku::level::kInfo, "Failed to start name reselution for ePDG %s: %ld: %s", name.c_str(),
                 static_cast<long>(started.error().code()), started.error().domain().c_str());
        stopePDGResolution();
        return false;
    }
    log.logf(fku::level::kInfo, "start resolving ePDG domain name %s", name.c_str());
    return true;
}

void TechDataDriver::resolveNextWaitingName() {
    while (!host_) {
        auto next = std::find_if(dnsRequests_.begin(), dnsRequests_.end(), [](const ePDGRequest& r) { return !r.name.empty(); });
        if (next == dnsRequests_.end()) return;
        const ePDGRequest request = *next;
        // The held address belongs to the name just served; the next name gets its own.
        epdgAddress_.reset();
        epdgAddressName_.clear();
        if (startePDGResolution(request.name, request.overWifi)) return;
        for (size_t i = 0; i < dnsRequests_.size(); ++i) {
            if (dnsRequests_[i].name != request.name) continue;
            dnsRequests_[i] = ePDGRequest{};
            if (tunnels_[i]) tunnels_[i]->handleePDGResolved(request.name, std::nullopt);
        }
    }
}

void TechDataDriver::stopePDGResolution() {
    if (!host_) return;
    host_->cancel();
    host_->unschedule();
    host_->setClient(nullptr);
    host_.reset();
}

void TechDataDriver::ePDGResolveCallback(int32_t domain, int32_t code) {
    fku::StaticLogger log = logger("ePDGResolveCallback");
    std::string name;
    if (!host_) {
        log.log(fku::level::kInfo, "called with nullptr fePDGHost");
    } else {
        const std::vector<std::string> addresses = host_->addresses();
        name = hostName_;
        if (!host_->hasResolved() || addresses.empty()) {
            stopePDGResolution();
            log.logf(fku::level::kInfo, "Failed to resolve DNS name for ePDG (%d:%d)", domain, code);
        } else {
            log.log(fku::level::kInfo, "resolved ePDG to addresses bellow:");
            std::optional<std::string> first, firstV4;
            for (const auto& a : addresses) {
                log.logf(fku::level::kInfo, "         %s", a.c_str());
                // Read as an address: any spelling of the all-zero address (or a text that is no
                // address at all) is passed over.
                const QRMPacketAddress parsed(a);
                if (parsed.isIPAddressEmpty()) continue;
                if (!first) first = a;
                if (!firstV4 && parsed.isIPv4Address()) firstV4 = a;
            }
            if (firstV4) {
                epdgAddress_ = firstV4;
                log.logf(fku::level::kInfo, "Found an IPv4 address %s, use as ePDGAddress.", firstV4->c_str());
            } else if (first) {
                epdgAddress_ = first;
                log.logf(fku::level::kInfo, "use %s as ePDGAddress.", first->c_str());
            } else {
                log.logf(fku::level::kInfo, "Failed to resolve DNS name for ePDG (%d:%d)", domain, code);
            }
            if (epdgAddress_) epdgAddressName_ = name;
            stopePDGResolution();
        }
    }
    // Each context takes only the answer for the name it asked for.
    const std::string resolvedName = name.empty() ? epdgAddressName_ : name;
    for (auto& t : tunnels_) {
        if (t) t->handleePDGResolved(resolvedName, epdgAddress_);
    }
    for (size_t i = dnsWaiting_.find_first(); i != boost::dynamic_bitset<>::npos; i = dnsWaiting_.find_next(i)) {
        if (i >= tunnels_.size()) {
            log.logf(fku::level::kInfo, "index %lu out of boudary for fDataContexts(%lu).", static_cast<unsigned long>(i),
                     static_cast<unsigned long>(tunnels_.size()));
            break;
        }
        if (tunnels_[i]) tunnels_[i]->handleePDGResolved(resolvedName, epdgAddress_);
        if (dnsRequests_[i].name == resolvedName) dnsRequests_[i] = ePDGRequest{};
    }
    resolveNextWaitingName();
}

// ---- low power ----

bool TechDataDriver::enterLowPower(const std::function<void(bool)>& completion) {
    logger("enterLowPower").log(fku::level::kInfo, "Entering low power mode");
    // A cycle still open is replaced: its caller learns it will not complete.
    callbackEnteredLowPower(false);
    lowPowerCallback_ = completion;
    lowPower_.reset();
    for (size_t i = 0; i < tunnels_.size(); ++i) {
        if (tunnels_[i] && tunnels_[i]->handleEnterLowPower()) lowPower_.set(i);
    }
    // True: a context still has work, the completion follows later.
    if (lowPower_.any()) return true;
    callbackEnteredLowPower(true);
    return false;
}

void TechDataDriver::exitLowPower() {
    logger("handleExitLowPower_sync").log(fku::level::kInfo, "Exiting low power mode");
    callbackEnteredLowPower(false);
    lowPower_.reset();
    for (auto& t : tunnels_) {
        if (t) t->handleExitLowPower();
    }
}

void TechDataDriver::lowPowerDoneForContext(int32_t pdpId) {
    if (pdpId < 0 || static_cast<size_t>(pdpId) >= lowPower_.size()) return;
    lowPower_.reset(static_cast<size_t>(pdpId));
    if (lowPower_.none()) callbackEnteredLowPower(true);
}

void TechDataDriver::callbackEnteredLowPower(bool result) {
    if (!lowPowerCallback_) return;
    logger("callbackEnteredLowPower").logf(fku::level::kInfo, "Calling Low Power call back (%s)", result ? "true" : "false");
    auto callback = std::move(lowPowerCallback_);
    lowPowerCallback_ = nullptr;
    callback(result);
}

void TechDataDriver::controlServiceOnLowPower(bool deregister) {
    event::data::controlServiceOnLowPowerModeTransistion.fire(deregister);
}

// ---- keep-alive ----

void TechDataDriver::startKeepAlive(int32_t pdpId) {
    if (keepAlive_) keepAlive_->startKeepAlive(pdpId);
}
void TechDataDriver::stopKeepAlive(int32_t pdpId) {
    if (keepAlive_) keepAlive_->stopKeepAlive(pdpId);
}
void TechDataDriver::growKeepAliveInterval(int32_t pdpId) {
    if (keepAlive_) keepAlive_->growKeepAliveInterval(pdpId);
}
void TechDataDriver::shrinkKeepAliveInterval(int32_t pdpId) {
    if (keepAlive_) keepAlive_->shrinkKeepAliveInterval(pdpId);
}
