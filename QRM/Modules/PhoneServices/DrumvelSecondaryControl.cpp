/*
 * Runs the secondary's Wi-Fi calling switch and decides when the relay service may be up. Synced
 * records, messages, entitlement events and the user's switch lead to serviceRefresh, which
 * derives the state anew: it applies or drops a configuration through applyNewConfiguration, then
 * moves the service through enforceServiceStatus. The service status, the carrier bundle and the
 * IMS identities are shared with readers elsewhere and guarded by fMutex. init_sync has to come
 * first, since it installs the channels and restores the stored provisioning.
 */
#include "QRM/Modules/PhoneServices/DrumvelSecondaryControl.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "QRM/Modules/Nimbrel/LKSConfigSync.h"
#include "QRM/Modules/PhoneServices/DrumvelCryptoTransformer.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEvents.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/base/Singleton.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"

using kestros::plist::Value;

namespace {

const char* tf(bool b) { return b ? "true" : "false"; }
const char* statusName(int32_t s) {
    return entitlements::toString(entitlements::EntitlementStatus(s));
}
// A reverse search from position 0 can match only at the very start, so the rest of the string is
// not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The holder is allocated once and not freed, so the reset callback can use it at any later point.
// A reset empties the function, after which installChannels builds the real channels again.
DrumvelSecondaryControl::ChannelInstaller& testInstaller() {
    static auto* installer = [] {
        auto* made = new DrumvelSecondaryControl::ChannelInstaller();
        kestros::registerSingletonReset([made] { *made = nullptr; });
        return made;
    }();
    return *installer;
}

}  // namespace

void DrumvelSecondaryControl::setChannelInstallerForTests(ChannelInstaller installer) {
    testInstaller() = std::move(installer);
}

DrumvelSecondaryControl::DrumvelSecondaryControl(kestros::dispatch::QueuePtr queue, PhoneServicesControl* owner)
    : DrumvelDataModel(kDrumvelSecondaryDevice, std::move(queue), owner) {}

DrumvelSecondaryControl::~DrumvelSecondaryControl() {
    // The transaction is the process's; a control that goes keeps none open.
    if (fDrumvelIsNeeded) kestros::qpc::qpc_transaction_end();
}

fku::StaticLogger DrumvelSecondaryControl::method(const char* name) const {
    return makeStaticLogger(std::string("ps.dvs:") + name);
}

// Builds one transport and splits it by key prefix into three channels: "secret." for the crypto
// service, "message." for commands, the rest for records. The order matters: filters and
// paired-device rules are set before the transport is wrapped, and the storage transformer before
// init_sync reads the stored bundle through it.
void DrumvelSecondaryControl::installChannels() {
    if (auto& installer = testInstaller()) return installer(*this);
    FKU_LOG(getLogger(), fku::level::kInfo) << "Using LKS for Drumvel settings sync!";
    // The callbacks below may run after the control is gone, so they hold it weakly and do nothing
    // once it cannot be locked.
    std::weak_ptr<DrumvelDataModel> weak = getWeakSelf();
    auto accepts = [weak](const std::string& key, const std::optional<Value>&) {
        auto self = weak.lock();
        return self && self->isKeyForThisDevice(key);
    };
    auto secret = [weak](const std::string& k, const std::optional<Value>&) { return weak.lock() && startsWith(k, "secret."); };
    auto message = [weak](const std::string& k, const std::optional<Value>&) { return weak.lock() && startsWith(k, "message."); };
    // The exact complement of the two filters above, so that a key goes to one channel only and a
    // new kind of record lands here by default.
    auto config = [weak](const std::string& k, const std::optional<Value>&) {
        return weak.lock() && !startsWith(k, "secret.") && !startsWith(k, "message.");
    };
    auto transport = LKSConfigSync::create("com.quillon.private.alvorn.drumvel.settings", "[w]", accepts);
    // The primary's commands (its secret for this device, a state dump) and the account secrets
    // that seal its records count only from the paired primary itself.
    transport->setPairedDeviceOnlyPrefix(drumvel::kMessagePrefix);
    transport->setPairedDeviceOnlyPrefix("secret.");
    auto w = CallServicesSyncSplitter::create(std::move(transport), "w-aggregation");
    // What reaches the secrets channel has passed that check, so its origin is verified.
    std::shared_ptr<NimbrelCryptoService> crypto = NimbrelCryptoServiceImpl::create(
        CallServicesFilteredSync::create(w, "secrets", secret), [](const std::string&) { return true; });
    fCryptoService = crypto;
    PhoneServicesStorage::instance()->setTransformer(std::make_shared<DrumvelCryptoTransformer>(crypto));
    fRecordSync = CallServicesFilteredSync::create(w, "configs", config);
    // The stored records are given to the channel before startSync.
    fRecordSync->setBootstrapInformation(loadStore());
    fMessageSync = CallServicesFilteredSync::create(w, "messages", message);
    auto queue = getQueue();
    // New keys can change which sealed records are readable, so the device id is looked up again
    // and the whole state is evaluated anew.
    crypto->startKeyExchange(queue, [weak](std::shared_ptr<const std::vector<std::string>>) {
        if (auto self = weak.lock()) {
            self->getLocalDeviceId();
            self->serviceRefresh(false, false);
        }
    });
    fRecordSync->startSync(queue, [weak](const SyncRecords& records, const SyncKeys& keys) {
        auto self = weak.lock();
        if (!self) return;
        // The weak pointer is typed as the base class, but it was taken from this very object, so
        // the cast down holds.
        auto& control = static_cast<DrumvelSecondaryControl&>(*self);
        // Counts for the log only: the changed keys when they come as an array, otherwise the
        // records when they are a dictionary, otherwise 0.
        const size_t count = keys && keys->isArray() ? keys->size() : (records && records->isDictionary() ? records->size() : 0);
        if (control.fRecordSync)
            FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "Received " << count << " record(s) via "
                                                        << control.fRecordSync->copyName();
        self->processNimbrelData(records, keys);
    });
    fMessageSync->startSync(queue, [weak](const SyncRecords& records, const SyncKeys& keys) {
        if (auto self = weak.lock()) static_cast<DrumvelSecondaryControl&>(*self).handleMessages(records, keys);
    });
}

// Brings the control up in a fixed order. The keep-alive comes first because isSwitchOn depends on
// it; the channels come before the stored values because they create the crypto service that the
// account's secret is activated on; the first evaluation comes last, when all restored state is in
// place.
void DrumvelSecondaryControl::init_sync() {
    DrumvelDataModel::init_sync();
    recoverDrumvelKeepAlive();
    auto self = std::static_pointer_cast<DrumvelSecondaryControl>(getWeakSelf().lock());
    namespace ev = event::entitlements;
    fConnections.emplace_back(
        ev::service_token_expired_dv.connectMember(self, getQueue(), &DrumvelSecondaryControl::handleServiceTokenExpired));
    fConnections.emplace_back(
        ev::get_provisioning_update_dv.connectMember(self, getQueue(), &DrumvelSecondaryControl::handleGetProvisioning));
    fConnections.emplace_back(ev::set_drumvel_provisioning_update_dv.connectMember(
        self, getQueue(), &DrumvelSecondaryControl::handleSetProvisioning));
    fConnections.emplace_back(
        ev::entitlement_changed_dv.connectMember(self, getQueue(), &DrumvelSecondaryControl::handleEntitlementUpdate));
    installChannels();
    auto storage = PhoneServicesStorage::instance();
    // The last account is restored from the store so that the sealed values below can be read at
    // start, before any sync has delivered a record.
    if (auto v = storage->copyValue(std::string("last.account")); v && v->isString()) {
        fAccountId = v->stringValue();
        if (!fAccountId.empty() && fCryptoService) fCryptoService->setActiveSecret(fAccountId);
    }
    if (auto [valid, status] = readDeviceStatus(); valid) setDeviceStatus(status);
    // The entitlement starts as allowed, until handleEntitlementUpdate brings a decided result. A
    // restored service can thus come up without waiting for one.
    fEntitlementResultForDrumvel = entitlements::Allowed;
    if (auto v = storage->copyValue(std::string(kAssociatedAccountKey)); v && v->isString())
        fAssociatedAccountID = v->stringValue();
    bool restored = false;
    // Stored provisioning is read with the account id, so without an account nothing is restored
    // and the flag stays as it was.
    if (!fAccountId.empty()) {
        auto log = method("init_sync");
        std::lock_guard l(fMutex);
        auto applied = storage->copyValue(std::string(kProvisioningAppliedKey));
        fProvisioningApplied = applied && applied->isBool() && applied->boolValue();
        // The bundle and identities are looked at only when the stored flag is a true boolean.
        // Entries of the wrong type count as missing and lead to the reset below.
        if (fProvisioningApplied) {
            fCarrierBundle = storage->copyValue(std::string(kCarrierBundleKey), true, fAccountId);
            if (fCarrierBundle && !fCarrierBundle->isDictionary()) fCarrierBundle.reset();
            if (fCarrierBundle) FKU_LOG(log, fku::level::kInfo) << "Loaded CB from local store";
            auto info = storage->copyValue(std::string(kIMSInfoKey), true, fAccountId);
            if (info && info->isDictionary()) {
                IMSInfo read;
                phoneservices::readDrumvelIMSInfo(*info, read);
                fImsInfo = read;
                FKU_LOG(log, fku::level::kInfo) << "Loaded IMS credentials from local store";
            }
        }
        // The bundle and the identities are one provisioning: one without the other is none.
        if (!fCarrierBundle || !fImsInfo) {
            fCarrierBundle.reset();
            fImsInfo.reset();
            fProvisioningApplied = false;
        } else {
            restored = true;
        }
    }
    // Told outside the lock: a listener may read the bundle back at once.
    if (restored) fireBundleChanged(int(BundleChangeType::kBundleChangeTypeCarrierChange));
    FKU_LOG(method("init_sync"), fku::level::kInfo)
        << "Bootup switch is:" << wifiCallingSwitchStateName(fDeviceStatus)
        << ", account ID:" << drumvel::redactedId(fAccountId) << ", fProvisioningApplied:" << tf(fProvisioningApplied);
    std::weak_ptr<DrumvelSecondaryControl> weak = self;
    auto queue = getQueue();
    // The first evaluation goes by way of the global queue and back to the control's own, so it is
    // not run inside init_sync itself.
    kestros::dispatch::Queue::global()->async([weak, queue] {
        queue->async([weak] {
            if (auto s = weak.lock()) s->serviceRefresh(false, false);
        });
    });
    if (auto metrics = mtx::metrics::getMetricsServerConnection()) {
        // Asked on the metrics service's thread, answered on the control's queue.
        metrics->setQueryCallback(kDrumvelHomeCarrierMetricId, [weak, queue](uint32_t) {
            queue->async([weak] {
                if (auto s = weak.lock()) s->submitHomeCarrierMetric();
            });
        });
    }
    FKU_LOG(method("init_sync"), fku::level::kInfo) << "Created";
}

// Tells two audiences: listeners inside the daemon through the event, and clients through the
// environment. Callers must have released fMutex, since a listener may read the bundle at once.
void DrumvelSecondaryControl::fireBundleChanged(int changeType) {
    event::carrier::drumvel_carrier_bundle_setup.fire(BundleChangeType(changeType), WirelessTechnologyList{},
                                                      kBundleTechnologyTypeUnknown);
    phoneServicesEnvironment().sendClientEvent(kFNKEventVoiceCarrierBundleChanged, Value());
}

// ---------------------------------------------------------------------------------------------
// Keep-alive and switch

void DrumvelSecondaryControl::setDrumvelKeepAlive(bool need) {
    auto log = method("setDrumvelKeepAlive");
    const auto path = kestros::root::path(kDrumvelKeepAliveFile);
    std::error_code ec;
    if (need) {
        FKU_LOG(log, fku::level::kInfo) << "Somebody wants us to stay alive";
        std::filesystem::create_directories(path.parent_path(), ec);
        // Append mode creates the file when it is absent and leaves an existing one as it is. The
        // stream's state tells whether it could be opened.
        std::ofstream touch(path, std::ios::app);
        FKU_LOG(log, fku::level::kInfo) << (touch ? "KeepAlive file touched" : "failed to touch KeepAlive file");
        // The file is touched on each call, but the transaction is taken once: two calls with true
        // followed by one with false leave none open.
        if (fDrumvelIsNeeded) {
            FKU_LOG(log, fku::level::kInfo) << "Jetsam assertion already taken";
            return;
        }
        kestros::qpc::qpc_transaction_begin();
        FKU_LOG(log, fku::level::kInfo) << " Jetsam assertion taken";
        fDrumvelIsNeeded = true;
        fWifiClient = kestros::net::WiFiManagerClient::create(1, "Telvane.Drumvel");
        FKU_LOG(log, fku::level::kInfo) << (fWifiClient ? "Wi-Fi client created to keep Wi-Fi up"
                                                        : "failed to create the Wi-Fi client");
        return;
    }
    FKU_LOG(log, fku::level::kInfo) << "We don't need to stay alive";
    // A missing file is not an error: remove then returns false with ec clear, and nothing is
    // logged about the file.
    const bool removed = std::filesystem::remove(path, ec);
    if (ec) FKU_LOG(log, fku::level::kInfo) << "failed to remove KeepAlive file";
    else if (removed) FKU_LOG(log, fku::level::kInfo) << "KeepAlive file removed";
    if (!fDrumvelIsNeeded) {
        FKU_LOG(log, fku::level::kInfo) << "Jetsam assertion wasn't taken";
        return;
    }
    fDrumvelIsNeeded = false;
    kestros::qpc::qpc_transaction_end();
    FKU_LOG(log, fku::level::kInfo) << "Jetsam assertion removed";
    FKU_LOG(log, fku::level::kInfo) << (fWifiClient ? "Wi-Fi client released" : "no Wi-Fi client was present");
    fWifiClient.reset();
}

// The marker file tells whether the process was needed before it ended. The result goes through
// setDrumvelKeepAlive either way; with no file, nothing is held yet and the call only logs.
void DrumvelSecondaryControl::recoverDrumvelKeepAlive() {
    std::error_code ec;
    const bool found = std::filesystem::exists(kestros::root::path(kDrumvelKeepAliveFile), ec);
    FKU_LOG(method("recoverDrumvelKeepAlive"), fku::level::kInfo)
        << (found ? "KeepAlive file found" : "KeepAlive file not found");
    setDrumvelKeepAlive(found);
}

// The device status is 2 for on, 1 for off and 0 for no choice. An explicit choice decides by
// itself; with 0 the keep-alive stands in. So 1 is off even while the keep-alive is held, and 0 is
// on exactly when it is.
bool DrumvelSecondaryControl::isSwitchOn() const { return fDeviceStatus == 2 || (fDeviceStatus == 0 && fDrumvelIsNeeded); }

// The first member says whether the capability can be set at all: it needs a device id and a
// product that supports the secondary role. The second carries the provisioning status for the
// user interface, together with the carrier's URL details when the service is visible.
std::pair<bool, std::optional<Value>> DrumvelSecondaryControl::copyCapabilityCanSet() {
    if (!readDeviceStatus().first) return {false, std::nullopt};
    if (!getProductCapabilities().fPhoneServicesSecondary) return {false, std::nullopt};
    const bool allowed = isServiceAllowed(), visible = isServiceVisible();
    kestros::plist::Dictionary info(visible && fOwner ? fOwner->copyProvisioningURLInfo() : Value::dictionary({}));
    bool inProcess = false;
    // Progress is reported only for a switch that is on and a service that is down for the first
    // time. During a reprovisioning of a working service isEnabled keeps saying on, and this stays
    // false.
    if (!isActive() && !fReprovisioningServiceWasUp && isSwitchOn())
        inProcess = (fOwner && fOwner->isAccountStatusInProgress(fEntitlementResultForDrumvel)) || isRequestInFlight();
    // An allowed service is "in-process", "subscribed" or "not-subscribed", in that order of
    // precedence. One that is visible but not allowed can still be "in-process"; one that is
    // neither is "not-allowed".
    const char* status = allowed ? (inProcess ? "in-process"
                                              : (fOwner && fOwner->getAccountStatus() == kGood ? "subscribed" : "not-subscribed"))
                                 : (visible ? (inProcess ? "in-process" : "not-subscribed") : "not-allowed");
    info.set("accountProvisioningStatus", Value(std::string(status)));
    return {true, info.freeze()};
}

// Only a definite True counts, so an undecided entitlement is treated as not allowed.
bool DrumvelSecondaryControl::isServiceAllowed() const {
    return isEntitlementAllowed(fEntitlementResultForDrumvel) == Tristate::True;
}

bool DrumvelSecondaryControl::isServiceVisible() const {
    return isEntitlementAvailable(fEntitlementResultForDrumvel) == Tristate::True;
}

// Changes only the value in memory and returns whether it differed; writing the device record is
// left to the caller.
bool DrumvelSecondaryControl::setDeviceStatus(int32_t status) {
    if (status == fDeviceStatus) return false;
    FKU_LOG(method("setDeviceStatus"), fku::level::kInfo) << "user switch state changed "
                                                          << wifiCallingSwitchStateName(fDeviceStatus) << " -> "
                                                          << wifiCallingSwitchStateName(status);
    fDeviceStatus = status;
    return true;
}

// Handles the user's switch. It first settles whether the request can be taken, then which choice
// the options express, and finally updates the keep-alive, the status and the service. A refused
// request still fires the capability event, so that clients show the real state again.
void DrumvelSecondaryControl::setEnabled(bool value, const std::optional<Value>& options) {
    auto log = method("setEnabled");
    FKU_LOG(log, fku::level::kInfo) << "val: " << tf(value) << ", " << (options ? "options" : "no options");
    // The refusals come before the keep-alive: a switch-on that is refused holds nothing, while a
    // switch-off always lets it go.
    if (!getLocalDeviceId() || fAccountId.empty()) {
        if (!value) setDrumvelKeepAlive(false);
        FKU_LOG(log, fku::level::kInfo) << "no device ID or account ID yet";
        if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, true);
        return;
    }
    // The device status the user's choice asks for: 2 on, 1 off, 0 when the options name none.
    int wanted = value ? 2 : 1;
    // An example: value true with options that hold only associatedAccount "B" gives wanted 0. The
    // account is remembered and the keep-alive taken, but the device status stays unchanged and
    // the refresh below does not count as a user action.
    if (options && options->isDictionary()) {
        const Value* user = options->get("userPreference");
        const Value* associated = options->get("associatedAccount");
        // Options that name the user's choice replace the switch's value with it (none when not a bool).
        if (user && user->isBool()) wanted = user->boolValue() ? 2 : 1;
        else if (user || associated) wanted = 0;
        // The association is the user's choice of account: kept even when the switch-on is refused.
        if (associated) {
            // An association that is not a string is kept as an empty text. It equals no account
            // id, and a missing account id was refused above, so the status is then not changed
            // further down.
            fAssociatedAccountID = associated->isString() ? associated->stringValue() : std::string();
            PhoneServicesStorage::instance()->setValue(std::string(kAssociatedAccountKey), Value(*fAssociatedAccountID));
        }
    }
    if (value && !isServiceAllowed()) {
        FKU_LOG(log, fku::level::kInfo) << "Drumvel cannot be turned ON since feature is not allowed";
        if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, true);
        return;
    }
    setDrumvelKeepAlive(value);
    if (wanted != 0 && fDeviceStatus != wanted)
        phoneServicesEnvironment().setVoWiFiServiceEnabledByUser(value);
    if (!readDeviceStatus().first) return;
    // The status belongs to the account in use. When the user has associated a different one, the
    // choice is not recorded here, though the evaluation below still runs and sees the mismatch.
    if (wanted != 0 && (!fAssociatedAccountID || *fAssociatedAccountID == fAccountId)) {
        const bool wasOn = isSwitchOn();
        setDeviceStatus(wanted);
        if (isSwitchOn() != wasOn) updateDeviceRecord(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    // A named choice makes this a user action, which validateAccountStatus is told about.
    serviceRefresh(wanted != 0, false);
}

// Takes fMutex, so it must not be called with the lock held.
bool DrumvelSecondaryControl::isActive() const {
    std::lock_guard l(fMutex);
    return fServiceStatus == 1;
}

// True while a step of the provisioning is still to be answered: the account status, either
// provisioning request or the key generation. serviceRefresh keeps the reprovisioning mark, and
// showPopupIfNeeded holds its alert back, for as long as it lasts.
bool DrumvelSecondaryControl::isRequestInFlight() const {
    return (fOwner && fOwner->isAwaitingAccountStatus()) || fAwaitingGetProvisioning || fAwaitingSetProvisioning ||
           fGeneratingKeyAndCsr;
}

// The first member is false only without a device id. No record, a record of another account or
// one without the enable key all give status 0, no choice. Otherwise a true boolean gives 2 and
// anything else gives 1.
std::pair<bool, int32_t> DrumvelSecondaryControl::readDeviceStatus() {
    if (!getLocalDeviceId()) return {false, 0};
    Record record = readRecord(makeDeviceKey());
    if (!record) return {true, 0};
    if (record->getString(drumvel::kAccountKey).value_or("") != fAccountId) return {true, 0};
    const Value* enable = record->get(drumvel::kEnableKey);
    if (!enable) return {true, 0};
    return {true, enable->isBool() && enable->boolValue() ? 2 : 1};
}

// Returns whether the status changed, which lets enforceServiceStatus act on transitions only. The
// old value is copied out under the lock so that the logging can happen after it.
bool DrumvelSecondaryControl::setServiceStatus(int32_t status) {
    int32_t old;
    {
        std::lock_guard l(fMutex);
        if (fServiceStatus == status) return false;
        old = fServiceStatus;
        fServiceStatus = status;
    }
    FKU_LOG(method("setNewServiceStatus"), fku::level::kInfo)
        << "service:" << (status ? "on" : "off") << ", status:" << phoneServiceStatusName(old) << "->"
        << phoneServiceStatusName(status) << ", account id:" << drumvel::redactedId(fAccountId);
    return true;
}

// The identities are copied under the lock and used after it, because the other overload takes
// fMutex again through setServiceStatus.
void DrumvelSecondaryControl::enforceServiceStatus(bool on) {
    std::optional<IMSInfo> info;
    {
        std::lock_guard l(fMutex);
        info = fImsInfo;
    }
    enforceServiceStatus(on, info);
}

// Does nothing when the status is already the one asked for, so repeated evaluations do not reset
// the data access points again. The status is set first, so copyIMSInfo_safe and copyIMSAPN
// already answer for the new state when the environment is told.
void DrumvelSecondaryControl::enforceServiceStatus(bool on, const std::optional<IMSInfo>& info) {
    if (!setServiceStatus(on ? 1 : 0)) return;
    auto log = method("enforceServiceStatus");
    auto& env = phoneServicesEnvironment();
    if (on) {
        env.resetDataApns();
        FKU_LOG(log, fku::level::kInfo) << "DRUMVEL ON";
        env.setRelayCallingSupport(true, info);
    } else {
        FKU_LOG(log, fku::level::kInfo) << "DRUMVEL OFF";
        // The reverse of the order for switching on: relay support goes first, and the access
        // points are reset once it is gone.
        env.setRelayCallingSupport(false, std::nullopt);
        env.resetDataApns();
    }
    nimbrelEmergencyNumbersRefresh(on);
}

// Takes the primary's emergency numbers over while the service is on. They come from the synced
// main configuration, which is used only if its schema version passes validation.
void DrumvelSecondaryControl::nimbrelEmergencyNumbersRefresh(bool on) {
    auto log = method("nimbrelEmergencyNumbersRefresh");
    if (!on) {
        EmergencyNumbers::instance().clearEmergencyNumbers(kNimbrel);
        FKU_LOG(log, fku::level::kInfo) << "Nimbrel emergency number(s) removed";
        return;
    }
    Record cfg = readRecord(makePhoneServicesKey().value_or(""));
    if (!cfg) return;
    auto ver = cfg->getString(drumvel::kVersionKey);
    if (!ver || !validateSchemaVersion(*ver, false)) return;
    if (const Value* map = cfg->get("emergencyNumbers"); map && map->isDictionary()) {
        std::vector<std::string> test, others;
        std::vector<std::pair<std::string, Value>> lists(map->entries().begin(), map->entries().end());
        // Sorted by source so that the result does not depend on the dictionary's order. The
        // sources are the single digits 0 to 7, for which text order and number order agree.
        std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [type, numbers] : lists) {
            if (!numbers.isArray()) continue;
            for (const Value& n : numbers.elements()) {
                if (!n.isString()) continue;
                // Source "7" holds the test numbers; the others are merged without duplicates, the
                // first occurrence keeping its place. From {"0": ["112"], "1": ["112", "911"],
                // "7": ["555"]} come the test list [555] and the other list [112, 911].
                if (type == "7") test.push_back(n.stringValue());
                else if (std::find(others.begin(), others.end(), n.stringValue()) == others.end())
                    others.push_back(n.stringValue());
            }
        }
        FKU_LOG(log, fku::level::kInfo) << "Setting " << test.size() << " test and " << others.size()
                                        << " Nimbrel emergency number(s)";
        if (!test.empty()) EmergencyNumbers::instance().setEmergencyNumbers(kTest, test);
        if (!others.empty()) EmergencyNumbers::instance().setEmergencyNumbers(kNimbrel, others);
    }
    if (!copyIMSConfigValue({"LocalShortCodeNumbers"}, std::nullopt))
        FKU_LOG(log, fku::level::kInfo) << "LocalShortCodeNumbers missing!!!";
}

// The record is submitted in any case, and is empty when the service is off or a code is missing.
// With mcc "001" and mnc "01" it holds "001-01", joined as text so that leading zeros survive.
void DrumvelSecondaryControl::submitHomeCarrierMetric() const {
    mtx::metrics::MetricRecord record;
    {
        std::lock_guard l(fMutex);
        if (fServiceStatus == 1 && fImsInfo && !fImsInfo->mcc.empty() && !fImsInfo->mnc.empty())
            record.add(Value(fImsInfo->mcc + "-" + fImsInfo->mnc));
    }
    mtx::metrics::submitMetric(std::move(record), kDrumvelHomeCarrierMetricId);
}

// Alerts the user once when the switch is on and paired, the account is in use, and yet nothing is
// active or still under way. fProvisioningFailedAlertShown keeps later evaluations from repeating
// the alert.
void DrumvelSecondaryControl::showPopupIfNeeded(bool switchOn, bool paired, bool inUse) {
    const bool active = isActive();
    if (switchOn && paired && inUse && !active && !isRequestInFlight() &&
        !(fOwner && fOwner->isAccountStatusInProgress(fEntitlementResultForDrumvel))) {
        if (fProvisioningFailedAlertShown) return;
        FKU_LOG(method("showPopupIfNeeded"), fku::level::kInfo) << "Showing UI popup";
        auto& env = phoneServicesEnvironment();
        auto text = [&](const char* key, const char* fallback) {
            return env.localizedString("AlertDialog", key).value_or(fallback);
        };
        PhoneServicesAlert alert;
        alert.title = text("CANNOT_ACTIVATE_WIFI_CALLING", "Cannot Activate Wi-Fi Calling");
        alert.message = text("CONTACT_CARRIER_TO_ENABLE_WIFI_CALLS_FORMAT",
                             "To enable Wi-Fi Calls on this account, contact your primary device carrier");
        alert.defaultButton = text("OK", "OK");
        // The localized text may name the carrier through "%s"; the first one is replaced by hand,
        // two characters long. Without a bundle or a CarrierName text the word "carrier" takes its
        // place.
        if (auto at = alert.message.find("%s"); at != std::string::npos) {
            std::string carrier = "carrier";
            if (auto name = copyIMSConfigValue({"CarrierName"}, std::nullopt); name && name->isString())
                carrier = name->stringValue();
            alert.message.replace(at, 2, carrier);
        }
        env.showAlert(alert, [](bool) {});
        fProvisioningFailedAlertShown = true;
        return;
    }
    // A switch that is on with the service still down keeps the mark, so a retry that fails again
    // does not alert twice. Switching off or becoming active clears it, and a later failure is
    // shown again.
    if (switchOn && !active) return;
    fProvisioningFailedAlertShown = false;
}

// Reports the switch as the user should see it. An active service is on. An inactive one is also
// on while a formerly working service is being reprovisioned, or while the switch is on and the
// account check is in progress. The caller gets one boolean and cannot tell active from
// activating.
std::pair<bool, std::optional<Value>> DrumvelSecondaryControl::isEnabled() const {
    const bool active = isActive();
    bool enabled = active, activating = false;
    if (!active) {
        if (fReprovisioningServiceWasUp || !isSwitchOn()) enabled = fReprovisioningServiceWasUp;
        else activating = fOwner && fOwner->isAccountStatusInProgress(fEntitlementResultForDrumvel);
    }
    FKU_LOG(method("isEnabled"), fku::level::kInfo)
        << "Drumvel user switch state is " << wifiCallingSwitchStateName(fDeviceStatus) << " ('"
        << (isSwitchOn() ? "on" : "off") << "'), activating: " << tf(activating)
        << "; service status: " << phoneServiceStatusName(active ? 1 : 0)
        << "; reprovisioining: " << tf(fReprovisioningServiceWasUp) << "; isEnabled return '"
        << tf(enabled || activating) << "'";
    return {enabled || activating, std::nullopt};
}

// ---------------------------------------------------------------------------------------------
// Evaluation and inputs

void DrumvelSecondaryControl::serviceRefresh(bool userAction, bool reprovisioning) {
    if (fOwner && fOwner->isStopping()) return;
    auto log = method("serviceRefresh");
    // Taken before the reprovisioning branch can turn the service off. It is what later marks a
    // service that was working as being reprovisioned.
    const bool wasUp = isActive();
    FKU_LOG(log, fku::level::kInfo) << "userAction:" << tf(userAction) << ", reprovisioning:" << tf(reprovisioning)
                                    << ", service was up:" << tf(wasUp);
    // Reprovisioning drops everything first: the service, then the configuration it ran on, then
    // the provisioning state and the pending requests. With the awaiting flags cleared, the
    // evaluation below can ask anew.
    if (reprovisioning) {
        if (isActive()) enforceServiceStatus(false);
        if (fProvisioningApplied) applyNewConfiguration(false, std::nullopt);
        resetProvisioning();
        fAwaitingGetProvisioning = false;
        fAwaitingSetProvisioning = false;
        if (fOwner) fOwner->resetAccountRequests();
    }
    const bool signedIn = isNimbrelSignedIn();
    bool paired = false, inUse = false, preprovisioned = false, allowed = false, provisioned = false;
    // -1 stands for not evaluated. It remains when any earlier condition fails, and the steps
    // below treat it like an account that is no longer good.
    int32_t accountState = -1;
    Record cfg;
    if (signedIn && getMainCfg(cfg)) {
        paired = true;
        if (isAssociatedAccountInUse()) {
            inUse = true;
            // Remembered while requests are under way, so that isEnabled goes on reporting on
            // during a short outage. It is cleared further down as soon as no request is in
            // flight.
            if (wasUp && !fReprovisioningServiceWasUp) fReprovisioningServiceWasUp = true;
            preprovisioned = checkPreprovisioned(*cfg, true);
            if (preprovisioned) {
                allowed = isServiceAllowed();
                if (allowed && fOwner) accountState = fOwner->validateAccountStatus(userAction || reprovisioning);
                // With a configuration already applied the check is skipped and provisioned stays
                // false; the log marks that case with "*". The conditions below therefore test
                // both flags together.
                if (accountState == 1) provisioned = fProvisioningApplied ? false : checkProvisioned(*cfg, true);
            }
        }
    }
    const bool switchOn = isSwitchOn();
    auto line = [&](const char* prefix) {
        FKU_LOG(log, fku::level::kInfo)
            << prefix << "reprovisioning:" << (reprovisioning ? "yes" : "no ") << " state:"
            << phoneServiceStatusName(isActive() ? 1 : 0) << " switchIsON:[" << switchOn << "]("
            << wifiCallingSwitchStateName(fDeviceStatus) << ") Nimbrel:" << (signedIn ? "signed-in" : "signed-out")
            << " calledID:[" << (inUse ? "in-use" : "mismatch") << "] accountState:[" << accountState
            << "] paired:[" << paired << "] preprovisioned:[" << preprovisioned << "] serviceAllowed:[" << allowed
            << "] provisioned:[" << provisioned << (fProvisioningApplied && !provisioned ? "*" : "")
            << "] applied:[" << fProvisioningApplied << "]";
    };
    line("0 - ");
    // Losing any condition stops the service at once. If the entitlement is withdrawn, for
    // example, allowed is false, accountState stays -1 and this branch runs; the removal further
    // down then drops the configuration too.
    if (isActive() && (!preprovisioned || accountState == -1 || !switchOn || !inUse ||
                       (!fProvisioningApplied && !provisioned)))
        enforceServiceStatus(false);
    if (inUse && accountState == 1 && !fProvisioningApplied && provisioned && switchOn)
        applyNewConfiguration(true, cfg);
    // A mismatch of the associated account alone does not remove the configuration: paired without
    // inUse meets neither half of the condition. The service is off by then, but returning to the
    // account needs no new provisioning.
    if (fProvisioningApplied && (!paired || (inUse && (accountState == -1 || !preprovisioned))))
        applyNewConfiguration(false, cfg);
    // Reached after the apply step, so that a configuration taken up in this same pass starts the
    // service right away.
    if (!isActive() && switchOn && inUse && fProvisioningApplied) enforceServiceStatus(true);
    line("1 - ");
    if (!isRequestInFlight()) {
        fReprovisioningServiceWasUp = false;
        if (fOwner) fOwner->setForceNotificationIfNeeded(kDrumvel);
    }
    if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, false);
    showPopupIfNeeded(switchOn, paired, inUse);
}

void DrumvelSecondaryControl::handleEntitlementUpdate(EntitlementMask, EntitlementMask, EntitlementMask,
                                                      entitlements::EntitlementResults results) {
    auto log = method("handleEntitlementUpdate");
    FKU_LOG(log, fku::level::kInfo)
        << "================================ Evaluate Entitlement Update ================================";
    // Only the result for this service is looked at; the masks are ignored. A decided result that
    // equals the current one causes no evaluation.
    const int32_t status = results.getStatus(kEntitlementTypeDrumvel);
    // Undecided is no news: it never turns a working account off.
    if (status == entitlements::Unknown || status == fEntitlementResultForDrumvel) {
        FKU_LOG(log, fku::level::kInfo) << "Drumvel Entitlement:" << statusName(status) << " - no change";
        return;
    }
    FKU_LOG(log, fku::level::kInfo) << "Drumvel entitlement is changing from " << statusName(fEntitlementResultForDrumvel)
                                    << " to " << statusName(status);
    fEntitlementResultForDrumvel = status;
    serviceRefresh(false, false);
}

void DrumvelSecondaryControl::handleRestoredFromBackup() {
    FKU_LOG(method("handleRestoredFromBackup"), fku::level::kInfo) << "handleRestoredFromBackup";
    serviceRefresh(false, false);
}

// Returns whether the key was this device's own record. The enable flag is mapped as in the
// switch, true to 2 and false to 1, while a deleted record or a missing flag returns to 0, no
// choice.
bool DrumvelSecondaryControl::absorbNimbrelDeviceConfigUpdate(const std::string& key, const Record& newRecord,
                                                              const Record&) {
    if (!getLocalDeviceId() || key != makeDeviceKey()) return false;
    std::optional<bool> enable = newRecord ? newRecord->getBool(drumvel::kEnableKey) : std::nullopt;
    setDeviceStatus(enable ? (*enable ? 2 : 1) : 0);
    return true;
}

// Tells whether a change of the main configuration matters to this device. In doubt the answer is
// true; false is given only for another account's record or when the sole difference lies in slots
// that belong to other devices.
bool DrumvelSecondaryControl::absorbNimbrelMainConfigUpdate(const std::string& key, const Record& newRecord,
                                                            const Record& oldRecord) {
    if (fAccountId.empty()) return true;
    if (accountIdFromPhoneServicesKey(key) != fAccountId) return false;
    if (!newRecord || !oldRecord) return true;
    // The slots and the stamp are taken out before comparing, since the stamp may differ without
    // any change that concerns this device and the slots are compared one by one below.
    auto withoutSlots = [](const Value& r) {
        kestros::plist::Dictionary d(r);
        d.remove(drumvel::kCfgSlotsKey);
        d.remove(drumvel::kStampKey);
        return d.freeze();
    };
    if (withoutSlots(*newRecord) != withoutSlots(*oldRecord)) return true;
    auto device = getLocalDeviceId();
    const int32_t slot = device ? findSlotForDevice(fAccountId, *device) : -1;
    if (slot < 0) return true;
    const Value* a = newRecord->get(drumvel::kCfgSlotsKey);
    const Value* b = oldRecord->get(drumvel::kCfgSlotsKey);
    // The slot number must lie within both arrays before it is used as an index. With slots [A, B]
    // becoming [A, C], a device in slot 0 gets false and one in slot 1 gets true.
    if (a && b && a->isArray() && b->isArray() && size_t(slot) < a->size() && size_t(slot) < b->size()) {
        const Value& x = a->elements()[slot];
        const Value& y = b->elements()[slot];
        if (x.isData() && y.isData()) return x != y;
    }
    return true;
}

// True when this device gained, lost or changed its slot. Going from "0" to "1", or from none to
// "0", counts; other devices moving around does not.
bool DrumvelSecondaryControl::absorbAssignmentsUpdate(const std::string&, const Record& newRecord,
                                                      const Record& oldRecord) {
    auto device = getLocalDeviceId();
    if (!device) return false;
    auto slotOf = [&](const Record& r) -> std::optional<std::string> {
        if (!r) return std::nullopt;
        const Value* map = r->get(drumvel::kAssignmentsKey);
        if (!map || !map->isDictionary()) return std::nullopt;
        for (const auto& [slot, id] : map->entries())
            if (id.isString() && id.stringValue() == *device) return slot;
        return std::nullopt;
    };
    auto a = slotOf(newRecord), b = slotOf(oldRecord);
    return a.has_value() != b.has_value() || (a && b && *a != *b);
}

// Handles the primary's commands. The message key has to be among the changed keys, not just
// present in the records, so that an old message is not carried out again because of an unrelated
// change.
void DrumvelSecondaryControl::handleMessages(const SyncRecords& records, const SyncKeys& changedKeys) {
    auto log = method("handleMessages");
    if (!records || !changedKeys) return;
    bool named = false;
    if (changedKeys->isArray())
        for (size_t i = 0; i < changedKeys->size(); ++i) named = named || changedKeys->getString(i) == drumvel::kMessagePrefix;
    if (!named) {
        // Keys only: a message may carry a secret.
        std::string keys;
        if (changedKeys->isArray())
            for (size_t i = 0; i < changedKeys->size(); ++i)
                keys += (keys.empty() ? "" : ", ") + changedKeys->getString(i).value_or("?");
        FKU_LOG(log, fku::level::kInfo) << "Unknown message received. changes: [" << keys << "]";
        return;
    }
    const Value* message = records->get(drumvel::kMessagePrefix);
    if (!message || !message->isDictionary()) {
        FKU_LOG(log, fku::level::kInfo) << "Message is invalid or of wrong type";
        return;
    }
    auto cmd = message->getString(drumvel::kCommandKey);
    if (!cmd) {
        FKU_LOG(log, fku::level::kInfo) << "Message cmd is invalid or of wrong type";
        return;
    }
    if (*cmd == drumvel::kDumpStateCommand) {
        // The reason comes from the paired device: kept to a log line's worth.
        const std::string reason = "[Companion] " + message->getString(drumvel::kReasonKey).value_or("").substr(0, 256);
        FKU_LOG(log, fku::level::kInfo) << reason;
        // The dump callback is optional; when none is set, the request ends with the log line.
        if (auto& dump = phoneServicesEnvironment().requestRadioDumpState) dump(reason);
    } else if (*cmd == "individualSecret") {
        auto value = message->getData("value");
        if (!value) {
            FKU_LOG(log, fku::level::kInfo) << "Message '" << *cmd << "' is of invalid format";
            return;
        }
        // The same secret can arrive more than once. Stopping here avoids a needless save and
        // evaluation.
        if (isSameIndividualSecret(*value)) {
            FKU_LOG(log, fku::level::kInfo) << "Received duplicated individual encryption key";
            return;
        }
        FKU_LOG(log, fku::level::kInfo) << "Received new individual encryption key";
        // Saved before the evaluation, which may need the new key to read this device's slot.
        saveIndividualEncryptionKey(*value);
        serviceRefresh(false, false);
    } else {
        FKU_LOG(log, fku::level::kInfo) << "Message cmd is not recognized: " << *cmd;
    }
}

void DrumvelSecondaryControl::dumpState() {
    DrumvelDataModel::dumpState();
    auto log = method("dumpState");
    FKU_LOG(log, fku::level::kInfo) << "fDeviceStatus: " << wifiCallingSwitchStateName(fDeviceStatus)
                                    << ", fServiceStatus: " << phoneServiceStatusName(isActive() ? 1 : 0)
                                    << ", fEntitlementResultForDrumvel: " << statusName(fEntitlementResultForDrumvel)
                                    << ", fProvisioningApplied: " << tf(fProvisioningApplied);
    FKU_LOG(log, fku::level::kInfo) << "fAssociatedAccountID: " << drumvel::redactedId(fAssociatedAccountID.value_or(""));
    // Which fields are there, never their values: they are the device's identities.
    auto field = [](const std::optional<std::string>& v) { return v ? "present" : "--"; };
    if (fSetProvisioningResultData)
        FKU_LOG(log, fku::level::kInfo) << "fSetProvisioningResultData: Cert: " << field(fSetProvisioningResultData->certificate)
                                        << ", gateway-local-id: " << field(fSetProvisioningResultData->gatewayLocalId)
                                        << ", ims-private-identity: " << field(fSetProvisioningResultData->imsPrivateIdentity)
                                        << ", ims-public-identity: " << field(fSetProvisioningResultData->imsPublicIdentity);
    else
        FKU_LOG(log, fku::level::kInfo) << "fSetProvisioningResultData: < Not Present >";
    // The account's configuration by its schema version and keys: its values identify the
    // subscriber and carry the carrier's tokens.
    Record cfg;
    // The configuration is read only when this device has a slot in the account; a missing device
    // id is looked up as an empty text. In the other cases the log says it is not present.
    if (!fAccountId.empty() && findSlotForDevice(fAccountId, getLocalDeviceId().value_or("")) != -1)
        cfg = readRecord(drumvel::kPhoneServicesPrefix + fAccountId);
    if (cfg && cfg->isDictionary()) {
        std::string keys;
        for (const auto& [key, value] : cfg->entries()) keys += (keys.empty() ? "" : ", ") + key;
        FKU_LOG(log, fku::level::kInfo) << "Account CFG: {ver: " << cfg->getString(drumvel::kVersionKey).value_or("--")
                                        << "; keys: " << keys << "}";
    } else {
        FKU_LOG(log, fku::level::kInfo) << "Account CFG: < Not Present >";
    }
    FKU_LOG(log, fku::level::kInfo) << "fDrumvelIsNeeded: " << tf(fDrumvelIsNeeded);
    FKU_LOG(log, fku::level::kInfo) << "fAwaitingGetProvisioning: " << tf(fAwaitingGetProvisioning)
                                    << ", fAwaitingSetProvisioning: " << tf(fAwaitingSetProvisioning)
                                    << ", fGeneratingKeyAndCsr: " << tf(fGeneratingKeyAndCsr)
                                    << ", ProvisioningFailedAlertShown: " << tf(fProvisioningFailedAlertShown);
}
