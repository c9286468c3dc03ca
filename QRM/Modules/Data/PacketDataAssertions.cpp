#include "QRM/Modules/Data/PacketDataAssertions.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "kestros/qpc/Connection.h"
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

// ---- suspend dormancy (no radio to keep awake on this device) ----
bool SuspendDormancyAssertion::onAddition_sync(const kestros::qpc::qpc_object_t&, const std::string&) { return true; }
void SuspendDormancyAssertion::onRemoval_sync(const kestros::qpc::qpc_object_t&, const Holder& holder) {
    getLogger().logf(fku::level::kInfo, "%s is releasing its suspend dormancy assertion.", holder.holderName.c_str());
}
void SuspendDormancyAssertion::onAllReleased_sync() {
    getLogger().log(fku::level::kInfo, "No more Fast Dormancy assertions are held, re-starting dormancy timer");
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

VVMAssertion::VVMAssertion() : TVNQpcAssertion<VVMAssertion>(kName, "vvm.assertion") {}

std::shared_ptr<VVMAssertion> VVMAssertion::create() {
    std::shared_ptr<VVMAssertion> assertion = make_shared_ptr();
    if (auto server = TVNQpcServer::instance()) registerKind(*server, assertion);
    return assertion;
}

bool VVMAssertion::isAllowed() const {
    return execute_sync([this] { return isAllowed_sync(); });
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
    // Voice registration comes from the registration model, which this device does not have:
    // the rules see an unregistered, single-mode radio.
    VVMRuleInputs in;
    in.hasRadioSimModes = true;
    std::string refusal;
    const bool allowed = isVVMAssertionAllowed(in, &refusal);
    if (!refusal.empty()) getLogger().log(fku::level::kInfo, "{}", refusal);
    return allowed;
}

void registerPacketDataAssertions(TVNQpcServer& server, uint32_t pdpContextCount) {
    registerKind(server, TetheringAssertion::create());
    registerKind(server, SuspendDormancyAssertion::create());
    registerKind(server, OTAActivationAssertion::create());
    registerKind(server, DataActivationPopupAssertion::create());
    registerKind(server, HighSpeedCellularDataAssertion::create());
    registerKind(server, HighPriorityCellularDataAssertion::create());
    for (uint32_t i = 0; i < pdpContextCount; ++i) {
        registerKind(server, PDPAssertion::create(static_cast<int32_t>(i)));
    }
}
