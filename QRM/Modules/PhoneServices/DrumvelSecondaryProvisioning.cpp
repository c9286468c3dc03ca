// The provisioning half of the relay-calling secondary: which account to serve, this device's
// slot and individual secret, its credentials (stored, from the slot or from the carrier) and the
// set-provisioning request with its certificate request. Runs on the control's queue.
#include <algorithm>
#include <climits>

#include "QRM/Modules/PhoneServices/DrumvelSecondaryControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSecondary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Utilities/FNKRootVersion.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/security/Encoding.h"

using kestros::plist::Value;
namespace kc = kestros::keychain;

namespace {

constexpr auto kLevel = fku::level::kInfo;
constexpr uint32_t kMigrationStampMinimum = 4294467295u;

fku::StaticLogger logger(const char* name) { return makeStaticLogger(std::string("ps.dvs:") + name); }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

Value secretQuery() {
    return Value::dictionary({{kc::kClass, Value(std::string(kc::kClassGenericPassword))},
                              {kc::kService, Value(std::string("com.quillon.dv"))},
                              {kc::kAccount, Value(std::string("dv.individual"))}});
}

}  // namespace

DrumvelSecondaryControl::Record DrumvelSecondaryControl::readRecord(const std::string& key) const {
    if (key.empty()) return std::nullopt;
    auto v = PhoneServicesStorage::instance()->copyValue(key, true, fAccountId.empty() ? std::nullopt
                                                                                        : std::optional(fAccountId));
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Account and slot

bool DrumvelSecondaryControl::getMainCfg(Record& cfg) {
    if (!getLocalDeviceId()) return false;
    std::string key;
    return findMainCfgToUse(key, cfg);
}

bool DrumvelSecondaryControl::findMainCfgToUse(std::string& key, Record& cfg) {
    auto log = logger("findMainCfgToUse");
    const auto device = getLocalDeviceId().value_or("");
    key.clear();
    cfg.reset();
    if (!fAccountId.empty() && findSlotForDevice(fAccountId, device) != -1) {
        const std::string k = drumvel::kPhoneServicesPrefix + fAccountId;
        Record r = readRecord(k);
        auto ver = r ? r->getString(drumvel::kVersionKey) : std::nullopt;
        if (ver && validateSchemaVersion(*ver, false)) {
            key = k;
            cfg = r;
        }
    }
    if (key.empty()) {
        auto keys = kestros::prefs::copyKeyList(kPhoneServicesDomain, kestros::prefs::kCurrentUser,
                                                kestros::prefs::kAnyHost);
        // The domain's order is not defined: sorted, so that with several accounts the choice is
        // the same on every start.
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) {
            if (!startsWith(k, drumvel::kPhoneServicesPrefix)) continue;
            const std::string account = accountIdFromPhoneServicesKey(k);
            if (account.empty() || findSlotForDevice(account, device) == -1) continue;
            key = k;
            FKU_LOG(log, kLevel) << "Detected account to use: " << drumvel::redactedId(account);
            fAccountId = account;
            if (fCryptoService) fCryptoService->setActiveSecret(account);
            PhoneServicesStorage::instance()->setValue(std::string("last.account"), Value(account));
            cfg = readRecord(k);
        }
    }
    if (key.empty()) {
        FKU_LOG(log, kLevel) << "No Account found - bailout";
        return false;
    }
    if (!cfg) {
        FKU_LOG(log, kLevel) << "Config " << drumvel::redactedId(accountIdFromPhoneServicesKey(key))
                             << " is of invalid format or missing - bailout";
        key.clear();
        return false;
    }
    return true;
}

int32_t DrumvelSecondaryControl::findSlotForDevice(const std::string& account, const std::string& deviceId) const {
    if (account.empty() || deviceId.empty()) return -1;
    Record a = readRecord(drumvel::kAssignmentsPrefix + account);
    if (!a) return -1;
    auto ver = a->getString(drumvel::kVersionKey);
    if (!ver || !validateSchemaVersion(*ver, false)) return -1;
    const Value* map = a->get(drumvel::kAssignmentsKey);
    if (!map || !map->isDictionary() || map->size() == 0) return -1;
    for (const auto& [slot, id] : map->entries()) {
        if (!id.isString() || id.stringValue() != deviceId) continue;
        Record device = readRecord(drumvel::kDevicePrefix + deviceId);
        if (!device || device->getString(drumvel::kAccountKey).value_or("") != account) return -1;
        try {
            size_t used = 0;
            const int n = std::stoi(slot, &used);
            return used == slot.size() && n >= 0 ? n : -1;
        } catch (const std::exception&) {
            return -1;
        }
    }
    return -1;
}

bool DrumvelSecondaryControl::isAssociatedAccountInUse() const {
    return !fAssociatedAccountID || *fAssociatedAccountID == fAccountId;
}

// ---------------------------------------------------------------------------------------------
// Credentials

bool DrumvelSecondaryControl::checkPreprovisioned(const Value& cfg, bool request) {
    if (credentialsPresent()) return true;
    auto masterToken = cfg.getString("masterToken");
    Record slot;
    if (!masterToken) slot = getIndividualCfgFromNimbrel(cfg);
    bool haveBundle;
    {
        std::lock_guard l(fMutex);
        haveBundle = fCarrierBundle.has_value();
    }
    if (!haveBundle && !provisionEntitlementController(cfg, slot)) return credentialsPresent();
    if (!credentialsPresent()) {
        if (masterToken) {
            loadIndividualCredentials();
        } else if (slot) {
            std::optional<DrumvelIndividualCfg> read;
            phoneservices::readIndividualCredentials(*slot, read);
            fIndividualCredentials = read;
        }
    }
    if (credentialsPresent()) {
        std::string imsi, impi, impu;
        {
            std::lock_guard l(fMutex);
            if (fImsInfo) {
                imsi = fImsInfo->imsi;
                impi = fImsInfo->impi;
                if (!fImsInfo->impuList.empty()) impu = fImsInfo->impuList.front();
            }
        }
        if (impi.empty()) {
            const auto& ims = *fIndividualCredentials->imsIndividualCredentials;
            const auto& result = fSetProvisioningResultData;
            impi = result && result->imsPrivateIdentity ? *result->imsPrivateIdentity : ims.username.value_or("");
            imsi = ims.imsi.value_or("");
            if (result && result->imsPublicIdentity) impu = *result->imsPublicIdentity;
            else if (ims.impu) impu = *ims.impu;
            else if (const Value* list = cfg.get("impu"); list && list->isArray())
                impu = list->getString(size_t(0)).value_or("");
        }
        auto given = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
        updateDeviceRecord(std::nullopt, given(impi), given(impu), given(imsi), std::nullopt);
        configureGetPSAS();
    }
    if (!credentialsPresent() && masterToken && request) requestIMSCredentialFromEntitlements();
    return credentialsPresent();
}

DrumvelSecondaryControl::Record DrumvelSecondaryControl::getIndividualCfgFromNimbrel(const Value& cfg) {
    auto log = logger("getIndividualCfgFromNimbrel");
    const std::string shown = drumvel::redactedId(fAccountId);
    const Value* slots = cfg.get(drumvel::kCfgSlotsKey);
    if (!slots || !slots->isArray() || slots->size() == 0) {
        FKU_LOG(log, kLevel) << "Account " << shown << " do not have data slots - bailout";
        return std::nullopt;
    }
    FKU_LOG(log, kLevel) << "Account " << shown << " have " << slots->size() << " data slot(s)";
    Record a = readRecord(drumvel::kAssignmentsPrefix + fAccountId);
    if (!a) {
        FKU_LOG(log, kLevel) << "Impossible! No assigments for account " << shown << " in storage";
        return std::nullopt;
    }
    auto ver = a->getString(drumvel::kVersionKey);
    if (!ver || !validateSchemaVersion(*ver, false)) {
        FKU_LOG(log, kLevel) << "Impossible! Schema version mismatch for account " << shown;
        return std::nullopt;
    }
    const Value* map = a->get(drumvel::kAssignmentsKey);
    if (!map || !map->isDictionary()) {
        FKU_LOG(log, kLevel) << "Impossible! No slots in assigments for account " << shown << " in storage";
        return std::nullopt;
    }
    if (map->size() == 0) return std::nullopt;
    const auto device = getLocalDeviceId().value_or("");
    const auto primary = cfg.getString(drumvel::kPrimaryDeviceIdKey);
    for (const auto& [slotKey, id] : map->entries()) {
        if (!id.isString() || id.stringValue() != device) continue;
        if (!checktIndividualEncryptionKey() && primary) requestIndividualSecret(*primary);
        if (fIndividualSecret.empty()) {
            FKU_LOG(log, kLevel) << "No individual secret key given - bailout";
            return std::nullopt;
        }
        for (size_t i = 0; i < slots->size(); ++i) {
            const Value& element = slots->elements()[i];
            if (!element.isData()) {
                FKU_LOG(log, kLevel) << "Incorrect slot " << i << " data format";
                continue;
            }
            auto opened = decodePropertyList(element, fIndividualSecret);
            if (opened && opened->isDictionary() && opened->getString("slotId") == slotKey) {
                FKU_LOG(log, kLevel) << "My slot " << slotKey;
                return opened;
            }
        }
        FKU_LOG(log, kLevel) << "Incorrect individual key given, request new one?";
        if (primary) requestIndividualSecret(*primary);
        return std::nullopt;
    }
    FKU_LOG(log, kLevel) << "Impossible! No data slot for us - bailout";
    return std::nullopt;
}

bool DrumvelSecondaryControl::checktIndividualEncryptionKey() {
    if (!fIndividualSecret.empty()) return true;
    auto log = logger("checktIndividualEncryptionKey");
    kestros::plist::Dictionary query(secretQuery());
    query.set(kc::kReturnData, Value(true));
    Value result;
    const auto status = kc::copyMatching(query.freeze(), &result);
    if (status == kc::errSecSuccess) {
        const auto& bytes = result.isData() ? result.dataValue() : result.getData(kc::kValueData).value_or(kestros::plist::Bytes());
        auto decoded = kestros::security::base64Decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        fIndividualSecret = decoded.value_or(std::vector<uint8_t>());
        if (fIndividualSecret.empty()) {
            FKU_LOG(log, kLevel) << "Individual secret is not of valid format";
            return false;
        }
        FKU_LOG(log, kLevel) << "Individual secret was successfully restored from keychain";
        return true;
    }
    if (status == kc::errSecItemNotFound) {
        FKU_LOG(log, kLevel) << "No individual secret in keychain - request new one";
        return false;
    }
    if (status == kc::errSecInteractionNotAllowed) FKU_LOG(log, kLevel) << "KeyChain is locked - retry later";
    return true;
}

void DrumvelSecondaryControl::saveIndividualEncryptionKey(const std::vector<uint8_t>& secret) {
    fIndividualSecret = secret;
    const std::string text = kestros::security::base64Encode(secret);
    kc::deleteItems(secretQuery());
    kestros::plist::Dictionary item(secretQuery());
    item.set(kc::kValueData, Value::data(std::vector<uint8_t>(text.begin(), text.end())));
    item.set(kc::kAccessible, Value(std::string(kc::kAccessibleAfterFirstUnlockThisDeviceOnly)));
    auto log = logger("saveIndividualEncryptionKey");
    if (kc::add(item.freeze()) != 0) FKU_LOG(log, fku::level::kError) << "individual secret not saved";
    else FKU_LOG(log, kLevel) << "saved individual key";
}

bool DrumvelSecondaryControl::isSameIndividualSecret(const std::optional<std::vector<uint8_t>>& data) {
    if (!data) return false;
    if (!checktIndividualEncryptionKey() || fIndividualSecret.empty()) return false;
    return *data == fIndividualSecret;
}

void DrumvelSecondaryControl::requestIndividualSecret(const std::string& primaryDeviceId) {
    FKU_LOG(logger("requestIndividualSecret"), kLevel)
        << "Requesting individual secret for account '" << drumvel::redactedId(fAccountId);
    if (!fMessageSync) return;
    fMessageSync->sendMessageToDevice(
        primaryDeviceId, drumvel::kMessagePrefix,
        Value::dictionary({{drumvel::kCommandKey, Value(std::string("requestIndividualSecret"))},
                           {"sender", Value(getLocalDeviceId().value_or(""))}}));
}

bool DrumvelSecondaryControl::provisionEntitlementController(const Value& cfg, const Record& slot) {
    auto log = logger("provisionEntitlementController");
    auto subscriber = cfg.getString("primarySubscriberId");
    if (!subscriber) {
        FKU_LOG(log, kLevel) << "No subscriber ID, secondary entitlement contoller cannot be provisioned";
        return false;
    }
    std::optional<std::string> token = cfg.getString("masterToken");
    if (token) FKU_LOG(log, kLevel) << "Master service token found";
    else if (slot && (token = slot->getString("token"))) FKU_LOG(log, kLevel) << "Service token found";
    if (!token) {
        FKU_LOG(log, kLevel) << "No service-token found for the device, secondary entitlement controller cannot be provisioned";
        return false;
    }
    const Value* root = cfg.get("CBRoot");
    if (!root || !root->isDictionary()) return false;
    setupBasicCarrierBundle(*root);
    phoneServicesEnvironment().provisionRelayEntitlements(*subscriber, *token);
    return true;
}

void DrumvelSecondaryControl::requestIMSCredentialFromEntitlements() {
    auto log = logger("requestIMSCredentialFromEntitlements");
    if (fAwaitingGetProvisioning) {
        FKU_LOG(log, kLevel) << "getProvisioning call in progress - bailout";
        return;
    }
    if (!fOwner) return;
    if (fOwner->throttle().canRequest()) {
        FKU_LOG(log, kLevel)
            << "================================ Call Get Provisiong Data Update ================================";
        phoneServicesEnvironment().requestRelayGetProvisioning();
        fAwaitingGetProvisioning = true;
    } else {
        FKU_LOG(log, kLevel) << "Request throttled, scheduling service refresh";
        fOwner->throttle().requestRefreshOnRetry();
    }
}

namespace {
bool isTemporaryFailure(int status) {
    return (status >= 6001 && status <= 6005) || status == 6008 || status == 6300 || status == 6301 || status == 6302;
}

// Get- and set-provisioning answers throttle alike; only what a success keeps of the relay entry
// differs.
template <class Results, class OnEntry>
void evaluateProvisioningAnswer(fku::StaticLogger& log, PSThrottlingEntitlements& throttle, bool allowed,
                                entitlements::EventCause result, const std::shared_ptr<const Results>& response,
                                OnEntry&& onEntry) {
    if (!allowed) {
        FKU_LOG(log, kLevel) << "Service is not allowed - ignore";
        throttle.reset();
    } else if (result == entitlements::RequestFailed) {
        throttle.reportFailure(false);
    } else if (result == entitlements::Complete && response) {
        FKU_LOG(log, kLevel) << "response code " << ::toString(EntitlementResponseStatus(response->status));
        if (response->status == 6000) {
            throttle.reset();
            auto it = response->data.find(kEntitlementTypeDrumvel);
            if (it != response->data.end()) onEntry(it->second);
        } else if (isTemporaryFailure(response->status)) {
            throttle.reportFailure(false);
            throttle.requestRefreshOnRetry();
            FKU_LOG(log, kLevel) << "Carrier reported temporary failure, need to retry";
        } else if (response->status == 6006) {
            FKU_LOG(log, kLevel) << "Service token is expired";
            throttle.reportPermanentFailure();
        }
    }
}
}  // namespace

void DrumvelSecondaryControl::handleGetProvisioning(entitlements::EventCause result,
                                                    std::shared_ptr<const entitlements::GetProvisioningResults> response) {
    if (result == entitlements::AttemptFailed) return;
    auto log = logger("handleGetProvisioning");
    FKU_LOG(log, kLevel) << "================================ Evaluating Get Provisiong Data Update ==(cause:"
                         << entitlements::toString(result) << ")==============================";
    fAwaitingGetProvisioning = false;
    if (!fOwner) return;
    evaluateProvisioningAnswer(log, fOwner->throttle(), isServiceAllowed(), result, response, [&](const auto& entry) {
        const auto& creds = entry.credentials;
        if (!creds || creds->empty()) {
            FKU_LOG(log, kLevel) << "No IMS credentials attached to getProvisioning";
            return;
        }
        if (!fIndividualCredentials) fIndividualCredentials.emplace();
        const auto& c = creds->front();
        IMSCredentialsInfo info;
        info.csr = c.csr;
        info.sipUri = c.sipRegUri;
        info.apn = c.apn;
        info.username = c.sipUserName;
        info.password = c.sipPassword;
        info.imsi = c.imsi;
        info.impu = c.publicId;
        info.pcscfAddress = c.pcscfAddress;
        fIndividualCredentials->imsIndividualCredentials = info;
        // Which fields came, never their values.
        FKU_LOG(log, kLevel) << "Received IMS credentials from server: username:"
                             << (info.username ? "present" : "--") << " password:"
                             << (info.password ? "********" : "--");
        saveIndividualCredentials(fIndividualCredentials);
        configureGetPSAS();
    });
    serviceRefresh(false, false);
}

void DrumvelSecondaryControl::handleSetProvisioning(entitlements::EventCause result,
                                                    std::shared_ptr<const entitlements::SetProvisioningResults> response) {
    if (result == entitlements::AttemptFailed) return;
    auto log = logger("handleSetProvisioning");
    FKU_LOG(log, kLevel) << "================================ Evaluating Set Provisiong Data Update ==(cause:"
                         << entitlements::toString(result) << ")==============================";
    fAwaitingSetProvisioning = false;
    if (!fOwner) return;
    evaluateProvisioningAnswer(log, fOwner->throttle(), isServiceAllowed(), result, response, [&](const auto& entry) {
        FKU_LOG(log, kLevel) << "set provisioning succeed";
        fSetProvisioningResultData = entry;
    });
    serviceRefresh(false, false);
}

bool DrumvelSecondaryControl::checkProvisioned(const Value& cfg, bool request) {
    if (fSetProvisioningResultData || !request) return fSetProvisioningResultData.has_value();
    auto log = logger("checkProvisioned");
    if (fAwaitingSetProvisioning) {
        FKU_LOG(log, kLevel) << "setProvisioning call in progress - bailout";
        return false;
    }
    const Value* common = cfg.get("imsCommonCredentials");
    if (!common || !common->isDictionary() || !credentialsPresent()) return false;
    std::optional<ConnectivityInfo> connectivity;
    phoneservices::readConnectivityInfo(*common, connectivity);
    IMSCredentialsInfo requestRecord = *fIndividualCredentials->imsIndividualCredentials;
    if (connectivity && connectivity->certificateInfo) {
        fGeneratingKeyAndCsr = true;
        if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, false);
        const std::string cn = fIndividualCredentials->subscriberId ? *fIndividualCredentials->subscriberId
                                                                    : requestRecord.imsi.value_or("");
        if (auto csr = generatePEMCSR(cn, *connectivity->certificateInfo)) {
            FKU_LOG(log, kLevel) << "CSR: " << csr->size() << " bytes";
            requestRecord.csr = *csr;
        } else {
            FKU_LOG(log, kLevel) << "Failed to generate CSR";
        }
        fGeneratingKeyAndCsr = false;
    } else {
        FKU_LOG(log, kLevel) << "No certificate info provided, CSR is not generated";
    }
    if (!fOwner) return false;
    if (fOwner->throttle().canRequest()) {
        FKU_LOG(log, kLevel)
            << "================================ Call Set Provisiong Data Update ================================";
        phoneServicesEnvironment().requestRelaySetProvisioning(requestRecord);
        fAwaitingSetProvisioning = true;
    } else {
        FKU_LOG(log, kLevel) << "Request throttled, scheduling service refresh";
        fOwner->throttle().requestRefreshOnRetry();
    }
    return false;
}

std::optional<std::string> DrumvelSecondaryControl::generatePEMCSR(const std::string& commonName,
                                                                   const CertificateInfo& subject) {
    auto log = logger("generatePEMCSR");
    // Without a common name there is nothing to certify: no key pair is made either.
    if (commonName.empty()) {
        FKU_LOG(log, kLevel) << "No common name for the certificate request";
        return std::nullopt;
    }
    fIdentityKeys = nimbrel::generateKeyPair();
    if (!fIdentityKeys->publicKey || !fIdentityKeys->privateKey) {
        FKU_LOG(log, kLevel) << "Failed to generate identity RSA keys";
        return std::nullopt;
    }
    nimbrel::CSRSubject s;
    s.commonName = commonName;
    s.organization = subject.organization.value_or("");
    s.organizationalUnit = subject.department.value_or("");
    s.locality = subject.city.value_or("");
    s.stateOrProvince = subject.state.value_or("");
    s.country = subject.country.value_or("");
    s.emailAddress = subject.email.value_or("");
    auto pem = nimbrel::createCSR(*fIdentityKeys, s);
    if (!pem) return std::nullopt;
    return std::string(pem->begin(), pem->end());
}

void DrumvelSecondaryControl::configureGetPSAS() {
    if (credentialsPresent() && fIndividualCredentials->imsIndividualCredentials->username) {
        const std::string& name = *fIndividualCredentials->imsIndividualCredentials->username;
        FKU_LOG(logger("configureGetPSAS"), kLevel) << "Assigned SIP username: " << drumvel::redactedId(name);
        if (auto* owner = dynamic_cast<PhoneServicesSecondary*>(fOwner)) owner->setSipUsername(name, false);
    }
    checkForCompatibleVersion();
}

void DrumvelSecondaryControl::checkForCompatibleVersion() {
    Record cfg;
    if (!getMainCfg(cfg)) return;
    const std::string primary = cfg->getString("FonikaVersion").value_or("");
    const std::string own = FNKGetRootVersionString();
    if (primary != own)
        FKU_LOG(logger("checkForCompatibleVersion"), kLevel)
            << "FNK version mismatch. primary: " << primary << ", secondary: " << own;
}

void DrumvelSecondaryControl::handleServiceTokenExpired(std::string token) {
    FKU_LOG(logger("handleServiceTokenExpired"), kLevel)
        << "================================ Evaluating Service Token Expired ================================";
    if (!getLocalDeviceId()) return;
    if (Record record = readRecord(makeDeviceKey()))
        updateDeviceRecord(record, std::nullopt, std::nullopt, std::nullopt, token);
}

void DrumvelSecondaryControl::updateDeviceRecord(const Record& given, const std::optional<std::string>& impi,
                                                 const std::optional<std::string>& impu,
                                                 const std::optional<std::string>& imsi,
                                                 const std::optional<std::string>& token) {
    if (!getLocalDeviceId()) return;
    const std::string key = makeDeviceKey();
    Record record = given ? given : readRecord(key);
    if (!record || !record->isDictionary()) return;
    kestros::plist::Dictionary copy(*record);
    if (impi) copy.set("impi", Value(*impi));
    if (impu) copy.set("impu", Value(*impu));
    if (imsi) copy.set("imsi", Value(*imsi));
    if (token) copy.set("last-expired-token", Value(*token));
    if (!copy.get(drumvel::kHardwareKey) && fOwner) copy.set(drumvel::kHardwareKey, Value(fOwner->hardware()));
    const Value updated = copy.freeze();
    auto ver = record->getString(drumvel::kVersionKey);
    if (ver && updated == *record && validateSchemaVersion(*ver, true)) return;
    uint32_t counter = 0;
    if (const Value* ts = record->get(drumvel::kStampKey); ts && ts->isNumber()) counter = uint32_t(ts->asUInt64());
    if (ver) {
        // Only a version that reads as one (no record was ever written as "0.x") lifts the stamp
        // above what the old schemas stamped.
        auto [major, minor] = parseSchemaVer(*ver);
        if (major != 0 && major <= 2 && minor <= 2) counter = std::max(counter, kMigrationStampMinimum);
    }
    // The counter never wraps back below the records it replaces.
    if (counter == UINT32_MAX) counter = UINT32_MAX - 1;
    storeValue(key, updated, counter + 1, true);
}

void DrumvelSecondaryControl::saveIndividualCredentials(const std::optional<DrumvelIndividualCfg>& credentials) {
    auto log = logger("saveIndividualCredentials");
    auto dictionary = phoneservices::writeIndividualCredentials(credentials);
    const std::string key = kLocalCredentialsPrefix + fAccountId;
    if (!PhoneServicesStorage::instance()->setValue(key, dictionary, true)) {
        FKU_LOG(log, fku::level::kError) << "credentials not stored";
        return;
    }
    FKU_LOG(log, kLevel) << (dictionary ? "Saved credentials to local store" : "Erased credentials in local store");
}

void DrumvelSecondaryControl::loadIndividualCredentials() {
    auto v = PhoneServicesStorage::instance()->copyValue(kLocalCredentialsPrefix + fAccountId, true, fAccountId);
    fIndividualCredentials.reset();
    if (!v || !v->isDictionary()) return;
    phoneservices::readIndividualCredentials(*v, fIndividualCredentials);
    FKU_LOG(logger("loadIndividualCredentials"), kLevel) << "Loaded credentials from local store";
}

void DrumvelSecondaryControl::resetProvisioning() {
    PhoneServicesStorage::instance()->setValue(std::string(kCarrierBundleKey), std::nullopt);
    {
        std::lock_guard l(fMutex);
        fCarrierBundle.reset();
    }
    fIndividualCredentials.reset();
    saveIndividualCredentials(std::nullopt);
    fEntitlementResultForDrumvel = entitlements::Allowed;
    if (fOwner) fOwner->dropAccountInfo();
}
