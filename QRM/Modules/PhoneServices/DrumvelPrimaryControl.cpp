#include "QRM/Modules/PhoneServices/DrumvelPrimaryControl.h"

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "QRM/Modules/Nimbrel/LKSConfigSync.h"
#include "QRM/Modules/Nimbrel/NimbrelConfigSync.h"
#include "QRM/Modules/PhoneServices/DrumvelCryptoTransformer.h"
#include "QRM/Modules/PhoneServices/DrumvelRecords.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "Telvane/Source/CarrierServices/ServerUpdater.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "kestros/base/Singleton.h"
#include "kestros/usernotif/Alert.h"

#include <atomic>

using kestros::plist::Value;

namespace {

const char* tf(bool b) { return b ? "true" : "false"; }
const char* decisionName(int32_t d) { return d == kDrumvelYes ? "true" : d == kDrumvelNo ? "false" : "indeterminate"; }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool carrierFlag(const char* key) {
    auto v = phoneServicesEnvironment().copyCarrierIMSConfigValue(key);
    return v && v->isBool() && v->boolValue();
}

DrumvelPrimaryControl::ChannelInstaller& testInstaller() {
    static auto* installer = [] {
        auto* made = new DrumvelPrimaryControl::ChannelInstaller();
        kestros::registerSingletonReset([made] { *made = nullptr; });
        return made;
    }();
    return *installer;
}

// The "calling available on other devices" notice is up (process-wide: one at a time).
std::atomic<bool> sAvailabilityAlertShown{false};

std::optional<std::string> textOf(const Value* v) {
    if (v && v->isString()) return v->stringValue();
    return std::nullopt;
}

uint32_t stampOf(const Value& record) {
    const Value* ts = record.get(drumvel::kStampKey);
    return ts && ts->isNumber() ? static_cast<uint32_t>(ts->asUInt64()) : 0;
}

}  // namespace

bool DrumvelPrimaryControl::isAvailabilityAlertShown() { return sAvailabilityAlertShown; }
void DrumvelPrimaryControl::answerAvailabilityAlertForTests() { sAvailabilityAlertShown = false; }

void DrumvelPrimaryControl::setChannelInstallerForTests(ChannelInstaller installer) {
    testInstaller() = std::move(installer);
}

std::string DrumvelPrimaryControl::accountIdForNumber(const std::string& number) {
    return number.empty() ? std::string() : sha1Hex(number);
}

DrumvelPrimaryControl::DrumvelPrimaryControl(kestros::dispatch::QueuePtr queue, PhoneServicesControl* owner)
    : DrumvelDataModel(kDrumvelPrimaryDevice, std::move(queue), owner),
      authenticationResponseSource([]() -> std::optional<entitlements::AuthenticationResponseData> {
          // Only a client that is already running can have answered.
          if (auto controller = entitlements::CarrierEntitlementsControllerCell::existing())
              return controller->copyAuthenticationResponseData();
          return std::nullopt;
      }) {}

DrumvelPrimaryControl::~DrumvelPrimaryControl() = default;

fku::StaticLogger DrumvelPrimaryControl::method(const char* name) const {
    return makeStaticLogger(std::string("ps.dvp:") + name);
}

void DrumvelPrimaryControl::installChannels() {
    if (auto& installer = testInstaller()) return installer(*this);
    FKU_LOG(getLogger(), fku::level::kInfo) << "Using both Nimbrel and LKS for Drumvel settings sync!";
    std::weak_ptr<DrumvelDataModel> weak = getWeakSelf();
    auto alive = [weak](auto pick) {
        return [weak, pick](const std::string& key, const std::optional<Value>& v) { return weak.lock() && pick(key, v); };
    };
    auto all = [](const std::string&, const std::optional<Value>&) { return true; };
    auto never = [](const std::string&, const std::optional<Value>&) { return false; };
    auto secret = alive([](const std::string& k, const std::optional<Value>&) { return startsWith(k, "secret."); });
    auto message = alive([](const std::string& k, const std::optional<Value>&) { return startsWith(k, "message."); });
    auto config = alive([](const std::string& k, const std::optional<Value>&) {
        return !startsWith(k, "secret.") && !startsWith(k, "message.");
    });
    auto w = CallServicesSyncSplitter::create(
        LKSConfigSync::create("com.quillon.private.alvorn.drumvel.settings", "[w]", all), "w-aggregation");
    auto i = CallServicesSyncSplitter::create(
        LKSConfigSync::create("com.quillon.private.alvorn.drumvel.keys", "[i]", all), "i-aggregation");
    std::shared_ptr<NimbrelCryptoService> crypto = NimbrelCryptoServiceImpl::create(DariZudazuziRualSync::create(
        CallServicesFilteredSync::create(i, "secrets", secret), CallServicesFilteredSync::create(w, "secrets", secret),
        never));
    fCryptoService = crypto;
    PhoneServicesStorage::instance()->setTransformer(std::make_shared<DrumvelCryptoTransformer>(crypto));
    // A record goes on to the other transport only when it brings something new here.
    auto forward = [weak](const std::string& key, const std::optional<Value>& value) {
        auto self = std::static_pointer_cast<DrumvelPrimaryControl>(weak.lock());
        return self && self->isValueChanged(key, value, accountIdFromRecordKey(key));
    };
    fRecordSync = DariZudazuziRualSync::create(NimbrelConfigSync::create(),
                                               CallServicesFilteredSync::create(w, "configs", config), forward);
    fRecordSync->setBootstrapInformation(loadStore());
    fMessageSync = DariZudazuziRualSync::create(CallServicesFilteredSync::create(i, "messages", message),
                                                CallServicesFilteredSync::create(w, "messages", message), never);
    auto queue = getQueue();
    crypto->startKeyExchange(queue, [weak](std::shared_ptr<const std::vector<std::string>>) {
        if (auto self = weak.lock()) self->serviceRefresh(false, false);
    });
    fRecordSync->startSync(queue, [weak](const SyncRecords& records, const SyncKeys& keys) {
        auto self = weak.lock();
        if (!self) return;
        auto& control = static_cast<DrumvelPrimaryControl&>(*self);
        const size_t count =
            keys && keys->isArray() ? keys->size() : (records && records->isDictionary() ? records->size() : 0);
        if (control.fRecordSync)
            FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "Received " << count << " record(s) via "
                                                        << control.fRecordSync->copyName();
        self->processNimbrelData(records, keys);
    });
    std::weak_ptr<DrumvelPrimaryControl> control = std::static_pointer_cast<DrumvelPrimaryControl>(weak.lock());
    fMessageSync->startSync(queue, [control](const SyncRecords& records, const SyncKeys& keys) {
        if (auto self = control.lock()) self->handleMessages(records, keys);
    });
}


void DrumvelPrimaryControl::init_sync() {
    DrumvelDataModel::init_sync();
    setDeviceStatus(0);
    auto storage = PhoneServicesStorage::instance();
    if (auto v = storage->copyValue(std::string(kLastNimbrelVerKey)); v && v->isNumber()) {
        fLastNimbrelVer = uint32_t(v->asInt64());
        FKU_LOG(getLogger(), fku::level::kInfo) << "Restored fLastNimbrelVer " << fLastNimbrelVer;
    }
    auto self = std::static_pointer_cast<DrumvelPrimaryControl>(getWeakSelf().lock());
    std::weak_ptr<DrumvelPrimaryControl> weak = self;
    auto queue = getQueue();
    fConnections.emplace_back(event::global::phoneNumberAvailable.connect(
        weak, queue, [weak](std::shared_ptr<QRMPhoneNumber> number) {
            auto s = weak.lock();
            if (!s) return;
            s->handlePhoneNumberAvailable(number ? std::optional<std::string>(number->getEntered()) : std::nullopt);
        }));
    fConnections.emplace_back(event::entitlements::authentication_response_data.connect(
        weak, queue, [weak](std::optional<entitlements::AuthenticationResponseData> answer) {
            if (auto s = weak.lock()) s->handleAuthenticationResponse(answer);
        }));
    fConnections.emplace_back(event::entitlements::get_provisioning_update.connect(
        weak, queue, [weak](entitlements::EventCause cause, std::shared_ptr<const entitlements::GetProvisioningResults> r) {
            if (auto s = weak.lock()) s->handleGetProvisioning(cause, std::move(r));
        }));
    fConnections.emplace_back(event::entitlements::set_drumvel_provisioning_update.connect(
        weak, queue, [weak](entitlements::EventCause cause, std::shared_ptr<const entitlements::SetProvisioningResults> r) {
            if (auto s = weak.lock()) s->handleSetProvisioning(cause, std::move(r));
        }));
    fConnections.emplace_back(event::dm::omadmComplete.connect(weak, queue, [weak](bool) {
        if (auto s = weak.lock()) s->handleOmadmUpdate();
    }));
    installChannels();
    if (phoneNumberSource)
        if (auto number = phoneNumberSource(); number && !number->empty()) {
            fPhoneNumber = *number;
            fAccountId = accountIdForNumber(fPhoneNumber);
            FKU_LOG(getLogger(), fku::level::kInfo) << "phone number is set, account id: " << drumvel::redactedId(fAccountId);
            if (fCryptoService) fCryptoService->setActiveSecret(fAccountId);
            setDeviceStatus(restoreDeviceStatus());
        }
    fEntitlementResultForDrumvel = phoneServicesEnvironment().entitlementStatus(kEntitlementTypeDrumvel);
    // The carrier may have answered before the control was made: its answer is taken as the event
    // would have brought it, once the control is up.
    if (authenticationResponseSource)
        if (auto answer = authenticationResponseSource())
            queue->async([weak, answer] {
                if (auto s = weak.lock(); s && !s->fAuthenticationResponse) s->handleAuthenticationResponse(answer);
            });
    if (bool forced = false; QRMPersistentProperties::getByte("kAccountInvalidationForced", forced) && forced) {
        fAccountInvalidationForced = true;
        FKU_LOG(getLogger(), fku::level::kInfo) << "fAccountInvalidationForced is true at bootup!";
    }
    if (auto metrics = mtx::metrics::getMetricsServerConnection()) {
        metrics->setQueryCallback(kDrumvelSwitchMetricId, [weak, queue](uint32_t) {
            queue->async([weak] {
                if (auto s = weak.lock()) s->submitSwitchMetric();
            });
        });
    }
    FKU_LOG(getLogger(), fku::level::kInfo)
        << "Created, status:" << entitlements::toString(entitlements::EntitlementStatus(fEntitlementResultForDrumvel));
}

bool DrumvelPrimaryControl::isValueChanged(const std::string& key, const Record& value, const std::string& account) {
    const auto e = evaluateUpdate(key, value, account.empty() ? std::nullopt : std::optional<std::string>(account));
    if (!value) return e.storedValue.has_value();
    return e.accepted;
}

void DrumvelPrimaryControl::saveLastNimbrelVersion() {
    PhoneServicesStorage::instance()->setValue(std::string(kLastNimbrelVerKey), Value(int64_t(fLastNimbrelVer)));
}

// ---------------------------------------------------------------------------------------------
// Account

void DrumvelPrimaryControl::handlePhoneNumberAvailable(const std::optional<std::string>& number) {
    auto log = method("handlePhoneNumberAvailable");
    if (!number || number->empty()) {
        // Every device without a number would share one made-up account: there is none instead.
        FKU_LOG(log, fku::level::kInfo) << "phone number is NOT PROVIDED!";
        return;
    }
    if (*number == fPhoneNumber) return;
    FKU_LOG(log, fku::level::kInfo) << "phone number changed";
    if (!fPhoneNumber.empty()) {
        FKU_LOG(log, fku::level::kInfo) << std::string(112, '*');
        FKU_LOG(log, fku::level::kInfo) << "DRUMVEL ACCOUNT IS GOING TO BE COMPLETELY RE-PROVISIONED because Phone "
                                           "Number has been changed for Subscriber ID";
        FKU_LOG(log, fku::level::kInfo) << std::string(112, '*');
        dropAccount();
    }
    takeAccount(*number);
}

void DrumvelPrimaryControl::takeAccount(const std::string& number) {
    fPhoneNumber = number;
    const std::string account = accountIdForNumber(number);
    if (account == fAccountId) {
        serviceRefresh(false, false);
        return;
    }
    auto log = method("handlePhoneNumberAvailable");
    FKU_LOG(log, fku::level::kInfo) << "account id was changed from '" << drumvel::redactedId(fAccountId) << "' to '"
                                    << drumvel::redactedId(account) << "'";
    fAccountId = account;
    if (fCryptoService) fCryptoService->setActiveSecret(fAccountId);
    setDeviceStatus(restoreDeviceStatus());
    PhoneServicesStorage::instance()->setValue(std::string(kLastAccountKey), Value(fAccountId));
    const bool reprovisioning = fAuthenticationResponse && isAuthResponseChanged(fAuthenticationResponse);
    if (reprovisioning)
        FKU_LOG(log, fku::level::kInfo) << "getAuthentication response changed and affect Drumvel configuration. "
                                           "Re-provisioning requested, if applicable";
    serviceRefresh(false, reprovisioning);
}

void DrumvelPrimaryControl::handleSIMIsGone() {
    FKU_LOG(method("handleSIMIsGone"), fku::level::kInfo) << "Reference to account removed";
    fAccountId.clear();
    fPhoneNumber.clear();
    fFirstAuthResponseCheck = true;
    serviceRefresh(false, false);
}

void DrumvelPrimaryControl::handleSubscriberChange() {
    FKU_LOG(method("handleSubscriberChange"), fku::level::kInfo) << "Subscriber changed, accounts invalidated";
    setServiceStatus(0);
    const std::string previous = fAccountId;
    fAccountId.clear();
    fPhoneNumber.clear();
    cleanupAllAccounts(true);
    auto last = PhoneServicesStorage::instance()->copyValue(std::string(kLastAccountKey));
    if (last && last->isString() && !last->stringValue().empty()) removeAccountRecords(last->stringValue());
    else if (!previous.empty()) removeAccountRecords(previous);
    setDeviceStatus(0);
    fAuthenticationResponse.reset();
    fProvisioningWebSheet.reset();
    fIMSCredentials.reset();
    fAwaitingGetProvisioning = fAwaitingSetProvisioning = fSetProvisioningDisables = false;
    if (fOwner) fOwner->resetAccountRequests();
    fFirstAuthResponseCheck = true;
    fAccountInvalidationNeeded = true;
    forceInvalidation(false);
    serviceRefresh(false, false);
}

void DrumvelPrimaryControl::handleRestoredFromBackup() {
    FKU_LOG(method("handleRestoredFromBackup"), fku::level::kInfo) << "credentials are going to be invalidated";
    forceInvalidation(true);
    serviceRefresh(false, false);
}

void DrumvelPrimaryControl::handleEntitlementUpdate(int32_t status) {
    auto log = method("handleEntitlementUpdate");
    FKU_LOG(log, fku::level::kInfo) << "Drumvel Entitlement:"
                                    << entitlements::toString(entitlements::EntitlementStatus(status));
    if (status == fEntitlementResultForDrumvel) return;
    FKU_LOG(log, fku::level::kInfo) << "Drumvel entitlement is changing from "
                                    << entitlements::toString(entitlements::EntitlementStatus(fEntitlementResultForDrumvel))
                                    << " to " << entitlements::toString(entitlements::EntitlementStatus(status));
    fEntitlementResultForDrumvel = status;
    serviceRefresh(false, false);
}

// ---------------------------------------------------------------------------------------------
// Clean-up

void DrumvelPrimaryControl::dropAccount() {
    if (!fAccountId.empty() && fServiceStatus == 1) {
        fAccountInvalidationNeeded = true;
        if (disableSecondaryCredentials()) invalidateIMSCredentials(std::nullopt, std::nullopt, std::nullopt);
    }
    if (!fAccountId.empty())
        FKU_LOG(method("dropAccount"), fku::level::kInfo) << "account " << drumvel::redactedId(fAccountId) << " dropped";
    fIMSCredentials.reset();
    cleanupAllAccounts(true);
    removeAccountRecords(std::nullopt);
}

void DrumvelPrimaryControl::removeAccountRecords(const std::optional<std::string>& accountArg) {
    const std::string account = accountArg.value_or(fAccountId);
    if (account.empty()) return;
    auto storage = PhoneServicesStorage::instance();
    for (const char* prefix : {drumvel::kPhoneServicesPrefix, drumvel::kAssignmentsPrefix}) {
        const std::string key = prefix + account;
        if (storage->copyValue(key)) setValue(key, std::nullopt, false);
    }
    storage->setValue(drumvel::kLocalKeysPrefix + account, std::nullopt);
}

void DrumvelPrimaryControl::cleanupAllAccounts(bool all) {
    auto log = method("cleanupAllAccounts");
    if (!fDeviceId) return;
    const Value info = compileDeviceListInfo();
    const Value* accounts = info.get(drumvel::kPSAccountList);
    const Value* devices = info.get(drumvel::kPSDeviceList);
    std::vector<std::string> removed;
    auto storage = PhoneServicesStorage::instance();
    if (accounts && accounts->isArray())
        for (const Value& a : accounts->elements()) {
            if (textOf(a.get(drumvel::kPSPrimaryDeviceId)) != fDeviceId) continue;
            auto id = textOf(a.get(drumvel::kPSAccountId));
            if (!id || id->empty() || (!all && *id == fAccountId)) continue;
            removed.push_back(*id);
            setValue(drumvel::kPhoneServicesPrefix + *id, std::nullopt, true);
            setValue(drumvel::kAssignmentsPrefix + *id, std::nullopt, true);
            storage->setValue(drumvel::kLocalKeysPrefix + *id, std::nullopt);
            FKU_LOG(log, fku::level::kInfo) << "Remainings of account " << drumvel::redactedId(*id) << " removed from cloud";
        }
    if (devices && devices->isArray())
        for (const Value& d : devices->elements()) {
            auto account = textOf(d.get(drumvel::kPSAccountId));
            auto device = textOf(d.get(drumvel::kPSDeviceId));
            if (!account || !device || std::find(removed.begin(), removed.end(), *account) == removed.end()) continue;
            setValue(drumvel::kDevicePrefix + *device, std::nullopt, true);
            FKU_LOG(log, fku::level::kInfo) << "Remainings of device " << drumvel::redactedId(*device) << " removed from cloud";
        }
}

// ---------------------------------------------------------------------------------------------
// Decisions

bool DrumvelPrimaryControl::isSwitchOn(int32_t status) const {
    if (status == 0) {
        uint32_t forced = 0;
        if (QRMPersistentProperties::getUInt32("EnableDrumvelByDefault", forced)) return forced != 0;
        return carrierFlag("EnableDrumvelByDefault");
    }
    return status == 2;
}

bool DrumvelPrimaryControl::isDrumvelSupported() const {
    return (phoneServicesEnvironment().supportedEntitlements() & (1u << kEntitlementTypeDrumvel)) ||
           carrierFlag("EnableDrumvelWithoutEntitlement");
}

DrumvelDecision DrumvelPrimaryControl::isServiceCapable() const {
    if (!isDrumvelSupported()) return kDrumvelNo;
    if (carrierFlag("EnableDrumvelWithoutEntitlement")) return kDrumvelYes;
    switch (isEntitlementAvailable(fEntitlementResultForDrumvel)) {
    case Tristate::True: return kDrumvelYes;
    case Tristate::False: return kDrumvelNo;
    default: return kDrumvelUndecided;
    }
}

DrumvelDecision DrumvelPrimaryControl::isServiceAllowed() const {
    if (isServiceCapable() == kDrumvelNo) return kDrumvelNo;
    DrumvelDecision d = kDrumvelYes;
    if (!carrierFlag("EnableDrumvelWithoutEntitlement")) {
        switch (isEntitlementAllowed(fEntitlementResultForDrumvel)) {
        case Tristate::True: d = kDrumvelYes; break;
        case Tristate::False: d = kDrumvelNo; break;
        default: d = kDrumvelUndecided; break;
        }
    }
    auto& src = drumvelPrimarySources();
    if (d == kDrumvelYes && src.usingOMADM() && !src.omadmHasIMSCredentials()) {
        FKU_LOG(method("isServiceAllowed"), fku::level::kInfo) << "OMADM does not have IMS credentials";
        askForOmadmRefresh();
        return kDrumvelNo;
    }
    return d;
}

void DrumvelPrimaryControl::askForOmadmRefresh() const {
    if (fOmadmRefreshRequested) return;
    fOmadmRefreshRequested = true;
    FKU_LOG(method("askForOmadmRefresh"), fku::level::kInfo) << "Asking for OMADM refresh";
    drumvelPrimarySources().startOmadmSession();
}

std::optional<Value> DrumvelPrimaryControl::copyMainConfig() const {
    auto key = makePhoneServicesKey();
    if (!key) return std::nullopt;
    auto v = PhoneServicesStorage::instance()->copyValue(*key, true, fAccountId);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

bool DrumvelPrimaryControl::matchCarrierBundle(const Value& mainCfg, bool carrier) const {
    auto& src = drumvelPrimarySources();
    const std::string current = carrier ? src.carrierBundleName() : src.defaultBundleName();
    if (current.empty()) return true;
    auto stored = textOf(mainCfg.get(carrier ? drumvel::kCarrierBundleNameKey : drumvel::kDefaultBundleNameKey));
    if (stored && *stored == current) return true;
    FKU_LOG(method("matchCarrierBundle"), fku::level::kInfo)
        << "Carrier bundle [" << (stored ? *stored : std::string("no previous CB info")) << "] used for account "
        << drumvel::redactedId(fAccountId) << " differs with current CB [" << current << "]";
    return false;
}

void DrumvelPrimaryControl::serviceRefresh(bool userAction, bool reprovisioning) {
    if (fOwner && fOwner->isStopping()) return;
    auto log = method("serviceRefresh");
    FKU_LOG(log, fku::level::kInfo) << "userAction = " << tf(userAction) << ", reprovisioning = " << tf(reprovisioning);
    const auto key = makePhoneServicesKey();
    auto mainCfg = copyMainConfig();
    const bool createdHere = !mainCfg;
    const bool sealed = !mainCfg && key && isStoredButSealed(*key, fAccountId);
    if (sealed) FKU_LOG(log, fku::level::kInfo) << "mainCfg cannot be opened yet - kept as it is";
    if (mainCfg && key) adjustLastNimbrelVer(*key, *mainCfg);

    bool requested = false;
    if (!mainCfg || reprovisioning || fReprovisioningRequested) {
        requested = reprovisioning;
    } else if (!matchCarrierBundle(*mainCfg, true)) {
        FKU_LOG(log, fku::level::kInfo) << "CB mismatch, reprovisioning required";
        requested = true;
    } else if (!matchCarrierBundle(*mainCfg, false)) {
        FKU_LOG(log, fku::level::kInfo) << "Default bundle mismatch, reprovisioning required";
        requested = true;
    } else if (fAuthenticationResponse && isAuthResponseChanged(fAuthenticationResponse)) {
        FKU_LOG(log, fku::level::kInfo) << "Tokens or credentials mismatch, reprovisioning required";
        requested = true;
    } else if (auto ver = textOf(mainCfg->get(drumvel::kVersionKey)); !ver || !validateSchemaVersion(*ver, true)) {
        FKU_LOG(log, fku::level::kInfo) << "Schema version changed - reprovisioning required";
        requested = true;
    }
    if (requested && !fReprovisioningRequested) {
        fReprovisioningRequested = true;
        fIMSCredentials.reset();
    }
    if (mainCfg) fAccountInvalidationNeeded = false;

    const DrumvelDecision allowed = isServiceAllowed();
    const bool switchOn = isSwitchOn(fDeviceStatus);
    int32_t accountState = kIncomplete;
    if (allowed == kDrumvelYes && fOwner) accountState = fOwner->validateAccountStatus(requested || userAction);
    FKU_LOG(log, fku::level::kInfo)
        << "fServiceStatus:" << phoneServiceStatusName(fServiceStatus)
        << ", isInGetPSASProcess:" << tf(fOwner && fOwner->isAwaitingAccountStatus())
        << ", fAwaitingGetProvisioning:" << tf(fAwaitingGetProvisioning)
        << ", fAwaitingSetProvisioning:" << tf(fAwaitingSetProvisioning) << ", serviceAllowed:" << decisionName(allowed)
        << ", switchIsON:" << tf(switchOn) << ", Nimbrel:signed-in accountState:" << accountStatusLevelName(accountState)
        << ", accountId:" << (fAccountId.empty() ? "missing" : drumvel::redactedId(fAccountId))
        << ", mainCfg:" << (mainCfg ? "present" : "missing") << ", fReprovisioningRequested:" << tf(fReprovisioningRequested);

    if (allowed == kDrumvelYes && fAccountInvalidationForced && !fAccountId.empty() && disableSecondaryCredentials()) {
        FKU_LOG(log, fku::level::kInfo) << "credentials invalidation forced";
        invalidateIMSCredentials(std::nullopt, std::nullopt, std::nullopt);
        fIMSCredentials.reset();
    }

    bool idle = true;
    const bool setUp = !sealed && allowed == kDrumvelYes && !fAwaitingGetProvisioning && !fAwaitingSetProvisioning && key &&
                       switchOn &&
                       ((accountState == kGood && !mainCfg) ||
                        (accountState != kIncomplete && mainCfg && fReprovisioningRequested));
    if (setUp) {
        setupAccount();
        if (fAwaitingGetProvisioning) idle = false;
        else if (!fAwaitingSetProvisioning) mainCfg = copyMainConfig();
    }
    if (idle) idle = !fAwaitingGetProvisioning && !fAwaitingSetProvisioning;

    if (!idle && switchOn) {
        // A request is out: the service stays as it is until its answer.
    } else if (allowed == kDrumvelUndecided) {
        // The carrier has not decided: keep what runs, drop nothing.
        FKU_LOG(log, fku::level::kInfo) << "entitlement not decided - service left as it is";
    } else if (sealed && allowed == kDrumvelYes) {
        // Readable again once the account's secret arrives; until then nothing is dropped.
    } else {
        const bool ready = allowed == kDrumvelYes && key && accountState != kIncomplete && switchOn && mainCfg;
        if ((fServiceStatus == 1 || mainCfg) && !ready) dropAccount();
        setServiceStatus(ready ? 1 : 0);
        if (fServiceStatus == 1 && createdHere) showDrumvelOnSecondaryPopup();
    }
    if (fOwner) {
        if (!fOwner->isAwaitingAccountStatus() && !fAwaitingGetProvisioning && !fAwaitingSetProvisioning) {
            fReprovisioningRequested = false;
            fOwner->setForceNotificationIfNeeded(kDrumvel);
        }
        fOwner->fireEventAboutCapability(kDrumvel, userAction);
    }
}

void DrumvelPrimaryControl::setServiceStatus(int32_t status) {
    if (status == fServiceStatus) return;
    FKU_LOG(method("setNewServiceStatus"), fku::level::kInfo)
        << "service:" << (status ? "on" : "off") << ", status:" << phoneServiceStatusName(fServiceStatus) << "->"
        << phoneServiceStatusName(status) << ", account id:'" << drumvel::redactedId(fAccountId) << "'";
    fServiceStatus = status;
    submitSwitchMetric();
    phoneServicesEnvironment().setRelayFeatureOnly(status == 1);
}

// ---------------------------------------------------------------------------------------------
// Bookkeeping

void DrumvelPrimaryControl::submitSwitchMetric() const {
    // Built only when the metrics service collects it.
    auto metrics = mtx::metrics::getMetricsServerConnection();
    if (!metrics || !metrics->isWanted(kDrumvelSwitchMetricId)) return;
    mtx::metrics::MetricRecord record;
    record.add(int64_t(isServiceAllowed() != kDrumvelYes ? 2 : (isEnabled().first ? 1 : 0)));
    mtx::metrics::submitMetric(std::move(record), kDrumvelSwitchMetricId);
}

DrumvelPrimaryControl::CapabilityInfo DrumvelPrimaryControl::getCapabilityInfo() const {
    CapabilityInfo info;
    info.supported = isDrumvelSupported();
    if (!info.supported) return info;
    const DrumvelDecision capable = isServiceCapable();
    const DrumvelDecision allowed = isServiceAllowed();
    info.capable = capable == kDrumvelYes;
    info.allowed = allowed == kDrumvelYes;
    kestros::plist::Dictionary d;
    if (info.capable) {
        if (allowed != kDrumvelNo && fOwner) {
            d = kestros::plist::Dictionary(fOwner->copyProvisioningURLInfo());
        } else if (fProvisioningWebSheet) {
            kestros::plist::Dictionary sheet;
            sheet.set("URL", Value(fProvisioningWebSheet->url));
            if (fProvisioningWebSheet->postData) {
                const std::string& p = *fProvisioningWebSheet->postData;
                sheet.set("postData", Value::data(kestros::plist::Bytes(p.begin(), p.end())));
            }
            d.set("accountProvisioningURL", sheet.freeze());
        }
    }
    const bool inProgress = isSwitchOn(fDeviceStatus) && fServiceStatus != 1 &&
                            ((fOwner && (fOwner->isAccountStatusInProgress(fEntitlementResultForDrumvel) ||
                                         fOwner->isAwaitingAccountStatus())) ||
                             fAwaitingGetProvisioning || fAwaitingSetProvisioning);
    const char* status;
    if (info.allowed)
        status = inProgress ? "in-process" : (fOwner && fOwner->getAccountStatus() == kGood ? "subscribed" : "not-subscribed");
    else
        status = !info.capable ? "not-allowed" : inProgress ? "in-process" : "not-subscribed";
    d.set("accountProvisioningStatus", Value(status));
    info.dictionary = d.freeze();
    return info;
}

void DrumvelPrimaryControl::showDrumvelOnSecondaryPopup() {
    auto log = method("showDrumvelOnSecondaryPopup");
    bool expected = false;
    if (!sAvailabilityAlertShown.compare_exchange_strong(expected, true)) return;
    auto& env = phoneServicesEnvironment();
    auto text = [&](const char* key, const char* fallback) {
        auto t = env.localizedString ? env.localizedString("AlertDialog", key) : std::nullopt;
        return t.value_or(fallback);
    };
    auto& src = drumvelPrimarySources();
    const bool wlan = src.isWapi();
    const std::string button = text("OK", "OK");
    const std::string title =
        wlan ? text("CALLING_AVAILABLE_ON_OTHER_DEVICES_TITLE_WLAN", "WLAN Calling for Other Devices")
             : text("CALLING_AVAILABLE_ON_OTHER_DEVICES_TITLE_WIFI", "Wi-Fi Calling for Other Devices");
    const std::string message =
        wlan ? text("CALLING_AVAILABLE_ON_OTHER_DEVICES_MESSAGE_WLAN",
                    "WLAN Calling is now available for other devices on your Nimbrel account.")
             : text("CALLING_AVAILABLE_ON_OTHER_DEVICES_MESSAGE_WIFI",
                    "Wi-Fi Calling is now available for other devices on your Nimbrel account.");
    // The answer (on the main queue) only takes the alert down: the flag is process-wide, so the
    // handler needs nothing of this control.
    const bool made = src.showAvailabilityAlert(title, message, button, [](int32_t response) {
        if (response == kestros::usernotif::kAlertCancelResponse)
            FKU_LOG(makeStaticLogger("ps.dvp:showDrumvelOnSecondaryPopup"), fku::level::kInfo)
                << "Could not create showDrumvelOnSecondaryPopup notification (1)";
        sAvailabilityAlertShown = false;
    });
    if (!made) {
        FKU_LOG(log, fku::level::kInfo) << "Could not create showDrumvelOnSecondaryPopup notification (2)";
        sAvailabilityAlertShown = false;
        return;
    }
    FKU_LOG(log, fku::level::kInfo) << "DrumvelOnSecondaryPopup notification shown";
}

void DrumvelPrimaryControl::adjustLastNimbrelVer(const std::string& key, const Value& mainCfg) {
    auto log = getLogger();
    auto old = [&](const Value& record) {
        auto [major, minor] = parseSchemaVer(textOf(record.get(drumvel::kVersionKey)).value_or(""));
        return major <= 2 && minor <= 2;
    };
    const uint32_t t1 = stampOf(mainCfg);
    const auto assignKey = makeAssignmentsKey();
    const auto assignments = copyAssignments();
    const uint32_t t2 = assignments ? stampOf(*assignments) : 0;
    const uint32_t before = fLastNimbrelVer;
    auto raise = [&](uint32_t to, const std::string& from) {
        FKU_LOG(log, fku::level::kInfo) << "fLastNimbrelVer adjusted from " << fLastNimbrelVer << " to " << to
                                        << " taken from " << from;
        fLastNimbrelVer = to;
    };
    if (old(mainCfg)) {
        if (fLastNimbrelVer < t1) raise(t1, key);
        if (assignments && old(*assignments) && fLastNimbrelVer < t2) raise(t2, assignKey.value_or(""));
        if (fLastNimbrelVer < drumvel::kMigrationMinimumVersion) {
            FKU_LOG(log, fku::level::kInfo) << "fLastNimbrelVer adjusted from " << fLastNimbrelVer
                                            << " to migration min " << drumvel::kMigrationMinimumVersion;
            fLastNimbrelVer = drumvel::kMigrationMinimumVersion;
        }
    } else if (fLastNimbrelVer == 0 && t1 != 0 && t2 != 0) {
        fLastNimbrelVer = std::max(t1, t2);
    }
    if (fLastNimbrelVer != before) saveLastNimbrelVersion();
}

// ---------------------------------------------------------------------------------------------
// The user's switch

bool DrumvelPrimaryControl::setDeviceStatus(int32_t status) {
    if (status == fDeviceStatus) return false;
    FKU_LOG(method("setDeviceStatus"), fku::level::kInfo) << "user switch state changed "
                                                          << wifiCallingSwitchStateName(fDeviceStatus) << " -> "
                                                          << wifiCallingSwitchStateName(status);
    fDeviceStatus = status;
    return true;
}

int32_t DrumvelPrimaryControl::restoreDeviceStatus() {
    auto log = method("restoreDeviceStatus");
    if (fAccountId.empty()) {
        FKU_LOG(log, fku::level::kInfo) << "no account id";
        return 0;
    }
    auto storage = PhoneServicesStorage::instance();
    if (auto v = storage->copyValue(kDrumvelSwitchStatusPrefix + fAccountId); v && v->isNumber()) {
        FKU_LOG(log, fku::level::kInfo) << "last known user switch state is: " << wifiCallingSwitchStateName(int32_t(v->asInt64()));
        return int32_t(v->asInt64());
    }
    FKU_LOG(log, fku::level::kInfo) << "no saved user switch state for account " << drumvel::redactedId(fAccountId);
    // A configuration made while the default was off was made because the user switched it on.
    if (!isSwitchOn(0) && storage->copyValue(std::string(drumvel::kPhoneServicesPrefix) + fAccountId)) {
        saveDeviceStatus(2);
        return 2;
    }
    return 0;
}

void DrumvelPrimaryControl::saveDeviceStatus(int32_t status) {
    if (fAccountId.empty()) {
        FKU_LOG(method("saveDeviceStatus"), fku::level::kInfo) << "no account id";
        return;
    }
    const std::string key = kDrumvelSwitchStatusPrefix + fAccountId;
    auto storage = PhoneServicesStorage::instance();
    auto stored = storage->copyValue(key);
    if (status == 0) {
        if (stored) storage->setValue(key, std::nullopt);
    } else if (!stored || !stored->isNumber() || stored->asInt64() != status) {
        storage->setValue(key, Value(int64_t(status)));
    }
}

void DrumvelPrimaryControl::setEnabled(bool on) {
    auto log = method("setEnabled");
    if (on && isServiceCapable() != kDrumvelYes) {
        FKU_LOG(log, fku::level::kInfo) << "Drumvel cannot be turned ON since feature is not allowed";
        if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, true);
        return;
    }
    if (fAccountId.empty()) {
        FKU_LOG(log, fku::level::kInfo) << "no account id";
        if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, true);
        return;
    }
    FKU_LOG(log, fku::level::kInfo) << "UI requests to " << (on ? "enable" : "disable") << " Drumvel";
    setDeviceStatus(on ? 2 : 1);
    saveDeviceStatus(fDeviceStatus);
    serviceRefresh(true, false);
}

std::pair<bool, std::optional<Value>> DrumvelPrimaryControl::isEnabled() const {
    const bool on = isSwitchOn(fDeviceStatus);
    const bool activating =
        fServiceStatus != 1 && on && fOwner && fOwner->isAccountStatusInProgress(fEntitlementResultForDrumvel);
    const bool enabled = fServiceStatus == 1 || activating;
    FKU_LOG(method("isEnabled"), fku::level::kInfo)
        << "Drumvel user switch state is " << wifiCallingSwitchStateName(fDeviceStatus) << " ('" << (on ? "on" : "off")
        << "'), activating: " << tf(activating) << "; service status: " << phoneServiceStatusName(fServiceStatus)
        << "; isEnabled return '" << tf(enabled) << "'";
    return {enabled, std::nullopt};
}

void DrumvelPrimaryControl::enableDevice(const std::string&) const {
    FKU_LOG(method("enableDevice"), fku::level::kInfo) << "enableDevice IS NOT SUPPORTED on primary device";
}

void DrumvelPrimaryControl::disableDevice(const std::string&) const {
    FKU_LOG(method("disableDevice"), fku::level::kInfo) << "disableDevice IS NOT SUPPORTED on primary device";
}

void DrumvelPrimaryControl::dumpState() {
    requestDumpState();
    DrumvelDataModel::dumpState();
    auto log = method("dumpState");
    FKU_LOG(log, fku::level::kInfo) << "fDeviceStatus: " << wifiCallingSwitchStateName(fDeviceStatus)
                                    << ", fServiceStatus: " << phoneServiceStatusName(fServiceStatus)
                                    << ", fEntitlementResultForDrumvel: "
                                    << entitlements::toString(entitlements::EntitlementStatus(fEntitlementResultForDrumvel));
    FKU_LOG(log, fku::level::kInfo) << "fAwaitingGetProvisioning: " << tf(fAwaitingGetProvisioning)
                                    << ", fAwaitingSetProvisioning: " << tf(fAwaitingSetProvisioning)
                                    << ", fAuthenticationResponse: "
                                    << (fAuthenticationResponse ? entitlements::describe(fAuthenticationResponse)
                                                                : std::string("< Not Present >"));
    FKU_LOG(log, fku::level::kInfo) << "fReprovisioningRequested: " << tf(fReprovisioningRequested)
                                    << ", fAccountInvalidationNeeded: " << tf(fAccountInvalidationNeeded)
                                    << ", fAccountInvalidationForced: " << tf(fAccountInvalidationForced);
}
