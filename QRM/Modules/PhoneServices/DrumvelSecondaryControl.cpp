#include "QRM/Modules/PhoneServices/DrumvelSecondaryControl.h"

#include <filesystem>
#include <fstream>

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "QRM/Modules/Nimbrel/LKSConfigSync.h"
#include "QRM/Modules/PhoneServices/DrumvelCryptoTransformer.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEvents.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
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
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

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

void DrumvelSecondaryControl::installChannels() {
    if (auto& installer = testInstaller()) return installer(*this);
    FKU_LOG(getLogger(), fku::level::kInfo) << "Using LKS for Drumvel settings sync!";
    std::weak_ptr<DrumvelDataModel> weak = getWeakSelf();
    auto accepts = [weak](const std::string& key, const std::optional<Value>&) {
        auto self = weak.lock();
        return self && self->isKeyForThisDevice(key);
    };
    auto secret = [weak](const std::string& k, const std::optional<Value>&) { return weak.lock() && startsWith(k, "secret."); };
    auto message = [weak](const std::string& k, const std::optional<Value>&) { return weak.lock() && startsWith(k, "message."); };
    auto config = [weak](const std::string& k, const std::optional<Value>&) {
        return weak.lock() && !startsWith(k, "secret.") && !startsWith(k, "message.");
    };
    auto transport = LKSConfigSync::create("com.quillon.private.alvorn.drumvel.settings", "[w]", accepts);
    // The primary's commands (its secret for this device, a state dump) count only from the
    // paired primary itself.
    transport->setPairedDeviceOnlyPrefix(drumvel::kMessagePrefix);
    auto w = CallServicesSyncSplitter::create(std::move(transport), "w-aggregation");
    std::shared_ptr<NimbrelCryptoService> crypto =
        NimbrelCryptoServiceImpl::create(CallServicesFilteredSync::create(w, "secrets", secret));
    fCryptoService = crypto;
    PhoneServicesStorage::instance()->setTransformer(std::make_shared<DrumvelCryptoTransformer>(crypto));
    fRecordSync = CallServicesFilteredSync::create(w, "configs", config);
    fRecordSync->setBootstrapInformation(loadStore());
    fMessageSync = CallServicesFilteredSync::create(w, "messages", message);
    auto queue = getQueue();
    crypto->startKeyExchange(queue, [weak](std::shared_ptr<const std::vector<std::string>>) {
        if (auto self = weak.lock()) {
            self->getLocalDeviceId();
            self->serviceRefresh(false, false);
        }
    });
    fRecordSync->startSync(queue, [weak](const SyncRecords& records, const SyncKeys& keys) {
        if (auto self = weak.lock()) self->processNimbrelData(records, keys);
    });
    fMessageSync->startSync(queue, [weak](const SyncRecords& records, const SyncKeys& keys) {
        if (auto self = weak.lock()) static_cast<DrumvelSecondaryControl&>(*self).handleMessages(records, keys);
    });
}

void DrumvelSecondaryControl::init_sync() {
    DrumvelDataModel::init_sync();
    recoverDrumvelKeepAlive();
    auto self = std::static_pointer_cast<DrumvelSecondaryControl>(getWeakSelf().lock());
    fConnections.emplace_back(event::entitlements::entitlement_changed_dv.connectMember(
        self, getQueue(), &DrumvelSecondaryControl::handleEntitlementUpdate));
    installChannels();
    auto storage = PhoneServicesStorage::instance();
    if (auto v = storage->copyValue(std::string("last.account")); v && v->isString()) {
        fAccountId = v->stringValue();
        if (!fAccountId.empty() && fCryptoService) fCryptoService->setActiveSecret(fAccountId);
    }
    fEntitlementResultForDrumvel = entitlements::Allowed;
    if (auto v = storage->copyValue(std::string(kAssociatedAccountKey)); v && v->isString())
        fAssociatedAccountID = v->stringValue();
    FKU_LOG(method("init_sync"), fku::level::kInfo)
        << "Bootup switch is:" << wifiCallingSwitchStateName(fDeviceStatus)
        << ", account ID:" << drumvel::redactedId(fAccountId);
    std::weak_ptr<DrumvelSecondaryControl> weak = self;
    auto queue = getQueue();
    kestros::dispatch::Queue::global()->async([weak, queue] {
        queue->async([weak] {
            if (auto s = weak.lock()) s->serviceRefresh(false, false);
        });
    });
    FKU_LOG(method("init_sync"), fku::level::kInfo) << "Created";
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
        std::ofstream touch(path, std::ios::app);
        FKU_LOG(log, fku::level::kInfo) << (touch ? "KeepAlive file touched" : "failed to touch KeepAlive file");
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
    const bool removed = std::filesystem::remove(path, ec);
    FKU_LOG(log, fku::level::kInfo) << (ec ? "failed to remove KeepAlive file" : removed ? "KeepAlive file removed" : "");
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

void DrumvelSecondaryControl::recoverDrumvelKeepAlive() {
    std::error_code ec;
    const bool found = std::filesystem::exists(kestros::root::path(kDrumvelKeepAliveFile), ec);
    FKU_LOG(method("recoverDrumvelKeepAlive"), fku::level::kInfo)
        << (found ? "KeepAlive file found" : "KeepAlive file not found");
    setDrumvelKeepAlive(found);
}

bool DrumvelSecondaryControl::isSwitchOn() const { return fDeviceStatus == 2 || (fDeviceStatus == 0 && fDrumvelIsNeeded); }

bool DrumvelSecondaryControl::isServiceAllowed() const {
    return isEntitlementAllowed(fEntitlementResultForDrumvel) == Tristate::True;
}

bool DrumvelSecondaryControl::isServiceVisible() const {
    return isEntitlementAvailable(fEntitlementResultForDrumvel) == Tristate::True;
}

bool DrumvelSecondaryControl::setDeviceStatus(int32_t status) {
    if (status == fDeviceStatus) return false;
    FKU_LOG(method("setDeviceStatus"), fku::level::kInfo) << "user switch state changed "
                                                          << wifiCallingSwitchStateName(fDeviceStatus) << " -> "
                                                          << wifiCallingSwitchStateName(status);
    fDeviceStatus = status;
    return true;
}

void DrumvelSecondaryControl::setEnabled(bool value, const std::optional<Value>& options) {
    auto log = method("setEnabled");
    FKU_LOG(log, fku::level::kInfo) << "val: " << tf(value) << ", " << (options ? "options" : "no options");
    // The refusals come first: a switch-on that is refused holds nothing.
    if (!getLocalDeviceId() || fAccountId.empty()) {
        FKU_LOG(log, fku::level::kInfo) << "no device ID or account ID yet";
        if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, true);
        return;
    }
    if (value && !isServiceAllowed()) {
        FKU_LOG(log, fku::level::kInfo) << "Drumvel cannot be turned ON since feature is not allowed";
        if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, true);
        return;
    }
    setDrumvelKeepAlive(value);
    std::optional<bool> preference = value;
    if (options && options->isDictionary()) {
        const Value* user = options->get("userPreference");
        const Value* associated = options->get("associatedAccount");
        if (user || associated) preference = user && user->isBool() ? std::optional<bool>(user->boolValue()) : std::nullopt;
        if (associated) {
            fAssociatedAccountID = associated->isString() ? associated->stringValue() : std::string();
            PhoneServicesStorage::instance()->setValue(std::string(kAssociatedAccountKey), Value(*fAssociatedAccountID));
        }
    }
    if (preference && (*preference ? fDeviceStatus != 2 : fDeviceStatus != 1))
        phoneServicesEnvironment().setVoWiFiServiceEnabledByUser(value);
    if (preference && (!fAssociatedAccountID || *fAssociatedAccountID == fAccountId))
        setDeviceStatus(*preference ? 2 : 1);
    serviceRefresh(preference.has_value(), false);
}

bool DrumvelSecondaryControl::isActive() const {
    std::lock_guard l(fMutex);
    return fServiceStatus == 1;
}

void DrumvelSecondaryControl::enforceServiceStatus(bool on, const std::optional<IMSInfo>& info) {
    {
        std::lock_guard l(fMutex);
        if (fServiceStatus == (on ? 1 : 0)) return;
        fServiceStatus = on ? 1 : 0;
    }
    FKU_LOG(method("enforceServiceStatus"), fku::level::kInfo) << (on ? "DRUMVEL ON" : "DRUMVEL OFF");
    phoneServicesEnvironment().setRelayCallingSupport(on, info);
}

std::pair<bool, std::optional<Value>> DrumvelSecondaryControl::isEnabled() const {
    const bool active = isActive();
    const bool activating = !active && isSwitchOn() && fOwner && fOwner->isAccountStatusInProgress(fEntitlementResultForDrumvel);
    FKU_LOG(method("isEnabled"), fku::level::kInfo)
        << "Drumvel user switch state is " << wifiCallingSwitchStateName(fDeviceStatus) << " ('"
        << (isSwitchOn() ? "on" : "off") << "'), activating: " << tf(activating)
        << "; service status: " << phoneServiceStatusName(active ? 1 : 0) << "; isEnabled return '"
        << tf(active || activating) << "'";
    return {active || activating, std::nullopt};
}

// ---------------------------------------------------------------------------------------------
// Evaluation and inputs

void DrumvelSecondaryControl::serviceRefresh(bool userAction, bool reprovisioning) {
    if (fOwner && fOwner->isStopping()) return;
    FKU_LOG(method("serviceRefresh"), fku::level::kInfo)
        << "userAction:" << tf(userAction) << ", reprovisioning:" << tf(reprovisioning) << ", service was up:"
        << tf(isActive()) << ", switchIsON:" << tf(isSwitchOn()) << ", serviceAllowed:" << tf(isServiceAllowed());
    if (fOwner) {
        if (!fOwner->isAwaitingAccountStatus()) fOwner->setForceNotificationIfNeeded(kDrumvel);
        fOwner->fireEventAboutCapability(kDrumvel, false);
    }
}

void DrumvelSecondaryControl::handleEntitlementUpdate(EntitlementMask, EntitlementMask, EntitlementMask,
                                                      entitlements::EntitlementResults results) {
    auto log = method("handleEntitlementUpdate");
    FKU_LOG(log, fku::level::kInfo)
        << "================================ Evaluate Entitlement Update ================================";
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

bool DrumvelSecondaryControl::absorbNimbrelDeviceConfigUpdate(const std::string& key, const Record& newRecord,
                                                              const Record&) {
    if (!getLocalDeviceId() || key != makeDeviceKey()) return false;
    std::optional<bool> enable = newRecord ? newRecord->getBool(drumvel::kEnableKey) : std::nullopt;
    setDeviceStatus(enable ? (*enable ? 2 : 1) : 0);
    return true;
}

void DrumvelSecondaryControl::handleMessages(const SyncRecords& records, const SyncKeys& changedKeys) {
    auto log = method("handleMessages");
    if (!records || !changedKeys) return;
    bool named = false;
    if (changedKeys->isArray())
        for (size_t i = 0; i < changedKeys->size(); ++i) named = named || changedKeys->getString(i) == drumvel::kMessagePrefix;
    if (!named) {
        // Keys only: a message may carry a secret.
        FKU_LOG(log, fku::level::kInfo) << "Unknown message received";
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
        FKU_LOG(log, fku::level::kInfo) << "[Companion] " << message->getString(drumvel::kReasonKey).value_or("");
        event::global::dumpState.fire();
    } else if (*cmd == "individualSecret") {
        auto value = message->getData("value");
        if (!value) {
            FKU_LOG(log, fku::level::kInfo) << "Message '" << *cmd << "' is of invalid format";
            return;
        }
        if (*value == fIndividualSecret) {
            FKU_LOG(log, fku::level::kInfo) << "Received duplicated individual encryption key";
            return;
        }
        FKU_LOG(log, fku::level::kInfo) << "Received new individual encryption key";
        saveIndividualEncryptionKey(*value);
        serviceRefresh(false, false);
    } else {
        FKU_LOG(log, fku::level::kInfo) << "Message cmd is not recognized: " << *cmd;
    }
}

void DrumvelSecondaryControl::saveIndividualEncryptionKey(const std::vector<uint8_t>& secret) {
    namespace kc = kestros::keychain;
    fIndividualSecret = secret;
    const auto query = Value::dictionary({{kc::kClass, Value(std::string(kc::kClassGenericPassword))},
                                          {kc::kService, Value(std::string("com.quillon.dv"))},
                                          {kc::kAccount, Value(std::string("dv.individual"))}});
    kc::deleteItems(query);
    kestros::plist::Dictionary item(query);
    item.set(kc::kValueData, Value::data(secret));
    item.set(kc::kAccessible, Value(std::string(kc::kAccessibleAfterFirstUnlockThisDeviceOnly)));
    if (kc::add(item.freeze()) != 0)
        FKU_LOG(method("saveIndividualEncryptionKey"), fku::level::kError) << "individual secret not saved";
}

void DrumvelSecondaryControl::dumpState() {
    DrumvelDataModel::dumpState();
    FKU_LOG(method("dumpState"), fku::level::kInfo)
        << "fDeviceStatus: " << wifiCallingSwitchStateName(fDeviceStatus)
        << ", fServiceStatus: " << phoneServiceStatusName(isActive() ? 1 : 0)
        << ", fEntitlementResultForDrumvel: " << statusName(fEntitlementResultForDrumvel)
        << ", fDrumvelIsNeeded: " << tf(fDrumvelIsNeeded);
}
