#include "QRM/Modules/PhoneServices/DrumvelPrimaryControl.h"

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "QRM/Modules/Nimbrel/LKSConfigSync.h"
#include "QRM/Modules/Nimbrel/NimbrelConfigSync.h"
#include "QRM/Modules/PhoneServices/DrumvelCryptoTransformer.h"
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
#include "kestros/base/Singleton.h"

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

}  // namespace

void DrumvelPrimaryControl::setChannelInstallerForTests(ChannelInstaller installer) {
    testInstaller() = std::move(installer);
}

std::string DrumvelPrimaryControl::accountIdForNumber(const std::string& number) {
    return number.empty() ? std::string() : sha1Hex(number);
}

DrumvelPrimaryControl::DrumvelPrimaryControl(kestros::dispatch::QueuePtr queue, PhoneServicesControl* owner)
    : DrumvelDataModel(kDrumvelPrimaryDevice, std::move(queue), owner) {}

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
    fRecordSync = DariZudazuziRualSync::create(NimbrelConfigSync::create(),
                                               CallServicesFilteredSync::create(w, "configs", config), never);
    fRecordSync->setBootstrapInformation(loadStore());
    fMessageSync = DariZudazuziRualSync::create(CallServicesFilteredSync::create(i, "messages", message),
                                                CallServicesFilteredSync::create(w, "messages", message), never);
    auto queue = getQueue();
    crypto->startKeyExchange(queue, [weak](std::shared_ptr<const std::vector<std::string>>) {
        if (auto self = weak.lock()) self->serviceRefresh(false, false);
    });
    fRecordSync->startSync(queue, [weak](const SyncRecords& records, const SyncKeys& keys) {
        if (auto self = weak.lock()) self->processNimbrelData(records, keys);
    });
    // Requests from the secondaries are answered once the account's slots are built here.
    fMessageSync->startSync(queue, [](const SyncRecords&, const SyncKeys&) {});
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
    fConnections.emplace_back(event::global::phoneNumberAvailable.connect(
        weak, getQueue(), [weak](std::shared_ptr<QRMPhoneNumber> number) {
            auto s = weak.lock();
            if (!s) return;
            s->handlePhoneNumberAvailable(number ? std::optional<std::string>(number->getEntered()) : std::nullopt);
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
    if (bool forced = false; QRMPersistentProperties::getByte("kAccountInvalidationForced", forced) && forced) {
        fAccountInvalidationForced = true;
        FKU_LOG(getLogger(), fku::level::kInfo) << "fAccountInvalidationForced is true at bootup!";
    }
    if (auto metrics = mtx::metrics::getMetricsServerConnection()) {
        auto queue = getQueue();
        metrics->setQueryCallback(kDrumvelSwitchMetricId, [weak, queue](uint32_t) {
            queue->async([weak] {
                if (auto s = weak.lock()) s->submitSwitchMetric();
            });
        });
    }
    FKU_LOG(getLogger(), fku::level::kInfo)
        << "Created, status:" << entitlements::toString(entitlements::EntitlementStatus(fEntitlementResultForDrumvel));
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
    FKU_LOG(method("handlePhoneNumberAvailable"), fku::level::kInfo)
        << "account id was changed from '" << drumvel::redactedId(fAccountId) << "' to '" << drumvel::redactedId(account)
        << "'";
    fAccountId = account;
    if (fCryptoService) fCryptoService->setActiveSecret(fAccountId);
    setDeviceStatus(restoreDeviceStatus());
    PhoneServicesStorage::instance()->setValue(std::string(kLastAccountKey), Value(fAccountId));
    serviceRefresh(false, false);
}

void DrumvelPrimaryControl::handleSIMIsGone() {
    FKU_LOG(method("handleSIMIsGone"), fku::level::kInfo) << "Reference to account removed";
    fAccountId.clear();
    fPhoneNumber.clear();
    serviceRefresh(false, false);
}

void DrumvelPrimaryControl::handleSubscriberChange() {
    FKU_LOG(method("handleSubscriberChange"), fku::level::kInfo) << "Subscriber changed, account dropped";
    dropAccount();
    fAccountInvalidationForced = false;
    QRMPersistentProperties::setByte("kAccountInvalidationForced", false);
    fAccountId.clear();
    fPhoneNumber.clear();
    setDeviceStatus(0);
    setServiceStatus(0);
}

void DrumvelPrimaryControl::handleRestoredFromBackup() {
    FKU_LOG(method("handleRestoredFromBackup"), fku::level::kInfo) << "credentials are going to be invalidated";
    fAccountInvalidationForced = true;
    QRMPersistentProperties::setByte("kAccountInvalidationForced", true);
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

void DrumvelPrimaryControl::dropAccount() {
    if (fAccountId.empty()) return;
    FKU_LOG(method("dropAccount"), fku::level::kInfo) << "account " << drumvel::redactedId(fAccountId) << " dropped";
    if (fRecordSync) {
        if (auto key = makePhoneServicesKey()) setValue(*key, std::nullopt, false);
        if (auto key = makeAssignmentsKey()) setValue(*key, std::nullopt, true);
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
    if (carrierFlag("EnableDrumvelWithoutEntitlement")) return kDrumvelYes;
    switch (isEntitlementAllowed(fEntitlementResultForDrumvel)) {
    case Tristate::True: return kDrumvelYes;
    case Tristate::False: return kDrumvelNo;
    default: return kDrumvelUndecided;
    }
}

std::optional<Value> DrumvelPrimaryControl::copyMainConfig() const {
    auto key = makePhoneServicesKey();
    if (!key) return std::nullopt;
    auto v = PhoneServicesStorage::instance()->copyValue(*key, true, fAccountId);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

void DrumvelPrimaryControl::serviceRefresh(bool userAction, bool reprovisioning) {
    if (fOwner && fOwner->isStopping()) return;
    auto log = method("serviceRefresh");
    FKU_LOG(log, fku::level::kInfo) << "userAction = " << tf(userAction) << ", reprovisioning = " << tf(reprovisioning);
    const auto key = makePhoneServicesKey();
    const auto mainCfg = copyMainConfig();
    const DrumvelDecision allowed = isServiceAllowed();
    const bool switchOn = isSwitchOn(fDeviceStatus);
    int32_t accountState = kIncomplete;
    if (allowed == kDrumvelYes && fOwner) accountState = fOwner->validateAccountStatus(userAction || reprovisioning);
    FKU_LOG(log, fku::level::kInfo) << "fServiceStatus:" << phoneServiceStatusName(fServiceStatus)
                                    << ", serviceAllowed:" << decisionName(allowed) << ", switchIsON:" << tf(switchOn)
                                    << ", accountState:" << accountStatusLevelName(accountState)
                                    << ", accountId:" << (fAccountId.empty() ? "missing" : drumvel::redactedId(fAccountId))
                                    << ", mainCfg:" << (mainCfg ? "present" : "missing");
    if (allowed == kDrumvelUndecided) {
        // The carrier has not decided: keep what runs, drop nothing.
        FKU_LOG(log, fku::level::kInfo) << "entitlement not decided - service left as it is";
    } else {
        const bool ready = allowed == kDrumvelYes && key && accountState != kIncomplete && switchOn && mainCfg;
        if ((fServiceStatus == 1 || mainCfg) && !ready) dropAccount();
        setServiceStatus(ready ? 1 : 0);
    }
    if (fOwner) {
        if (!fOwner->isAwaitingAccountStatus()) fOwner->setForceNotificationIfNeeded(kDrumvel);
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

void DrumvelPrimaryControl::submitSwitchMetric() const {
    mtx::metrics::MetricRecord record;
    record.add(int64_t(isServiceAllowed() == kDrumvelYes ? (fServiceStatus == 1 ? 1 : 0) : 2));
    mtx::metrics::submitMetric(std::move(record), kDrumvelSwitchMetricId);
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
    DrumvelDataModel::dumpState();
    FKU_LOG(method("dumpState"), fku::level::kInfo)
        << "fDeviceStatus: " << wifiCallingSwitchStateName(fDeviceStatus)
        << ", fServiceStatus: " << phoneServiceStatusName(fServiceStatus) << ", fEntitlementResultForDrumvel: "
        << entitlements::toString(entitlements::EntitlementStatus(fEntitlementResultForDrumvel))
        << ", fAccountInvalidationForced: " << tf(fAccountInvalidationForced);
}
