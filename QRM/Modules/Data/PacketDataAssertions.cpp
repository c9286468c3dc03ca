#include "QRM/Modules/Data/PacketDataAssertions.h"

#include <algorithm>
#include <mutex>
#include <cstdlib>
#include <set>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/SMS/PropertyCodecs.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Connection.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/base/Singleton.h"

namespace {

std::mutex gRegisteredMutex;
std::set<std::string> gRegistered;

void registerKind(TVNQpcServer& server, const std::shared_ptr<TVNQpcAssertionBase>& kind) {
    static std::once_flag resetOnce;
    std::call_once(resetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gRegisteredMutex);
            gRegistered.clear();
        });
    });
    {
        std::lock_guard<std::mutex> lock(gRegisteredMutex);
        gRegistered.insert(kind->getAssertionName());
    }
    server.addAssertion(kind);
}

std::shared_ptr<DataServiceInterface> dataService() { return copySharedDataService(); }

}  // namespace

std::string verifiedProgramName(const kestros::qpc::qpc_object_t& connection) {
    auto c = kestros::qpc::Connection::from(connection);
    return c ? c->peer().program : std::string();
}

// ---- tethering ----
bool TetheringAssertion::onAddition_sync(const kestros::qpc::qpc_object_t&, const std::string&) {
    if (auto data = dataService()) data->setTetheringAssertion(true);
    return true;
}
void TetheringAssertion::onRemoval_sync(const kestros::qpc::qpc_object_t&, const Holder& holder) {
    getLogger().logf(fku::level::kInfo, "%s is releasing its tethering assertion.", holder.holderName.c_str());
}
void TetheringAssertion::onAllReleased_sync() {
    getLogger().log(fku::level::kInfo, "No more tethering assertion. Taking it down.");
    if (auto data = dataService()) {
        data->setTetheringAssertion(false);
        data->assertionUpdate(1u << kDataConnectionWirelessModemTraffic, true);
    }
}

// ---- suspend dormancy ----
bool SuspendDormancyAssertion::onAddition_sync(const kestros::qpc::qpc_object_t&, const std::string&) {
    if (QRMRadioModule* radio = getRadioModule()) radio->suspendFastDormancy(true);
    return true;
}
void SuspendDormancyAssertion::onRemoval_sync(const kestros::qpc::qpc_object_t&, const Holder& holder) {
    getLogger().logf(fku::level::kInfo, "%s is releasing its suspend dormancy assertion.", holder.holderName.c_str());
}
void SuspendDormancyAssertion::onAllReleased_sync() {
    QRMRadioModule* radio = getRadioModule();
    if (radio) radio->suspendFastDormancy(false);
    getLogger().log(fku::level::kInfo, "No more Fast Dormancy assertions are held, re-starting dormancy timer");
    if (radio) radio->restartFastDormancyTimer();
}

// ---- OTA activation ----
bool OTAActivationAssertion::onAddition_sync(const kestros::qpc::qpc_object_t&, const std::string&) {
    event::data::otaActivationAssertionChanged.fire(true);
    return true;
}
void OTAActivationAssertion::onRemoval_sync(const kestros::qpc::qpc_object_t&, const Holder& holder) {
    getLogger().logf(fku::level::kInfo, "%s is releasing its OTA activation assertion.", holder.holderName.c_str());
}
void OTAActivationAssertion::onAllReleased_sync() {
    getLogger().log(fku::level::kInfo, "No more OTA Activation assertion. Taking it down");
    event::data::otaActivationAssertionChanged.fire(false);
    if (auto data = dataService()) {
        data->setConnectionActive(1u << kDataConnectionOTAActivation, false, kDataProtocolFamilyAny,
                                  "OTA Activation assertion released");
    }
}

// ---- pop-up suppression ----
bool DataActivationPopupAssertion::onAddition_sync(const kestros::qpc::qpc_object_t&, const std::string& name) {
    getLogger().logf(fku::level::kInfo, "Add DataActivationPopupAssertion assertion for app %s", name.c_str());
    return true;
}
void DataActivationPopupAssertion::onRemoval_sync(const kestros::qpc::qpc_object_t&, const Holder& holder) {
    getLogger().logf(fku::level::kInfo, "Remove DataActivationPopupAssertion assertion for app %s",
                     holder.holderName.c_str());
}
void DataActivationPopupAssertion::onAllReleased_sync() {
    getLogger().log(fku::level::kInfo, "No more DataActivationPopupAssertion assertion. Taking it down");
}

// ---- high speed / high priority cellular data ----
bool HighSpeedCellularDataAssertion::onAddition_sync(const kestros::qpc::qpc_object_t&, const std::string&) {
    event::data::hscdAssertionAdded.fire();
    return true;
}
void HighSpeedCellularDataAssertion::onRemoval_sync(const kestros::qpc::qpc_object_t&, const Holder& holder) {
    getLogger().logf(fku::level::kInfo, "%s is releasing its high speed cellular data assertion.",
                     holder.holderName.c_str());
}
void HighSpeedCellularDataAssertion::onAllReleased_sync() {
    getLogger().log(fku::level::kInfo, "No more high speed cellular data assertions.");
    event::data::hscdAssertionAllRemoved.fire();
}

bool HighPriorityCellularDataAssertion::onAddition_sync(const kestros::qpc::qpc_object_t&, const std::string&) {
    if (holders_++ == 0) {
        if (auto data = dataService()) data->setHighPriorityCellularData(true);
    }
    return true;
}
void HighPriorityCellularDataAssertion::onRemoval_sync(const kestros::qpc::qpc_object_t&, const Holder& holder) {
    if (holders_ > 0) --holders_;
    getLogger().logf(fku::level::kInfo, "%s is releasing its high priority cellular data assertion.",
                     holder.holderName.c_str());
}
void HighPriorityCellularDataAssertion::onAllReleased_sync() {
    holders_ = 0;
    getLogger().log(fku::level::kInfo, "No more high priority cellular data assertions.");
    if (auto data = dataService()) data->setHighPriorityCellularData(false);
}

// ---- pdp <id> ----
void PDPAssertion::publishHolders_sync(bool reactivate) {
    auto data = dataService();
    if (!data) return;
    std::vector<std::string> names;
    for (const auto& entry : verified_) names.push_back(entry.second);
    data->setPdpAssertionHolders(contextId_, names);
    data->assertionUpdate(1u << kDataConnectionWirelessModemTraffic, false);
    data->assertionUpdate(kDataConnectionMaskInternet, false);
    if (reactivate) data->reactivateAsserted("PDPAssertion::onAddition_sync", false);
}

bool PDPAssertion::onAddition_sync(const kestros::qpc::qpc_object_t& owner, const std::string&) {
    verified_.emplace_back(owner, verifiedProgramName(owner));
    publishHolders_sync(true);
    return true;
}

void PDPAssertion::onRemoval_sync(const kestros::qpc::qpc_object_t& owner, const Holder& holder) {
    getLogger().logf(fku::level::kInfo, "%s is releasing its assertion on PDP context %d.", holder.holderName.c_str(),
                     contextId_);
    auto it = std::find_if(verified_.begin(), verified_.end(), [&](const auto& e) { return e.first == owner; });
    if (it != verified_.end()) verified_.erase(it);
    publishHolders_sync(false);
}

void PDPAssertion::onAllReleased_sync() {
    verified_.clear();
    publishHolders_sync(false);
}

bool isPacketDataAssertionRegistered(const std::string& name) {
    std::lock_guard<std::mutex> lock(gRegisteredMutex);
    return gRegistered.count(name) != 0;
}

namespace {
std::mutex gModeManagerMutex;
auto* gModeManager = new std::shared_ptr<RestAssertionManager<radio_mode_toggle>>();  // leaked, as the registry above

std::shared_ptr<RestAssertionManager<radio_mode_toggle>> modeManager() {
    std::lock_guard<std::mutex> lock(gModeManagerMutex);
    return *gModeManager ? *gModeManager : RestAssertionManager<radio_mode_toggle>::instance();
}

int64_t carrierNumber(const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return 0;
    auto v = settings->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrierBundleDomain, {key}, kestros::plist::Value(int64_t{0}), false);
    return v && v->isNumber() ? v->asInt64() : 0;
}

bool carrierFlag(const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return false;
    auto v = settings->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrierBundleDomain, {key}, kestros::plist::Value(false), false);
    return v && v->isBool() && v->boolValue();
}

// The "status" string of a status dictionary, as a decimal number (0 when absent or malformed).
int64_t statusOf(const kestros::qpc::qpc_object_t& v) {
    using namespace kestros::qpc;
    if (qpc_get_type(v) == QPC_TYPE_INT64) return qpc_int64_get_value(v);
    if (qpc_get_type(v) != QPC_TYPE_DICTIONARY) return 0;
    const char* text = qpc_dictionary_get_string(v, "status");
    if (!text) return 0;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    return end != text && *end == 0 ? n : 0;
}
}  // namespace

void VVMAssertion::setModeManagerForTests(std::shared_ptr<RestAssertionManager<radio_mode_toggle>> manager) {
    std::lock_guard<std::mutex> lock(gModeManagerMutex);
    *gModeManager = std::move(manager);
}

VVMAssertion::VVMAssertion() : TVNQpcAssertion<VVMAssertion>(kName, "vvm.assertion") {}

VVMAssertion::~VVMAssertion() {
    clients_.clear();
    registrationTimer_.reset();
    rest_.reset();
}

std::shared_ptr<VVMAssertion> VVMAssertion::create() {
    std::shared_ptr<VVMAssertion> assertion = make_shared_ptr();
    if (auto server = TVNQpcServer::instance()) registerKind(*server, assertion);
    // Without a property server (tests, early start) the values are fed directly.
    if (isVisualVoicemailAvailable()) {
        if (auto connection = TVNRestServer::createLocalConnection()) assertion->observeProperties(std::move(connection));
    }
    return assertion;
}

bool VVMAssertion::isAllowed() const {
    return execute_sync([this] { return isAllowed_sync(); });
}

bool VVMAssertion::observeProperties(kestros::qpc::qpc_connection_t connection) {
    auto rest = std::make_unique<kestros::fku::RestModule>(getQueue(), kName);
    if (!rest->connect(std::move(connection))) return false;
    std::weak_ptr<VVMAssertion> weak = std::static_pointer_cast<VVMAssertion>(shared_from_this());
    using kestros::qpc::qpc_object_t;
    rest->observeProperty("/tvn/props/rs_mode", [weak](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->radioSimModeChanged(statusOf(v));
    });
    rest->observeProperty("/tvn/props/data_usage_status", [weak](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->dataUsageStatusChanged(statusOf(v));
    });
    rest->observeProperty("/tvn/props/registration_status", [weak](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->registrationStatusChanged(static_cast<int32_t>(statusOf(v)));
    });
    rest->observeProperty("/tvn/props/wifi_status", [weak](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->wifiStatusChanged(rest::wifiStatusNumber(v));
    });
    execute_sync([&] { rest_ = std::move(rest); });
    return true;
}

void VVMAssertion::radioSimModeChanged(int64_t mode) {
    if (mode != 1 && mode != 2) return;  // unknown or out of range: nothing to act on
    execute_async([this, self = shared_from_this(), mode] {
        radioSimMode_ = static_cast<RadioSimMode>(mode);
        getLogger().logf(fku::level::kInfo, "Radio SIM mode changing to %s", radioSimModeName(radioSimMode_));
        activate_sync(false);
    });
}

void VVMAssertion::dataUsageStatusChanged(int64_t status) {
    execute_async([this, self = shared_from_this(), status] {
        dataUsageStatus_ = static_cast<uint8_t>(status);
        if (dataUsageStatus_ != 0) return;
        getLogger().log(fku::level::kInfo, "Data usage is idle, creating pending VVM assertions");
        for (auto& [connection, client] : clients_) {
            if (!client.modeAssertion) client.modeAssertion = modeManager()->createAssertion(client.requestedMode, client.name);
        }
        activate_sync(false);
    });
}

void VVMAssertion::registrationStatusChanged(int32_t status) {
    execute_async([this, self = shared_from_this(), status] {
        registrationStatus_ = status;
        if (!registered(status)) return;
        getLogger().log(fku::level::kInfo, "Became registered, attempting to activate assertion");
        activate_sync(false);
    });
}

void VVMAssertion::wifiStatusChanged(int64_t status) {
    execute_async([this, self = shared_from_this(), status] { wifiStatus_ = static_cast<uint8_t>(status); });
}

size_t VVMAssertion::modeAssertionCount() const {
    return execute_sync([this] {
        return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c.second.modeAssertion != nullptr; }));
    });
}

bool VVMAssertion::registrationTimerRunning() const {
    return execute_sync([this] { return registrationTimer_ != nullptr; });
}

bool VVMAssertion::onAddition_sync(const qpc_object_t& owner, const std::string& holderName) {
    if (!isAllowed_sync()) return false;
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.first == owner; });
    if (it != clients_.end()) {
        getLogger().logf(fku::level::kInfo, "%s: Already holding a VVM assertion.", holderName.c_str());
        return false;
    }
    Client client;
    client.name = holderName;
    // While data is busy the mode switch waits for the next idle report.
    if (dataUsageStatus_ == 0) client.modeAssertion = modeManager()->createAssertion(client.requestedMode, holderName);
    clients_.emplace_back(owner, std::move(client));
    activate_sync(false);
    return true;
}

void VVMAssertion::onRemoval_sync(const qpc_object_t& owner, const Holder& holder) {
    getLogger().logf(fku::level::kInfo, "%s is releasing its VVM assertion.", holder.holderName.c_str());
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.first == owner; });
    if (it != clients_.end()) clients_.erase(it);
}

void VVMAssertion::onAllReleased_sync() {
    getLogger().log(fku::level::kInfo, "No more QPC VVM assertions.");
    clients_.clear();
}

void VVMAssertion::activate_sync(bool fromTimer) {
    if (clients_.empty()) {
        getLogger().log(fku::level::kInfo, "Not activating assertion since there are no clients");
        return;
    }
    if (registered(registrationStatus_) || fromTimer) {
        registrationTimer_.reset();
        for (const auto& [connection, client] : clients_) {
            if (client.requestedMode != radioSimMode_) continue;
            getLogger().logf(fku::level::kInfo, "VVM assertion active for %s", client.name.c_str());
            TVNQpcServer::sendNotification(kActiveEvent, kestros::qpc::qpc_object_t{}, kestros::qpc::qpc_object_t{});
            break;
        }
        return;
    }
    getLogger().log(fku::level::kInfo, "Cannot activate assertion since we aren't registered");
    if (!registrationTimer_) startRegistrationTimer_sync();
}

void VVMAssertion::startRegistrationTimer_sync() {
    getLogger().log(fku::level::kInfo, "Registration status timer is being reset");
    std::weak_ptr<TVNQpcAssertionBase> weak = weak_from_this();
    // One-shot: the handler drops the timer before acting.
    registrationTimer_ = DataTimer::create(kName, kRegistrationTimerMs, 0, getQueue(), [this, weak] {
        auto self = weak.lock();
        if (!self) return;
        registrationTimer_.reset();
        getLogger().log(fku::level::kInfo, "Timer expired, attempting to activate assertion");
        activate_sync(true);
    });
}

bool isVVMAssertionAllowed(const VVMRuleInputs& in, std::string* refusal) {
    auto refuse = [&](const char* why) {
        if (refusal) *refusal = why;
        return false;
    };
    if (!in.hasRadioSimModes) return refuse("");
    if (in.wifiStatus == 1 && (in.servicesOnInternetMask & 0x2) != 0) {
        return refuse("VVM server can be reached over Internet, therefore don't need VVM assertion");
    }
    if (in.registrationStatus != 4 && in.registrationStatus != 5) {
        return refuse("Not voice registered, therefore VVM assertions aren't allowed");
    }
    if (in.radioSimMode == 1) return refuse("Device is in single mode, therefore VVM assertions aren't allowed");
    // The international-roaming rule only bites while registered roaming: at home VVM is fine.
    if (in.registrationStatus == 5 && !in.ignoresIntlDataRoaming) {
        return refuse("Roaming internationally, therefore VVM assertions aren't allowed");
    }
    return true;
}

bool VVMAssertion::isAllowed_sync() const {
    if (!isVisualVoicemailAvailable()) {
        getLogger().log(fku::level::kInfo, "Visual voicemail is not supported, therefore VVM assertions aren't allowed");
        return false;
    }
    VVMRuleInputs in;
    in.hasRadioSimModes = getProductCapabilities().fSwitchesRadioSimMode;
    in.registrationStatus = registrationStatus_;
    in.radioSimMode = static_cast<int32_t>(radioSimMode_);
    in.wifiStatus = wifiStatus_;
    in.servicesOnInternetMask = carrierNumber("AllowedServicesTypeMaskOnInternet");
    in.ignoresIntlDataRoaming = carrierFlag("VVMIgnoresIntlDataRoaming");
    std::string refusal;
    const bool allowed = isVVMAssertionAllowed(in, &refusal);
    if (!refusal.empty()) getLogger().log(fku::level::kInfo, "{}", refusal);
    return allowed;
}

void registerPacketDataAssertions(TVNQpcServer& server, uint32_t pdpContextCount) {
    for (uint32_t i = 0; i < pdpContextCount; ++i) {
        registerKind(server, PDPAssertion::create(static_cast<int32_t>(i)));
    }
    registerKind(server, DataActivationPopupAssertion::create());
    registerKind(server, SuspendDormancyAssertion::create());
    registerKind(server, TetheringAssertion::create());
    // A new tethering kind has no holder yet: the tethering connection drops what it held for an
    // earlier one, and whatever is asserted comes back up.
    if (auto data = dataService()) {
        data->assertionUpdate(1u << kDataConnectionWirelessModemTraffic, false);
        data->reactivateAsserted("TetheringAssertion::create", false);
    }
    registerKind(server, OTAActivationAssertion::create());
    registerKind(server, HighSpeedCellularDataAssertion::create());
    registerKind(server, HighPriorityCellularDataAssertion::create());
    // The visual-voicemail kind follows the radio SIM mode, registration and data usage from the
    // start, so that its first request is judged on current values.
    if (getProductCapabilities().fSwitchesRadioSimMode) (void)getVVMAssertion();
}
