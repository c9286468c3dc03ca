#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"

#include <strings.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dwx/DWXCallCapabilitiesInProcess.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/prefs/Preferences.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRecords.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDDrumvelPushHandler.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDPinExchangeController.h"

using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "CallCapabilities";
std::mutex gMutex;
std::shared_ptr<RWDCallCapabilities> gInstance;

// A debug key counts only when present and YES.
bool debugKey(const char* key) {
    auto v = kestros::prefs::copyAppValue(key, DWXBundleIdentifierDialwickFramework);
    return v && v->isBool() && v->boolValue();
}

// "force" turns hosting off and "disable" turns it on; with both set the second wins.
bool hostingFact(bool start, const char* forceKey, const char* disableKey, const char* name) {
    bool value = start;
    if (debugKey(forceKey)) {
        value = false;
        RWDLog(kCategory, 3, "Disabling {} because {} was set to YES", name, forceKey);
    }
    if (debugKey(disableKey)) {
        value = true;
        RWDLog(kCategory, 3, "Enabling {} because {} was set to YES", name, disableKey);
    }
    return value;
}

struct StaticFacts {
    bool telephony, visoralAudio, visoralVideo, lks;
};
// Read once per process. A test gets its own with the instance: whatever an earlier test read
// from its own device root is dropped at every test's end.
std::optional<StaticFacts> gStaticFacts;

void registerTestResetOnce() {
    static const bool registered = [] {
        kestros::registerSingletonReset([] { RWDCallCapabilities::resetForTests(); });
        return true;
    }();
    (void)registered;
}

const StaticFacts& staticFacts() {
    registerTestResetOnce();
    if (gStaticFacts) return *gStaticFacts;
    gStaticFacts = StaticFacts{
        hostingFact(VSRDeviceSupportIsTelephonyDevice(), "forceHostingTelephonyCallSupport",
                    "disableHostingTelephonyCallSupport", "supportsHostingTelephonyCalls"),
        hostingFact(false, "forceHostingVisoralAudioCallSupport", "disableHostingVisoralAudioCallSupport",
                    "supportsHostingVisoralAudioCalls"),
        hostingFact(false, "forceHostingVisoralVideoCallSupport", "disableHostingVisoralVideoCallSupport",
                    "supportsHostingVisoralVideoCalls"),
        hostingFact(false, "forceHostingLKSCallSupport", "disableHostingLKSCallSupport", "supportsHostingLKSCalls"),
    };
    return *gStaticFacts;
}

struct CanEnableOverride {
    const char* key;
    bool enable;
    DWXFNKCapabilityInfo DWXCallCapabilitiesState::*info;
    const char* name;
};
std::optional<std::vector<CanEnableOverride>> gCanEnableOverrides;

const std::vector<CanEnableOverride>& canEnableOverrides() {
    registerTestResetOnce();
    if (gCanEnableOverrides) return *gCanEnableOverrides;
    gCanEnableOverrides = [] {
        const CanEnableOverride all[] = {
            {"disablecanEnableWiFiCalling", false, &DWXCallCapabilitiesState::wiFiCallingCapabilityInfo, "canEnableWiFiCalling"},
            {"forcecanEnableWiFiCalling", true, &DWXCallCapabilitiesState::wiFiCallingCapabilityInfo, "canEnableWiFiCalling"},
            {"disablecanEnableVoLTECalling", false, &DWXCallCapabilitiesState::voLTECallingCapabilityInfo, "canEnableVoLTECalling"},
            {"forcecanEnableVoLTECalling", true, &DWXCallCapabilitiesState::voLTECallingCapabilityInfo, "canEnableVoLTECalling"},
            {"disablecanEnableDrumvelCalling", false, &DWXCallCapabilitiesState::drumvelCallingCapabilityInfo, "canEnableDrumvelCalling"},
            {"forcecanEnableDrumvelCalling", true, &DWXCallCapabilitiesState::drumvelCallingCapabilityInfo, "canEnableDrumvelCalling"},
        };
        std::vector<CanEnableOverride> set;
        for (const auto& o : all)
            if (debugKey(o.key)) {
                RWDLog(kCategory, 3, "{} {} because {} was set to YES", o.enable ? "Enabling" : "Disabling", o.name, o.key);
                set.push_back(o);
            }
        return set;
    }();
    return *gCanEnableOverrides;
}

DWXFNKCapabilityInfo capabilityInfo(const char* capability) {
    Value d;
    DWXTelephonyCapabilityCanEnable(capability, &d);
    return DWXFNKCapabilityInfo::withCapabilityDictionary(d);
}

std::string notificationDescription(const kestros::notify::Notification& n) {
    return fmt::format("<notification name={} object={} userInfo={}>", n.name, n.object,
                       n.userInfo.isNull() ? std::string("(null)") : n.userInfo.description());
}

#define RWD_CAP_METHOD(sel) "-[RWDCallCapabilities " sel "]"
}  // namespace

std::shared_ptr<RWDCallCapabilities> RWDCallCapabilities::sharedInstance() {
    registerTestResetOnce();
    std::lock_guard lock(gMutex);
    if (!gInstance) {
        gInstance = std::shared_ptr<RWDCallCapabilities>(new RWDCallCapabilities());
        gInstance->start(DWXCallCapabilitiesServiceName);
    }
    return gInstance;
}

std::shared_ptr<RWDCallCapabilities> RWDCallCapabilities::create(const std::string& serviceName) {
    auto self = std::shared_ptr<RWDCallCapabilities>(new RWDCallCapabilities());
    self->start(serviceName);
    return self;
}

void RWDCallCapabilities::resetForTests() {
    std::shared_ptr<RWDCallCapabilities> old;
    {
        std::lock_guard lock(gMutex);
        old = std::move(gInstance);
    }
    if (old) old->invalidate();
    gStaticFacts.reset();
    gCanEnableOverrides.reset();
}

RWDCallCapabilities::~RWDCallCapabilities() { invalidate(); }

void RWDCallCapabilities::invalidate() {
    if (qpcListener_) qpcListener_->invalidate();
    qpcListener_.reset();
    if (capabilityObserver_) DWXTelephonyRemoveCapabilityObserver(capabilityObserver_);
    capabilityObserver_ = 0;
    for (auto t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    observers_.clear();
    if (clientManager_) clientManager_->invalidate();
}

void RWDCallCapabilities::start(const std::string& serviceName) {
    queue_ = kestros::dispatch::Queue::createSerial("com.quillon.dialwick.ringwardd.callcapabilities");
    accountsController_ = RWDAccountsController::create();
    accountsController_->setDelegate(std::weak_ptr<RWDAccountsControllerDelegate>(shared_from_this()));
    std::weak_ptr<RWDCallCapabilities> weak = weak_from_this();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    observers_.push_back(center.addWeakObserver<RWDCallCapabilities>(
        weak, RWDLKSDeviceListChangedNotification, nullptr,
        [](RWDCallCapabilities& self, const kestros::notify::Notification& n) { self.deviceListChanged(n); }));
    observers_.push_back(center.addWeakObserver<RWDCallCapabilities>(
        weak, DWXCallModelTelephonyCallModelDidChangeNotification, nullptr,
        [](RWDCallCapabilities& self, const kestros::notify::Notification& n) { self.telephonyCallModelChanged(n); }));
    capabilityObserver_ = DWXTelephonyAddCapabilityObserver([weak] {
        auto self = weak.lock();
        if (!self) return;
        RWDLog(kCategory, 2, "Received FNK call capabilities changed notification");
        self->queue_->async([weak] {
            if (auto self = weak.lock()) {
                self->updateFNKSystemCapabilities();
                self->updateDynamicCapabilitiesAndUpdateClients();
            }
        });
    });
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->state_ = DWXCallCapabilitiesState();
        self->initializePairedHostDeviceState();
        self->updateHostingAndDisplayingSupport();
        self->updateCallAvailability();
        self->updateRelayCapabilities();
        self->updateFNKCapabilities();
        self->updateFNKSystemCapabilities();
        RWDLog(kCategory, 2, "Initialized capability state: {}", self->state_.debugDescription());
    });
    clientManager_ = RWDClientManager::create();
    clientManager_->setRemoteObjectInterface(callCapabilitiesClientQPCInterface());
    clientManager_->setExportedInterface(callCapabilitiesServerQPCInterface());
    clientManager_->setExportedObject<DWXCallCapabilitiesQPCServer>(shared_from_this());
    clientManager_->setQueue(queue_);
    clientManager_->setInterruptionHandler(
        [](const RWDClientPtr& c) { RWDLog(kCategory, 2, "QPC connection interrupted from client {}", c->description()); });
    clientManager_->setInvalidationHandler(
        [](const RWDClientPtr& c) { RWDLog(kCategory, 2, "QPC connection invalidated from client {}", c->description()); });
    // In-process callers: the platform class's calls come through the proxy and run as the
    // default client (its client object), which holds every capability.
    std::weak_ptr<RWDClientManagerExportedObjectProxy> proxy = clientManager_->exportedObjectProxy();
    DWXCallCapabilities::_setClientServer([proxy](std::function<void(DWXCallCapabilitiesQPCServer&)> call) {
        if (auto p = proxy.lock()) p->forward<DWXCallCapabilitiesQPCServer>(std::move(call));
    });
    inProcessClient_ = DWXCallCapabilities::_client();
    clientManager_->setDefaultClientObject(inProcessClient_);
    queue_->async([weak, serviceName] {
        auto self = weak.lock();
        if (!self) return;
        self->qpcListener_ = kestros::qpc::ObjectListener::forService(serviceName);
        if (!self->qpcListener_) {
            RWDLog(kCategory, 4, "Could not listen on {}: another process serves it", serviceName);
            return;
        }
        self->qpcListener_->setDelegate(std::weak_ptr<kestros::qpc::ListenerDelegate>(self));
        self->qpcListener_->resume();
    });
}

bool RWDCallCapabilities::shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                                    const kestros::qpc::ObjectConnection::Ptr& connection) {
    RWDLog(kCategory, 2, "Listener: {} shouldAcceptNewConnection: {}", static_cast<const void*>(&listener),
           static_cast<const void*>(connection.get()));
    return clientManager_->acceptConnection(connection, [connection](const RWDClientPtr& client) {
        RWDLog(kCategory, 2,
               "Accepted new QPC connection to RWDCallCapabilities from pid: {}, bundle ID: {}, connection: {}, client: {}",
               connection->processIdentifier(), client->processBundleIdentifier(),
               static_cast<const void*>(connection.get()), client->description());
    });
}

// ---- the record ---------------------------------------------------------------------------------

void RWDCallCapabilities::initializePairedHostDeviceState() {
    auto v = kestros::prefs::copyAppValue("pairedHostDeviceState", DWXBundleIdentifierDialwickFramework);
    bool have = false;
    if (v && v->isData()) {
        if (auto m = RWDMessagingCallCapabilitiesState::withData(v->dataValue())) {
            pairedHostDeviceState_ = m->state();
            have = true;
            RWDLog(kCategory, 2, "Initialized pairedHostDeviceState: {}", pairedHostDeviceState_.debugDescription());
        } else {
            RWDLog(kCategory, 3, "Could not de-serialize pairedHostDeviceStateData {}", v->description());
        }
    } else if (v) {
        RWDLog(kCategory, 3, "Saved pairedHostDeviceStateData was not an NSData type (class={}): {}",
               kestros::plist::typeName(v->type()), v->description());
    } else {
        RWDLog(kCategory, 2, "No saved paired host device state found");
    }
    if (!have) {
        RWDLog(kCategory, 2, "Initializing new paired host device state with all values set to NO");
        pairedHostDeviceState_ = DWXCallCapabilitiesState();
        savePairedHostDeviceState();
    }
}

void RWDCallCapabilities::savePairedHostDeviceState() {
    auto data = RWDMessagingCallCapabilitiesState::withCallCapabilitiesState(pairedHostDeviceState_)->data();
    kestros::prefs::setAppValue("pairedHostDeviceState", Value::data(data), DWXBundleIdentifierDialwickFramework);
    kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
}

void RWDCallCapabilities::updateHostingAndDisplayingSupport() {
    const auto& f = staticFacts();
    state_.supportsHostingTelephonyCalls = f.telephony;
    state_.supportsHostingVisoralAudioCalls = f.visoralAudio;
    state_.supportsHostingVisoralVideoCalls = f.visoralVideo;
    state_.supportsHostingLKSCalls = f.lks;
    state_.supportsDisplayingTelephonyCalls = true;
    state_.supportsDisplayingVisoralAudioCalls = VSRDeviceSupportCallingSupported();
    state_.supportsDisplayingVisoralVideoCalls = VSRDeviceSupportVisoralSupported();
}

void RWDCallCapabilities::updateCallAvailability() {
    state_.visoralAudioAvailable = pairedHostDeviceState_.visoralAudioAvailable;
    state_.visoralVideoAvailable = pairedHostDeviceState_.visoralVideoAvailable;
}

void RWDCallCapabilities::updateRelayCapabilities() {
    auto devices = RWDLKSDeviceManager::sharedInstance();
    state_.supportsRelayCalling = devices->defaultPairedDeviceExists();
    RWDLog(kCategory, 2, "_devicesSupportRelayCalling - defaultPairedDeviceExists = {}", state_.supportsRelayCalling ? 1 : 0);
    state_.relayCallingDisabledForDeviceID.clear();
    if (auto v = kestros::prefs::copyAppValue("relayCallingDisabledForDeviceID", DWXBundleIdentifierDialwickFramework);
        v && v->isDictionary()) {
        for (const auto& [k, x] : v->entries())
            if (x.isNumber() || x.isBool()) state_.relayCallingDisabledForDeviceID[k] = x.asInt64();
    }
    state_.outgoingRelayCallerID = accountsController_->outgoingCallerID();
    state_.relayCallingEnabled = devices->pairedDeviceExists();
    state_.pairedDeviceExists = devices->pairedDeviceExists();
    state_.accountsSupportSecondaryCalling = devices->defaultPairedDeviceExists();
    RWDLog(kCategory, 2, "_accountsSupportRelayCalling - defaultPairedDeviceExists = {}",
           state_.accountsSupportSecondaryCalling ? 1 : 0);
    state_.cloudCallingDevices.clear();
    for (const auto& d : devices->devices())
        state_.cloudCallingDevices.push_back({d.name(), d.modelIdentifier(), d.uniqueIDOverride(),
                                              RWDDevicePhoneNumberURI(d).value_or(""), d.isDefaultPairedDevice()});
    std::sort(state_.cloudCallingDevices.begin(), state_.cloudCallingDevices.end(),
              [](const DWXCloudCallingDevice& a, const DWXCloudCallingDevice& b) { return a.uniqueID < b.uniqueID; });
}

std::optional<DWXCloudCallingDevice> RWDCallCapabilities::primaryDrumvelDevice(bool allowFullDeviceSlots) const {
    auto devices = RWDLKSDeviceManager::sharedInstance();
    std::string localPrimaryID = state_.deviceIDForPhoneNumber(state_.outgoingRelayCallerID);
    std::vector<std::string> ids;
    for (const auto& [id, uri] : state_.drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap) ids.push_back(id);
    std::stable_sort(ids.begin(), ids.end(),
                     [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    std::optional<DWXCloudCallingDevice> last, byDefault, byCallerID;
    for (const auto& id : ids) {
        const auto& uri = state_.drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap.at(id);
        auto device = devices->deviceWithUniqueID(id);
        auto slots = state_.drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap.find(id);
        int64_t remaining = slots == state_.drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap.end() ? 0 : slots->second;
        if (!device || RWDDevicePhoneNumberURI(*device).value_or("") != uri) continue;
        if (!allowFullDeviceSlots && remaining < 1) continue;
        DWXCloudCallingDevice candidate{device->name(), device->modelIdentifier(), device->uniqueIDOverride(), uri,
                                        device->isDefaultPairedDevice()};
        last = candidate;
        if (candidate.defaultPairedDevice) byDefault = candidate;
        if (id == localPrimaryID) byCallerID = candidate;
    }
    if (byDefault) return byDefault;
    if (byCallerID) return byCallerID;
    if (last) {
        std::string list;
        for (const auto& id : ids) list += (list.empty() ? "" : ", ") + id;
        RWDLog(kCategory, 2,
               "No primary Drumvel device found for outgoingRelayCallerID {}. Arbitrarily choosing last active primary "
               "Drumvel device ID from list: ({})",
               state_.outgoingRelayCallerID.empty() ? "(null)" : state_.outgoingRelayCallerID, list);
    }
    return last;
}

bool RWDCallCapabilities::isDrumvelCallingAllowedForCurrentDeviceUsingMapping(const Value& primaryToSecondaries) const {
    if (state_.supportsHostingTelephonyCalls) return state_.supportsDrumvelCalling;
    std::string primaryID;
    if (auto d = RWDLKSDeviceManager::sharedInstance()->defaultPairedDevice(); d && !d->uniqueIDOverride().empty())
        primaryID = d->uniqueIDOverride();
    else
        primaryID = state_.deviceIDForPhoneNumber(state_.outgoingRelayCallerID);
    RWDLog(kCategory, 2,
           "Determining isDrumvelCallingAllowedForCurrentDevice using primaryDeviceID {} and "
           "primaryDeviceIDToAllowedSecondaryDeviceIDsMap {}",
           primaryID.empty() ? "(null)" : primaryID, primaryToSecondaries.description());
    if (primaryID.empty()) return false;
    for (const auto& id : primaryToSecondaries[primaryID].elements())
        if (id.isString() && id.stringValue() == state_.drumvelCallingLocalDeviceID) return true;
    return false;
}

void RWDCallCapabilities::setDrumvelCallingAccountID(const std::string& accountID) {
    if (accountID == drumvelCallingAccountID_) return;
    RWDLog(kCategory, 2, "_setDrumvelCallingAccountID: asking to set account ID from {} to {}",
           drumvelCallingAccountID_.empty() ? "(null)" : drumvelCallingAccountID_, accountID.empty() ? "(null)" : accountID);
    drumvelCallingAccountID_ = accountID;
    DWXTelephonyCapabilitySet(kFNKCapabilityPhoneServices, false,
                              kestros::plist::Dictionary().set("kSetEnabledAssociatedAccountID", accountID).freeze());
}

void RWDCallCapabilities::updateFNKCapabilities() {
    state_.fnkCapabilitiesValid = DWXTelephonyAreCapabilitiesValid();
    state_.wiFiCallingCapabilityInfo = capabilityInfo(kFNKCapabilityAgent2);
    state_.voLTECallingCapabilityInfo = capabilityInfo(kFNKCapabilityAgent);
    state_.drumvelCallingCapabilityInfo = capabilityInfo(kFNKCapabilityPhoneServices);
    Value slots = DWXTelephonyCapabilityRemainingDeviceSlotsForPrimaryDeviceIDs(kFNKCapabilityPhoneServices);
    Value primaryToSecondaries = DWXTelephonyCapabilityPrimaryDeviceIDToAllowedSecondaryDeviceIDsMap(kFNKCapabilityPhoneServices);
    Value accountToSecondaries = DWXTelephonyCapabilityAccountIDToAllowedSecondaryDeviceIDsMap(kFNKCapabilityPhoneServices);
    Value activePrimaries = DWXTelephonyCapabilityActivePrimaryDeviceIDToPhoneNumberURIMap(kFNKCapabilityPhoneServices);
    state_.drumvelCallingLocalDeviceID = DWXTelephonyGetCurrentLKSDeviceID(kFNKCapabilityPhoneServices);
    state_.drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap.clear();
    for (const auto& [id, n] : slots.entries())
        if (n.isNumber()) state_.drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap[id] = n.asInt64();
    state_.drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap.clear();
    for (const auto& [id, uri] : activePrimaries.entries())
        if (uri.isString()) state_.drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap[id] = uri.stringValue();
    state_.drumvelCallingAllowedSecondaryDeviceIDs.clear();
    for (const auto& id : accountToSecondaries[DWXDrumvelAccountID()].elements())
        if (id.isString()) state_.drumvelCallingAllowedSecondaryDeviceIDs.insert(id.stringValue());
    for (const auto& o : canEnableOverrides()) (state_.*o.info).canEnable = o.enable;
    state_.wiFiCallingCurrentlyAvailable = DWXTelephonyCallModelIsWiFiCallingCurrentlyAvailable();
    // The call model has no value of its own for secondary-device calling.
    state_.drumvelCallingCurrentlyAvailable = DWXTelephonyCallModelIsWiFiCallingCurrentlyAvailable();
    state_.wiFiEmergencyCallingAllowed = DWXTelephonyCallModelIsWiFiEmergencyCallingAllowed();
    // D1: a host offers it when it may; a secondary device when a primary device is there at all.
    state_.supportsDrumvelCalling = (state_.supportsHostingTelephonyCalls ? state_.drumvelCallingCapabilityInfo.canEnable
                                                                           : primaryDrumvelDevice(true).has_value()) &&
                                    state_.supportsRelayCalling;
    // D2.
    state_.drumvelCallingAllowedForCurrentDevice =
        state_.supportsDrumvelCalling && isDrumvelCallingAllowedForCurrentDeviceUsingMapping(primaryToSecondaries);
    // D3.
    if (!state_.relayCallingEnabled && !state_.defaultPairedDevice()) state_.drumvelCallingEnabled = false;
    else
        state_.drumvelCallingEnabled = state_.supportsDrumvelCalling && state_.drumvelCallingAllowedForCurrentDevice &&
                                       state_.drumvelCallingCapabilityInfo.enabled;
    if (!state_.supportsHostingTelephonyCalls) {
        auto primary = primaryDrumvelDevice(true);
        setDrumvelCallingAccountID(
            DWXTelephonyCapabilityAccountIDForPrimaryDeviceID(kFNKCapabilityPhoneServices, primary ? primary->uniqueID : ""));
    }
}

void RWDCallCapabilities::updateFNKSystemCapabilities() {
    state_.supportsSimultaneousVoiceAndData =
        state_.supportsHostingTelephonyCalls
            ? DWXTelephonySystemCapabilities().getBool("kSimultaneousCallAndDataCurrentlySupported").value_or(false)
            : true;
}

void RWDCallCapabilities::updateDynamicCapabilitiesAndUpdateClients() {
    updateCallAvailability();
    updateRelayCapabilities();
    updateFNKCapabilities();
    updateClientsWithState();
}

void RWDCallCapabilities::updateClientsWithState() {
    RWDLog(kCategory, 2, "Updating clients with new call capabilities state: {}", state_.debugDescription());
    Value full = state_.toPlist();
    Value pub = state_.publiclyAccessibleCopy().toPlist();
    auto entitled = RWDClientFilterForCapability(std::string(DWXCapabilityAccessCallCapabilities));
    std::shared_ptr<DWXCallCapabilitiesQPCClient> inProcess = inProcessClient_;
    clientManager_->filterClientsEntitledForCapabilityAndPerformBlock(std::nullopt, [full, pub, entitled, inProcess](const RWDClientPtr& c) {
        if (!c->isRemote()) {
            if (c->object() == inProcess) inProcess->capabilityStateUpdated(full);
            return;
        }
        c->connection()->remoteObjectProxy<DWXCallCapabilitiesQPCClient>().call<&DWXCallCapabilitiesQPCClient::capabilityStateUpdated>(
            entitled(*c) ? full : pub);
    });
}

// ---- service ------------------------------------------------------------------------------------

void RWDCallCapabilities::withModify(const char* method, std::function<void()> work) {
    RWDPerformIfClientHasCapability(clientManager_->currentClient(), DWXCapabilityModifyCallCapabilities, work, nullptr,
                                    kCategory, method);
}

void RWDCallCapabilities::callCapabilitiesState(std::function<void(Value)> reply) {
    auto client = clientManager_->currentClient();
    RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - callCapabilitiesState request from {}",
           client ? client->processName() : std::string("(null)"));
    Value chosen;
    RWDPerformIfClientHasCapability(client, DWXCapabilityAccessCallCapabilities, [&] { chosen = state_.toPlist(); },
                                    [&] { chosen = state_.publiclyAccessibleCopy().toPlist(); }, nullptr, nullptr);
    reply(chosen);
}

void RWDCallCapabilities::setCapabilityEnabled(const char* capability, const DWXFNKCapabilityInfo& info, bool enabled,
                                               const char* name) {
    if (info.enabled != enabled) {
        RWDLog(kCategory, 2, "{} asking to change value from {} to {}", name, info.enabled ? 1 : 0, enabled ? 1 : 0);
        DWXTelephonyCapabilitySet(capability, enabled, Value());
    } else {
        RWDLog(kCategory, 2, "{} not updating value. Is currently {} and asked to set to {}", name, info.enabled ? 1 : 0,
               enabled ? 1 : 0);
    }
}

void RWDCallCapabilities::setWiFiCallingEnabled(bool enabled) {
    withModify(RWD_CAP_METHOD("setWiFiCallingEnabled:"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - setWiFiCallingEnabled: {}", enabled ? 1 : 0);
        setCapabilityEnabled(kFNKCapabilityAgent2, state_.wiFiCallingCapabilityInfo, enabled, "_setWiFiCallingEnabled:");
    });
}

void RWDCallCapabilities::setVoLTECallingEnabled(bool enabled) {
    withModify(RWD_CAP_METHOD("setVoLTECallingEnabled:"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - setVoLTECallingEnabled: {}", enabled ? 1 : 0);
        setCapabilityEnabled(kFNKCapabilityAgent, state_.voLTECallingCapabilityInfo, enabled, "_setVoLTECallingEnabled:");
    });
}

void RWDCallCapabilities::setDrumvelCallingEnabled(bool enabled) {
    withModify(RWD_CAP_METHOD("setDrumvelCallingEnabled:"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - setDrumvelCallingEnabled: {}", enabled ? 1 : 0);
        setCapabilityEnabled(kFNKCapabilityPhoneServices, state_.drumvelCallingCapabilityInfo, enabled,
                             "_setDrumvelCallingEnabled:");
    });
}

void RWDCallCapabilities::setRelayCallingEnabled(bool enabled) {
    withModify(RWD_CAP_METHOD("setRelayCallingEnabled:"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - setRelayCallingEnabled: {}", enabled ? 1 : 0);
        if (state_.relayCallingEnabled == enabled) {
            RWDLog(kCategory, 2, "_setRelayCallingEnabled: Not updating value. Is currently {} and asked to set to {}",
                   state_.relayCallingEnabled ? 1 : 0, enabled ? 1 : 0);
            return;
        }
        RWDLog(kCategory, 2, "_setRelayCallingEnabled: Changing value from {} to {}", state_.relayCallingEnabled ? 1 : 0,
               enabled ? 1 : 0);
        RWDLog(kCategory, 2, "_setRelayCallingEnabledDefault: changing value to {}", enabled ? 1 : 0);
        kestros::prefs::setAppValue("relayCallingDisabled", Value(!enabled), DWXBundleIdentifierDialwickFramework);
        kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
        updateDynamicCapabilitiesAndUpdateClients();
    });
}

void RWDCallCapabilities::setRelayCallingEnabledForDeviceWithID(bool enabled, std::string deviceID) {
    withModify(RWD_CAP_METHOD("setRelayCallingEnabled:forDeviceWithID:"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - setRelayCallingEnabled: {} forDeviceWithID: {}", enabled ? 1 : 0,
               deviceID);
        auto it = state_.relayCallingDisabledForDeviceID.find(deviceID);
        bool current = it == state_.relayCallingDisabledForDeviceID.end() || it->second == 0;
        if (current == enabled) {
            RWDLog(kCategory, 2,
                   "_setRelayCallingEnabled:forDeviceWithID: Not updating value. Is currently {} and asked to set to {} for {}",
                   current ? 1 : 0, enabled ? 1 : 0, deviceID);
            return;
        }
        RWDLog(kCategory, 2, "_setRelayCallingEnabled:forDeviceWithID: Changing value from {} to {} for {}", current ? 1 : 0,
               enabled ? 1 : 0, deviceID);
        kestros::plist::Dictionary stored(
            kestros::prefs::copyAppValue("relayCallingDisabledForDeviceID", DWXBundleIdentifierDialwickFramework)
                .value_or(Value::dictionary({})));
        stored.set(deviceID, Value(enabled ? 0 : 1));
        RWDLog(kCategory, 2, "setRelayCallingEnabledDefault:forDeviceWithID: changing value to {} for {}", enabled ? 1 : 0,
               deviceID);
        kestros::prefs::setAppValue("relayCallingDisabledForDeviceID", stored.freeze(), DWXBundleIdentifierDialwickFramework);
        kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
        updateDynamicCapabilitiesAndUpdateClients();
    });
}

void RWDCallCapabilities::setDrumvelCallingAllowedOnSecondaryDeviceWithID(bool allowed, std::string deviceID) {
    withModify(RWD_CAP_METHOD("setDrumvelCallingAllowed:onSecondaryDeviceWithID:"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - setDrumvelCallingAllowed: {} secondaryDeviceID: {}",
               allowed ? 1 : 0, deviceID);
        setDrumvelCallingAllowedOnSecondaryDevice(allowed, deviceID);
    });
}

void RWDCallCapabilities::setDrumvelCallingAllowedOnSecondaryDevice(bool allowed, const std::string& deviceID) {
    bool current = state_.drumvelCallingAllowedSecondaryDeviceIDs.count(deviceID) != 0;
    if (current == allowed) {
        RWDLog(kCategory, 2,
               "_setDrumvelCallingAllowed: not updating value. Is currently {} and asked to set to {} on secondary "
               "device ID {}", current ? 1 : 0, allowed ? 1 : 0, deviceID);
        return;
    }
    auto slots = state_.drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap.find(state_.drumvelCallingLocalDeviceID);
    int64_t remaining = slots == state_.drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap.end() ? 0 : slots->second;
    if (allowed && remaining <= 0) {
        RWDLog(kCategory, 3,
               "_setDrumvelCallingAllowed: not updating value. No device slots remain for this device. Displaying "
               "notification to the user");
        // The exchange shows its dialogs from the main queue, like the rest of the relay components.
        if (auto exchange = drumvelPinExchangeController_)
            kestros::dispatch::Queue::main()->async([exchange] { exchange->displaySlotsFullNotification(); });
        return;
    }
    RWDLog(kCategory, 2, "_setDrumvelCallingAllowed: asking to change value from {} to {} on secondary device ID {}",
           current ? 1 : 0, allowed ? 1 : 0, deviceID);
    DWXTelephonyCapabilitySetAllowedForDevice(kFNKCapabilityPhoneServices, allowed, deviceID);
}

void RWDCallCapabilities::setDrumvelCallingAllowedOnDefaultPairedDevice(bool allowed) {
    withModify(RWD_CAP_METHOD("setDrumvelCallingAllowedOnDefaultPairedDevice:"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - setDrumvelCallingAllowedOnDefaultPairedDevice: {}", allowed ? 1 : 0);
        auto device = state_.defaultPairedDevice();
        if (!device) {
            std::string all;
            for (const auto& d : state_.cloudCallingDevices) all += (all.empty() ? "" : ", ") + d.uniqueID;
            RWDLog(kCategory, 3,
                   "No cloud calling device appears to be a default paired device: ({}). Ignoring "
                   "setDrumvelCallingAllowedOnDefaultPairedDevice request", all);
            return;
        }
        setDrumvelCallingAllowedOnSecondaryDevice(allowed, device->uniqueID);
        if (drumvelPushHandler_) drumvelPushHandler_->setDrumvelCallingAllowedOnDefaultPairedDeviceDefault(allowed);
    });
}

void RWDCallCapabilities::invalidateAndRefreshWiFiCallingProvisioningURL() {
    withModify(RWD_CAP_METHOD("invalidateAndRefreshWiFiCallingProvisioningURL"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - invalidateAndRefreshWiFiCallingProvisioningURL");
        state_.wiFiCallingCapabilityInfo.invalidateProvisioningURL();
        DWXTelephonyCapabilityRefreshAccountStatus(kFNKCapabilityAgent2);
        updateClientsWithState();
    });
}

void RWDCallCapabilities::invalidateAndRefreshDrumvelCallingProvisioningURL() {
    withModify(RWD_CAP_METHOD("invalidateAndRefreshDrumvelCallingProvisioningURL"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - invalidateAndRefreshDrumvelCallingProvisioningURL");
        state_.drumvelCallingCapabilityInfo.invalidateProvisioningURL();
        DWXTelephonyCapabilityRefreshAccountStatus(kFNKCapabilityPhoneServices);
        updateClientsWithState();
    });
}

// The exchange talks to the relay components, which live on the main queue.
void RWDCallCapabilities::requestPinFromPrimaryDevice() {
    withModify(RWD_CAP_METHOD("requestPinFromPrimaryDevice"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - requestPinFromPrimaryDevice");
        if (auto exchange = drumvelPinExchangeController_)
            kestros::dispatch::Queue::main()->async([exchange] { exchange->requestPinFromPrimaryDevice(); });
    });
}

void RWDCallCapabilities::cancelPinRequestFromPrimaryDevice() {
    withModify(RWD_CAP_METHOD("cancelPinRequestFromPrimaryDevice"), [&] {
        RWDLog(kCategory, 2, "DWXCallCapabilitiesQPCServer - cancelPinRequestFromPrimaryDevice");
        if (auto exchange = drumvelPinExchangeController_)
            kestros::dispatch::Queue::main()->async([exchange] { exchange->cancelPinRequestFromPrimaryDevice(); });
    });
}

void RWDCallCapabilities::setDrumvelPinExchangeController(std::shared_ptr<RWDPinExchangeController> c) {
    queue_->async([self = shared_from_this(), c] { self->drumvelPinExchangeController_ = c; });
}

void RWDCallCapabilities::setDrumvelPushHandler(std::shared_ptr<RWDDrumvelPushHandler> h) {
    queue_->async([self = shared_from_this(), h] { self->drumvelPushHandler_ = h; });
}

std::optional<DWXCloudCallingDevice> RWDCallCapabilities::primaryDrumvelDevice() const {
    return queue_->syncValue([this] { return primaryDrumvelDevice(false); });
}

// ---- events ---------------------------------------------------------------------------------------

void RWDCallCapabilities::accountsChanged() {
    RWDLog(kCategory, 2, "Received accounts changed delegate callback");
    std::weak_ptr<RWDCallCapabilities> weak = weak_from_this();
    queue_->async([weak] { if (auto s = weak.lock()) s->updateDynamicCapabilitiesAndUpdateClients(); });
}

void RWDCallCapabilities::visoralAvailabilityChanged() {
    RWDLog(kCategory, 2, "Received Visoral availability changed delegate callback");
    std::weak_ptr<RWDCallCapabilities> weak = weak_from_this();
    queue_->async([weak] { if (auto s = weak.lock()) s->updateDynamicCapabilitiesAndUpdateClients(); });
}

void RWDCallCapabilities::outgoingCallerIDChanged() {
    RWDLog(kCategory, 2, "Received outgoingCallerIDChanged delegate callback");
    std::weak_ptr<RWDCallCapabilities> weak = weak_from_this();
    queue_->async([weak] { if (auto s = weak.lock()) s->updateDynamicCapabilitiesAndUpdateClients(); });
}

void RWDCallCapabilities::deviceListChanged(const kestros::notify::Notification& n) {
    RWDLog(kCategory, 2, "Received device list changed notification: {}", notificationDescription(n));
    std::weak_ptr<RWDCallCapabilities> weak = weak_from_this();
    queue_->async([weak] { if (auto s = weak.lock()) s->updateDynamicCapabilitiesAndUpdateClients(); });
}

void RWDCallCapabilities::telephonyCallModelChanged(const kestros::notify::Notification& n) {
    RWDLog(kCategory, 2, "Received call model changed notification: {}", notificationDescription(n));
    std::weak_ptr<RWDCallCapabilities> weak = weak_from_this();
    queue_->async([weak] {
        auto s = weak.lock();
        if (!s) return;
        s->state_.wiFiCallingCurrentlyAvailable = DWXTelephonyCallModelIsWiFiCallingCurrentlyAvailable();
        s->state_.drumvelCallingCurrentlyAvailable = DWXTelephonyCallModelIsWiFiCallingCurrentlyAvailable();
        s->state_.wiFiEmergencyCallingAllowed = DWXTelephonyCallModelIsWiFiEmergencyCallingAllowed();
        s->updateClientsWithState();
    });
}

void RWDCallCapabilities::updateOutgoingCallerID(const std::string& callerID) {
    std::weak_ptr<RWDCallCapabilities> weak = weak_from_this();
    queue_->async([weak, callerID] {
        if (auto s = weak.lock()) {
            RWDLog(kCategory, 2, "{} with outgoingCallerID {}", "-[RWDCallCapabilities updateOutgoingCallerID:]_block",
                   callerID.empty() ? "(null)" : callerID);
            s->accountsController_->setOutgoingCallerID(callerID);
        }
    });
}

void RWDCallCapabilities::updatePairedHostDeviceCallCapabilitiesState(const DWXCallCapabilitiesState& st) {
    std::weak_ptr<RWDCallCapabilities> weak = weak_from_this();
    queue_->async([weak, st] {
        auto s = weak.lock();
        if (!s) return;
        RWDLog(kCategory, 2, "Updating paired host device state");
        s->pairedHostDeviceState_ = st;
        s->updateCallAvailability();
        s->updateClientsWithState();
        s->savePairedHostDeviceState();
    });
}

DWXCallCapabilitiesState RWDCallCapabilities::state() const {
    if (queue_->isCurrent()) return state_;
    return queue_->syncValue([this] { return state_; });
}

std::string RWDCallCapabilities::debugDescription() const {
    auto s = state();
    auto primary = queue_->isCurrent() ? primaryDrumvelDevice(false)
                                       : queue_->syncValue([this] { return primaryDrumvelDevice(false); });
    return fmt::format("<RWDCallCapabilities {}>\nState: {}\nPrimary Drumvel Device ID -> Secondary Device IDs Map: {}\n"
                       "Primary Drumvel device: {}\nAccounts controller: {}\n",
                       static_cast<const void*>(this), s.debugDescription(),
                       DWXTelephonyCapabilityPrimaryDeviceIDToAllowedSecondaryDeviceIDsMap(kFNKCapabilityPhoneServices).description(),
                       primary ? primary->uniqueID : std::string("(null)"), accountsController_->debugDescription());
}
