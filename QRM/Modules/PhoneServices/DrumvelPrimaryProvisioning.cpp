// The relay-calling primary's provisioning with the carrier: the authentication answers, the get-
// and set-provisioning exchanges, IMS credentials from OMA-DM, the account's main configuration
// and slots, device slots, and the secondaries' requests for their slot's secret.
#include "QRM/Modules/PhoneServices/DrumvelPrimaryProvisioning.h"

#include <algorithm>
#include <charconv>

#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/PhoneServices/DrumvelPrimaryControl.h"
#include "QRM/Modules/PhoneServices/DrumvelRecords.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/Utilities/FNKRootVersion.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/usernotif/UserNotification.h"

using kestros::plist::Bytes;
using kestros::plist::Value;
using entitlements::DrumvelIMSCredential;

namespace {

DrumvelPrimarySources makeDefaults() {
    DrumvelPrimarySources s;
    s.requestGetProvisioning = [](uint32_t mask) {
        entitlements::CarrierEntitlementsControllerCell::instance()->getProvisioning(EntitlementMask(mask));
    };
    s.requestSetProvisioning = [](const IMSCredentialsInfo& r) {
        entitlements::ProvisioningElement e;
        e.csr = r.csr;
        e.sipRegUri = r.sipUri;
        e.apn = r.apn;
        e.sipUserName = r.username;
        e.sipPassword = r.password;
        e.imsi = r.imsi;
        e.publicId = r.impu;
        e.pcscfAddress = r.pcscfAddress;
        entitlements::CarrierEntitlementsControllerCell::instance()->setProvisioning({{kEntitlementTypeDrumvel, e}});
    };
    s.carrierValue = [](const std::string& domain, const std::string& key) {
        return CarrierSettings::getInstance()->copyValue(domain, key, std::nullopt, false);
    };
    s.usingOMADM = [] { return DMManager::instance() != nullptr; };
    s.omadmHasIMSCredentials = [] {
        auto dm = DMManager::instance();
        return dm && dm->hasIMSCredentials();
    };
    s.omadmCredentials = [] {
        DrumvelOmadmSlots out;
        auto dm = DMManager::instance();
        if (!dm) return out;
        if (auto list = dm->parseVoWiFiCredentials())
            for (const auto& c : *list)
                if (c) out.push_back(c->values);
        return out;
    };
    s.startOmadmSession = [] {
        if (auto dm = DMManager::instance()) dm->startDMSession(false, true);
    };
    // This device has no SIM model of its own; the daemon's SIM producer fills this in.
    s.subscriberInfo = []() -> std::optional<DrumvelSubscriberInfo> { return std::nullopt; };
    // The subscriber id the cellular entitlement client authenticates with (its keychain item);
    // a secondary sends it with its slot's service token.
    s.primarySubscriberId = [] {
        std::string generic, id;
        if (readKeychainCacheStrings("kEntitlementsSubscriberIDCacheKey", &generic, &id) != kKeychainCacheFound) id.clear();
        return id;
    };
    s.entitlementServerAddress = [] {
        return entitlements::getEntitlementsServerAddress(entitlements::kDriverContextCell, kCarrierBundleDomain);
    };
    s.versionString = [] { return FNKGetRootVersionString(); };
    s.emergencyNumbers = [] {
        std::map<int, std::vector<std::string>> out;
        for (auto& [type, numbers] : EmergencyNumbers::instance().copyEmergencyNumbers()) out[int(type)] = numbers;
        return out;
    };
    s.carrierBundleName = [] { return CarrierBundleHandler::instance().getCarrierBundleNameSync().value_or(""); };
    s.defaultBundleName = [] { return std::string(); };
    s.carrierBundleDirectory = [] { return CarrierBundleHandler::instance().getCarrierBundleDirectorySync(); };
    s.makeSlotSecret = [] { return makeSecretBytes(); };
    s.isWapi = [] {
        auto v = kestros::device::copyAnswer("wapi");
        return v && v->isBool() && v->boolValue();
    };
    s.showAvailabilityAlert = [](const std::string& header, const std::string& message, const std::string& button,
                                 std::function<void()> answered) {
        auto contents = Value::dictionary({{kestros::usernotif::kAlertHeaderKey, Value(header)},
                                           {kestros::usernotif::kAlertMessageKey, Value(message)},
                                           {kestros::usernotif::kDefaultButtonTitleKey, Value(button)}});
        // The notice service acknowledges within seconds; that wait stays off the caller's queue.
        kestros::dispatch::Queue::global()->async([contents, answered] {
            auto shown = kestros::usernotif::create(0, kestros::usernotif::kPlainAlertLevel, contents);
            if (!shown) {
                FKU_LOG(makeStaticLogger("ps.dvp:showDrumvelOnSecondaryPopup"), fku::level::kInfo)
                    << "Could not create showDrumvelOnSecondaryPopup notification (1)";
                // Nothing is up, so a later evaluation may try again.
                answered();
            }
        });
        return true;
    };
    return s;
}

std::optional<std::string> textOf(const Value* v) {
    if (v && v->isString()) return v->stringValue();
    return std::nullopt;
}

std::optional<size_t> slotNumber(const std::string& text) { return drumvel::parseSlotNumber(text); }

uint32_t stampOf(const std::optional<Value>& record) {
    if (!record || !record->isDictionary()) return 0;
    const Value* ts = record->get(drumvel::kStampKey);
    return ts && ts->isNumber() ? static_cast<uint32_t>(ts->asUInt64()) : 0;
}

const char* resultName(entitlements::EventCause cause) { return entitlements::toString(cause); }

bool isTemporaryCode(int code) {
    switch (code) {
    case STATUS_UNSUPPORTED_ACTION:
    case STATUS_DISALLOWED_ACTION:
    case STATUS_UNKNOWN_DEVICE:
    case STATUS_UNKNOWN_SUBSCRIBER:
    case STATUS_TEMPORARY_FAILURE:
    case STATUS_MAX_DEVICES_REACHED:
    case STATUS_AUTH_FAILED:
    case STATUS_AUTH_ID_CHALLENGE:
    case STATUS_AUTH_CHALLENGE: return true;
    default: return false;
    }
}

const std::string kBanner(32, '=');

}  // namespace

DrumvelPrimarySources& drumvelPrimarySources() {
    static DrumvelPrimarySources* sources = [] {
        auto* made = new DrumvelPrimarySources(makeDefaults());
        kestros::registerSingletonReset([made] { *made = makeDefaults(); });
        return made;
    }();
    return *sources;
}

// ---------------------------------------------------------------------------------------------
// Stored values of the account

std::optional<Value> DrumvelPrimaryControl::copyRecord(const std::string& key, const std::string& account) const {
    auto v = PhoneServicesStorage::instance()->copyValue(key, true, account);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

bool DrumvelPrimaryControl::isStoredButSealed(const std::string& key, const std::string& account) const {
    auto storage = PhoneServicesStorage::instance();
    return storage->copyValue(key) && !storage->copyValue(key, true, account);
}

std::optional<Value> DrumvelPrimaryControl::copyAssignments(const std::optional<std::string>& account) const {
    auto key = makeAssignmentsKey(account);
    if (!key) return std::nullopt;
    return copyRecord(*key, account.value_or(fAccountId));
}

std::vector<Bytes> DrumvelPrimaryControl::copySlotSecrets(const std::optional<std::string>& account) const {
    std::vector<Bytes> out;
    const std::string acct = account.value_or(fAccountId);
    if (acct.empty()) return out;
    auto v = PhoneServicesStorage::instance()->copyValue(drumvel::kLocalKeysPrefix + acct, true, acct);
    if (!v || !v->isArray()) return out;
    for (const Value& e : v->elements()) out.push_back(e.isData() ? e.dataValue() : Bytes{});
    return out;
}

bool DrumvelPrimaryControl::storeSlotSecrets(const std::string& account, const std::vector<Bytes>& secrets) {
    kestros::plist::Array a;
    for (const auto& s : secrets) a.append(Value::data(s));
    if (PhoneServicesStorage::instance()->setValue(drumvel::kLocalKeysPrefix + account, a.freeze(), true)) return true;
    FKU_LOG(method("storeSlotSecrets"), fku::level::kError) << "slot secrets could not be sealed - not stored";
    return false;
}

std::optional<std::string> DrumvelPrimaryControl::copyStoredAuthSet() const {
    if (fAccountId.empty()) return std::nullopt;
    auto v = PhoneServicesStorage::instance()->copyValue(drumvel::kLocalAuthPrefix + fAccountId, true, fAccountId);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

void DrumvelPrimaryControl::storeAuthSet(const std::string& rendering) {
    FKU_LOG(method("storeAuthSet"), fku::level::kInfo) << "put new credentials set in cache";
    PhoneServicesStorage::instance()->setValue(drumvel::kLocalAuthPrefix + fAccountId, Value(rendering), true);
}

std::optional<Value> DrumvelPrimaryControl::openSlot(const Value& mainCfg, const std::vector<Bytes>& secrets,
                                                     size_t i) const {
    const Value* slots = mainCfg.get(drumvel::kCfgSlotsKey);
    if (!slots || !slots->isArray() || i >= slots->size() || i >= secrets.size()) return std::nullopt;
    auto opened = decodePropertyList(slots->elements()[i], secrets[i]);
    if (!opened || !opened->isDictionary()) return std::nullopt;
    return opened;
}

bool DrumvelPrimaryControl::disableSecondaryCredentials() const {
    auto ce = drumvelPrimarySources().carrierValue(kCarrierBundleDomain, drumvel::kCarrierEntitlementsKey);
    if (!ce || !ce->isDictionary()) return true;
    const Value* v = ce->get("DisableSecondaryCredentials");
    return !(v && v->isBool()) || v->boolValue();
}

bool DrumvelPrimaryControl::primaryGetsProvisioningInformation() const {
    auto v = drumvelPrimarySources().carrierValue(kCarrierBundleDomain, "PrimaryDeviceGetsProvisioningInformation");
    return !(v && v->isBool()) || v->boolValue();
}

void DrumvelPrimaryControl::forceInvalidation(bool on) {
    fAccountInvalidationForced = on;
    if (on)
        QRMPersistentProperties::setByte("kAccountInvalidationForced", true);
    else
        QRMPersistentProperties::instance().erase("kAccountInvalidationForced");
}

// ---------------------------------------------------------------------------------------------
// Authentication answers

void DrumvelPrimaryControl::handleAuthenticationResponse(
    const std::optional<entitlements::AuthenticationResponseData>& answer) {
    auto log = method("handleAuthenticationResponse");
    FKU_LOG(log, fku::level::kInfo) << kBanner << " Evaluating Authentication Response " << kBanner;
    if (!answer) {
        FKU_LOG(log, fku::level::kInfo) << "no real authentication response data provided";
        return;
    }
    if (!answer->serviceTokens) {
        FKU_LOG(log, fku::level::kInfo) << "no Tokens in authentication response data provided";
        return;
    }
    if (!answer->subscriberIds) {
        FKU_LOG(log, fku::level::kInfo) << "no SubscriberIds in authentication response data provided";
        return;
    }
    const bool changed = isAuthResponseChanged(answer);
    fAuthenticationResponse = answer;
    if (changed) {
        FKU_LOG(log, fku::level::kInfo) << "getAuthentication response changed and affect Drumvel configuration. "
                                           "Re-provisioning requested, if applicable";
        serviceRefresh(false, true);
    } else {
        FKU_LOG(log, fku::level::kInfo) << "No valuable changes in Authentication response detected";
    }
}

bool DrumvelPrimaryControl::isAuthResponseChanged(const std::optional<entitlements::AuthenticationResponseData>& answer) {
    if (fAccountId.empty() || !answer) return false;
    auto log = method("isAuthResponseChanged");
    const auto stored = copyStoredAuthSet();
    std::optional<std::string> current;
    if (answer->serviceTokens) current = drumvel::renderServiceTokens(*answer->serviceTokens);
    FKU_LOG(log, fku::level::kDebug) << "old auth set: " << (stored ? "<stored>" : "<none>");
    FKU_LOG(log, fku::level::kDebug) << "new auth set: " << drumvel::maskedServiceTokens(answer->serviceTokens);
    bool changed = false;
    if (stored && (!current || *current != *stored)) {
        FKU_LOG(log, fku::level::kInfo) << "getAuthentication response mismatch with stored copy";
        changed = true;
    } else if (auto mainCfg = copyMainConfig()) {
        const auto& tokens = answer->serviceTokens;
        if (!primaryGetsProvisioningInformation()) {
            auto master = textOf(mainCfg->get(drumvel::kMasterTokenKey));
            std::optional<std::string> first;
            if (tokens && !tokens->empty()) first = tokens->front();
            if ((master || first) && (!master || !first || *master != *first)) {
                FKU_LOG(log, fku::level::kInfo) << "master token is not equal";
                changed = true;
            }
        } else if (tokens) {
            const Value* slots = mainCfg->get(drumvel::kCfgSlotsKey);
            const auto keys = copySlotSecrets();
            const size_t nSlots = slots && slots->isArray() ? slots->size() : 0;
            if (!slots || !slots->isArray() || keys.empty() || tokens->size() < nSlots || keys.size() < nSlots) {
                FKU_LOG(log, fku::level::kInfo) << "too many slots in config, tokens:" << tokens->size()
                                                << " ? slots:" << nSlots << " ? slot keys:" << keys.size();
                changed = true;
            } else {
                // Tokens beyond the published slots are new capacity, not a change of what the
                // secondaries hold: they are taken when the configuration is built next.
                for (size_t i = 0; i < nSlots && !changed; ++i) {
                    auto slot = decodePropertyList(slots->elements()[i], keys[i]);
                    if (!slot) {
                        FKU_LOG(log, fku::level::kInfo) << "drumvel config for slot " << i << " is of incorrect format";
                        changed = true;
                    } else if (!slot->isDictionary()) {
                        FKU_LOG(log, fku::level::kInfo) << "drumvel config for slot " << i << " is incomplete";
                        changed = true;
                    } else if (textOf(slot->get("token")) != std::optional<std::string>((*tokens)[i])) {
                        FKU_LOG(log, fku::level::kInfo) << "token for slot " << i << " doesn't match";
                        changed = true;
                    }
                }
            }
        }
    }
    if (fFirstAuthResponseCheck) {
        fFirstAuthResponseCheck = false;
        if (changed) {
            if (disableSecondaryCredentials()) {
                FKU_LOG(log, fku::level::kInfo)
                    << "Detected suspicious change of tokens - invoke reprovisioning for security reasons";
                forceInvalidation(true);
            } else {
                FKU_LOG(log, fku::level::kInfo)
                    << "Detected suspicious change of tokens - setProvisioning(disable) not supported - skipped";
            }
        }
    }
    if (!fAccountInvalidationForced && current && (changed || !stored)) storeAuthSet(*current);
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Get- and set-provisioning answers

void DrumvelPrimaryControl::temporaryFailure() {
    if (!fOwner) return;
    fOwner->throttle().reportFailure(false);
    fOwner->throttle().requestRefreshOnRetry();
}

void DrumvelPrimaryControl::handleGetProvisioning(entitlements::EventCause cause,
                                                  std::shared_ptr<const entitlements::GetProvisioningResults> answer) {
    if (cause == entitlements::AttemptFailed) return;
    auto log = method("handleGetProvisioning");
    FKU_LOG(log, fku::level::kInfo) << kBanner << " Evaluating Get Provisiong Data Update ==(cause:" << resultName(cause)
                                    << ")" << std::string(30, '=');
    fAwaitingGetProvisioning = false;
    if (cause == entitlements::RequestFailed && fOwner) fOwner->throttle().reportFailure(false);
    if (cause == entitlements::Complete && answer) {
        const int code = answer->status;
        FKU_LOG(log, fku::level::kInfo) << "response code " << toString(EntitlementResponseStatus(code));
        if (code == STATUS_SUCCESS) {
            auto entry = answer->data.find(kEntitlementTypeDrumvel);
            if (entry == answer->data.end()) {
                temporaryFailure();
            } else {
                if (fOwner) fOwner->throttle().reset();
                if (isServiceCapable() == kDrumvelYes) fProvisioningWebSheet = entry->second.serviceManagementUrl;
                if (isServiceAllowed() == kDrumvelYes) {
                    const auto& creds = entry->second.credentials;
                    auto& src = drumvelPrimarySources();
                    if (creds && !creds->empty()) {
                        fIMSCredentials = std::make_shared<std::vector<DrumvelIMSCredential>>(*creds);
                        FKU_LOG(log, fku::level::kInfo)
                            << "got " << creds->size() << " set(s) of IMS credentials for secondary devices";
                    } else if (!primaryGetsProvisioningInformation()) {
                        fIMSCredentials = std::make_shared<std::vector<DrumvelIMSCredential>>();
                    } else if (!src.usingOMADM()) {
                        FKU_LOG(log, fku::level::kInfo) << "No IMS credentials attached to getProvisioning - incorrect "
                                                           "response, temporary failure, need to retry";
                        temporaryFailure();
                    } else {
                        fIMSCredentials.reset();
                        auto slots = src.omadmCredentials();
                        if (!slots.empty()) {
                            fIMSCredentials = filloutImsCredentialFromOMADM(slots);
                            if (!fIMSCredentials || fIMSCredentials->empty()) {
                                FKU_LOG(log, fku::level::kInfo)
                                    << "cannot create IMS credentials: either OMA or getAuthentication are not complete";
                                fIMSCredentials.reset();
                            } else {
                                FKU_LOG(log, fku::level::kInfo) << "got " << fIMSCredentials->size()
                                                                << " set(s) of IMS credentials for secondary from OMADM";
                            }
                        }
                    }
                }
            }
        } else if (isTemporaryCode(code)) {
            temporaryFailure();
            FKU_LOG(log, fku::level::kInfo) << "Carrier reported temporary failure, need to retry";
        } else if (code == STATUS_SRVCTOKEN_EXPIRED) {
            FKU_LOG(log, fku::level::kInfo) << "Service token is expired";
            if (fOwner) fOwner->throttle().reportPermanentFailure();
        }
    }
    serviceRefresh(false, false);
}

void DrumvelPrimaryControl::handleSetProvisioning(entitlements::EventCause cause,
                                                  std::shared_ptr<const entitlements::SetProvisioningResults> answer) {
    if (cause == entitlements::AttemptFailed) return;
    auto log = method("handleSetProvisioning");
    FKU_LOG(log, fku::level::kInfo) << kBanner << " Evaluating Set Provisiong Data Update ==(cause:" << resultName(cause)
                                    << ")" << kBanner;
    fAwaitingSetProvisioning = false;
    fSetProvisioningDisables = false;
    if (cause == entitlements::RequestFailed && fOwner) fOwner->throttle().reportFailure(false);
    if (cause == entitlements::Complete && answer) {
        const int code = answer->status;
        FKU_LOG(log, fku::level::kInfo) << "response code " << toString(EntitlementResponseStatus(code));
        if (code == STATUS_SUCCESS) {
            if (fOwner) fOwner->throttle().reset();
            fAccountInvalidationNeeded = false;
            forceInvalidation(false);
            if (fAuthenticationResponse && fAuthenticationResponse->serviceTokens && !fAccountId.empty())
                storeAuthSet(drumvel::renderServiceTokens(*fAuthenticationResponse->serviceTokens));
        } else if (isTemporaryCode(code)) {
            temporaryFailure();
            FKU_LOG(log, fku::level::kInfo) << "Carrier reported temporary failure, need to retry";
        } else if (code == STATUS_SRVCTOKEN_EXPIRED) {
            FKU_LOG(log, fku::level::kInfo) << "Service token is expired";
            if (fOwner) fOwner->throttle().reportPermanentFailure();
        }
    }
    serviceRefresh(false, false);
}

void DrumvelPrimaryControl::handleOmadmUpdate() {
    auto& src = drumvelPrimarySources();
    bool reprovisioning = true;
    if (fIMSCredentials && src.usingOMADM()) {
        auto slots = src.omadmCredentials();
        if (!slots.empty()) {
            auto sets = filloutImsCredentialFromOMADM(slots);
            if (sets && !sets->empty())
                reprovisioning = !(sets->size() == fIMSCredentials->size() &&
                                   std::equal(sets->begin(), sets->end(), fIMSCredentials->begin(),
                                              drumvel::sameCredential));
        }
    }
    FKU_LOG(method("handleOmadmUpdate"), fku::level::kInfo)
        << "do Drumvel " << (reprovisioning ? "reprovisioning" : "check (no OMA changes detected)") << " since OMADM update";
    serviceRefresh(false, reprovisioning);
}

std::shared_ptr<std::vector<DrumvelIMSCredential>> DrumvelPrimaryControl::filloutImsCredentialFromOMADM(
    const DrumvelOmadmSlots& slots) {
    if (!fAuthenticationResponse || !fAuthenticationResponse->serviceTokens) return nullptr;
    const size_t n = std::min(fAuthenticationResponse->serviceTokens->size(), slots.size());
    const auto subscriber = drumvelPrimarySources().subscriberInfo();
    fAuthenticationResponse->subscriberIds.emplace();
    fAuthenticationResponse->msChapCredentials.emplace();
    auto out = std::make_shared<std::vector<DrumvelIMSCredential>>();
    for (size_t i = 0; i < n; ++i) {
        const auto& s = slots[i];
        fAuthenticationResponse->subscriberIds->push_back(s[0]);
        fAuthenticationResponse->msChapCredentials->push_back({s[0], s[1]});
        DrumvelIMSCredential c;
        if (subscriber && !subscriber->sipUri.empty()) c.sipRegUri = subscriber->sipUri;
        c.sipUserName = s[2];
        c.sipPassword = s[3];
        if (subscriber) c.imsi = subscriber->imsi;
        c.publicId = s[4];
        if (subscriber && !subscriber->pcscfAddresses.empty()) c.pcscfAddress = subscriber->pcscfAddresses.front();
        out->push_back(std::move(c));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Account set-up

void DrumvelPrimaryControl::sendGetProvisioning() {
    FKU_LOG(method("sendGetProvisioning"), fku::level::kInfo)
        << kBanner << " Call Get Provisiong Data Update " << kBanner;
    drumvelPrimarySources().requestGetProvisioning(1u << kEntitlementTypeDrumvel);
    fAwaitingGetProvisioning = true;
}

void DrumvelPrimaryControl::setupAccount() {
    auto log = method("setupAccount");
    if (!getLocalDeviceId()) {
        FKU_LOG(log, fku::level::kInfo) << "Device ID still not available - bailout";
        return;
    }
    if ((fAccountInvalidationNeeded || fAccountInvalidationForced) && disableSecondaryCredentials()) {
        FKU_LOG(log, fku::level::kInfo) << "account invalidation required - defer Drumvel configuration";
        invalidateIMSCredentials(std::nullopt, std::nullopt, std::nullopt);
        fIMSCredentials.reset();
        return;
    }
    if (fIMSCredentials) {
        auto sets = fIMSCredentials;
        tryCreateDrumvelAccount(*sets);
        return;
    }
    if (fAwaitingGetProvisioning || fAwaitingSetProvisioning) {
        FKU_LOG(log, fku::level::kInfo) << "getProvisioning call in progress";
        return;
    }
    if (fOwner && fOwner->throttle().canRequest()) {
        sendGetProvisioning();
        return;
    }
    FKU_LOG(log, fku::level::kInfo) << "Request throttled, scheduling service refresh";
    if (fOwner) fOwner->throttle().requestRefreshOnRetry();
}

void DrumvelPrimaryControl::tryCreateDrumvelAccount(const std::vector<DrumvelIMSCredential>& sets) {
    auto log = method("tryCreateDrumvelAccount");
    if (!fAuthenticationResponse) {
        FKU_LOG(log, fku::level::kInfo) << "called while Authentication response is not present - no go";
        return;
    }
    if (!fAuthenticationResponse->serviceTokens) {
        FKU_LOG(log, fku::level::kInfo) << "called while Authentication don't have service tokens - no go";
        return;
    }
    createDrumvelAccount(sets);
}

void DrumvelPrimaryControl::createDrumvelAccount(const std::vector<DrumvelIMSCredential>& sets) {
    auto log = method("createDrumvelAccount");
    auto& src = drumvelPrimarySources();
    const auto& auth = *fAuthenticationResponse;
    const auto& tokens = *auth.serviceTokens;
    kestros::plist::Dictionary cfg;
    cfg.set(drumvel::kPhoneNumberKey, Value(fPhoneNumber));
    cfg.set(drumvel::kPrimaryDeviceIdKey, Value(fDeviceId.value_or("")));
    auto* primary = dynamic_cast<PhoneServicesPrimary*>(fOwner);
    if (!primary || !primary->imsInfo()) {
        FKU_LOG(log, fku::level::kInfo) << "IMPU is not available - skipped";
    } else if (!primary->imsInfo()->impu.empty()) {
        kestros::plist::Array impu;
        for (const auto& i : primary->imsInfo()->impu) impu.append(Value(i));
        cfg.set(drumvel::kImpuKey, impu.freeze());
    }
    cfg.set(drumvel::kPrimarySubscriberIdKey, Value(src.primarySubscriberId()));
    cfg.set(drumvel::kEntitlementUrlKey, Value(src.entitlementServerAddress()));
    cfg.set(drumvel::kImsCommonCredentialsKey,
            phoneservices::writeConnectivityInfo(drumvel::connectivityOf(auth)).value_or(Value::dictionary({})));
    if (!primaryGetsProvisioningInformation()) {
        cfg.set(drumvel::kMasterTokenKey, Value(tokens.empty() ? std::string() : tokens.front()));
    } else {
        if (isStoredButSealed(drumvel::kLocalKeysPrefix + fAccountId, fAccountId)) {
            FKU_LOG(log, fku::level::kError) << "slot secrets cannot be opened - account not rebuilt";
            return;
        }
        auto secrets = copySlotSecrets();
        if (secrets.size() < tokens.size()) {
            // Existing secrets stay where they are, so the devices holding them keep their slots.
            std::vector<Bytes> grown;
            for (size_t i = 0; i < tokens.size(); ++i)
                grown.push_back(i < secrets.size() && secrets[i].size() == 32 ? secrets[i] : src.makeSlotSecret());
            if (!storeSlotSecrets(fAccountId, grown)) return;
            secrets = std::move(grown);
        }
        fSecretRequestCounts.clear();
        kestros::plist::Array slots;
        for (size_t i = 0; i < sets.size(); ++i) {
            FKU_LOG(log, fku::level::kInfo) << i << ". " << drumvel::describeCredential(sets[i]);
            if (i >= tokens.size()) {
                FKU_LOG(log, fku::level::kInfo) << "Not enough tokens - used " << i
                                                << " and skipped rest of the IMS credentials";
                break;
            }
            DrumvelIndividualCfg slot;
            slot.imsIndividualCredentials = drumvel::toCredentialsInfo(sets[i]);
            slot.token = tokens[i];
            if (auth.subscriberIds && i < auth.subscriberIds->size()) slot.subscriberId = (*auth.subscriberIds)[i];
            if (auth.msChapCredentials && i < auth.msChapCredentials->size()) {
                slot.gatewayUsername = (*auth.msChapCredentials)[i].userName;
                slot.gatewayPassword = (*auth.msChapCredentials)[i].password;
            }
            auto sealed = encodePropertyList(drumvel::slotConfiguration(slot, i), secrets[i]);
            if (!sealed) {
                FKU_LOG(log, fku::level::kError) << "slot " << i << " could not be sealed - account not created";
                return;
            }
            slots.append(*sealed);
        }
        cfg.set(drumvel::kCfgSlotsKey, slots.freeze());
        cfg.set(drumvel::kCfgsKey, Value::array({}));
    }
    if (auto ca = drumvel::loadEpdgCACert(src.carrierBundleDirectory())) cfg.set(drumvel::kEpdgCACertKey, Value::data(*ca));
    auto cb = drumvel::readCBRoot(src.carrierValue, [this](const Record& base, const Record& overlay) {
        return deepMergeDictionary(base, overlay);
    });
    if (cb.techMissing) FKU_LOG(log, fku::level::kInfo) << "tech configuration is not found";
    if (cb.imsConfigMissing) FKU_LOG(log, fku::level::kInfo) << "ip telephony configuration is not found";
    cfg.set(drumvel::kCBRootKey, cb.root);
    cfg.set(drumvel::kFonikaVersionKey, Value(src.versionString()));
    if (auto numbers = drumvel::emergencyNumbersRecord(src.emergencyNumbers())) {
        FKU_LOG(log, fku::level::kInfo) << "EmergencyNumbers: " << numbers->size() << " list(s)";
        cfg.set(drumvel::kEmergencyNumbersKey, *numbers);
    }
    if (auto name = src.carrierBundleName(); !name.empty()) cfg.set(drumvel::kCarrierBundleNameKey, Value(name));
    if (auto name = src.defaultBundleName(); !name.empty()) cfg.set(drumvel::kDefaultBundleNameKey, Value(name));
    auto sim = src.subscriberInfo();
    if (!sim || sim->imsi.empty()) {
        FKU_LOG(log, fku::level::kInfo) << "failed to get SIM info";
    } else {
        std::string mcc, mnc;
        if (CFStringCopyMCCMNCFromIMSI(sim->imsi, &mcc, &mnc)) {
            cfg.set(drumvel::kCarrierMCCKey, Value(mcc));
            cfg.set(drumvel::kCarrierMNCKey, Value(mnc));
        } else {
            FKU_LOG(log, fku::level::kInfo) << "failed to copyMCCMNCFromIMSI";
        }
    }
    setValue(drumvel::kPhoneServicesPrefix + fAccountId, cfg.freeze(), true);
    if (fCryptoService) fCryptoService->forceResyncSecret();
    fReprovisioningRequested = false;
    FKU_LOG(log, fku::level::kInfo) << "Drumvel account " << drumvel::redactedId(fAccountId) << " created and pushed into cloud";
}

void DrumvelPrimaryControl::invalidateIMSCredentials(const std::optional<std::string>& impi,
                                                     const std::optional<std::string>& impu,
                                                     const std::optional<std::string>& imsi) {
    auto log = method("invalidateIMSCredentials");
    if (fAwaitingSetProvisioning && fSetProvisioningDisables) return;
    if (!fOwner || !fOwner->throttle().canRequest()) {
        forceInvalidation(true);
        FKU_LOG(log, fku::level::kInfo) << "Request throttled, scheduling service refresh";
        if (fOwner) fOwner->throttle().requestRefreshOnRetry();
        return;
    }
    FKU_LOG(log, fku::level::kInfo) << kBanner << " Call Set Provisiong (to disable) " << kBanner;
    IMSCredentialsInfo record;
    if (impi && impu) {
        record.username = impi;
        record.impu = impu;
        record.imsi = imsi;
    } else {
        fSetProvisioningDisables = true;
    }
    drumvelPrimarySources().requestSetProvisioning(record);
    fAwaitingSetProvisioning = true;
}

bool DrumvelPrimaryControl::checkOnDemandProvisioning() {
    if (fEntitlementResultForDrumvel != entitlements::Forbidden) return false;
    return requestProvisioningURL();
}

bool DrumvelPrimaryControl::requestProvisioningURL() {
    auto log = method("requestProvisioningURL");
    FKU_LOG(log, fku::level::kInfo) << "";
    if (fAccountId.empty() || !getLocalDeviceId()) {
        FKU_LOG(log, fku::level::kInfo) << "Account ID or Device ID still not available - bailout";
        return false;
    }
    if (fAwaitingGetProvisioning) {
        FKU_LOG(log, fku::level::kInfo) << "getProvisioning call in progress";
        return true;
    }
    if (fOwner && fOwner->throttle().canRequest()) {
        sendGetProvisioning();
        return true;
    }
    FKU_LOG(log, fku::level::kInfo) << "Request throttled, scheduling service refresh";
    if (fOwner) fOwner->throttle().requestRefreshOnRetry();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Device slots

void DrumvelPrimaryControl::addDevice(const std::optional<std::string>& accountArg, const std::string& device) {
    auto log = method("addDevice");
    const std::string account = accountArg.value_or(fAccountId);
    auto mainCfg = account.empty() ? std::nullopt : copyRecord(drumvel::kPhoneServicesPrefix + account, account);
    if (!mainCfg) {
        FKU_LOG(log, fku::level::kInfo) << "account " << drumvel::redactedId(account) << " not found in the storage";
    } else {
        int64_t maxDevices = drumvel::kDefaultSlotCount;
        if (const Value* slots = mainCfg->get(drumvel::kCfgSlotsKey); slots && slots->isArray())
            maxDevices = int64_t(slots->size());
        else if (const Value* max = mainCfg->get(drumvel::kMaxDeviceNumberKey); max && max->isNumber())
            maxDevices = max->asInt64();
        FKU_LOG(log, fku::level::kInfo) << "max devices for account " << drumvel::redactedId(account) << ": "
                                        << maxDevices << (maxDevices == 0 ? " unlimited" : "");
        auto assignments = copyAssignments(account);
        const Value* map = assignments ? assignments->get(drumvel::kAssignmentsKey) : nullptr;
        if (map && !map->isDictionary()) map = nullptr;
        std::optional<size_t> existing, free;
        if (map)
            for (auto& [k, d] : map->entries())
                if (d.isString() && d.stringValue() == device) {
                    existing = slotNumber(k);
                    if (existing) break;
                }
        if (!existing && maxDevices >= 0)
            for (size_t i = 0; maxDevices == 0 || int64_t(i) < maxDevices; ++i)
                if (!map || !map->contains(std::to_string(i))) {
                    free = i;
                    break;
                }
        if (existing || free) sendIndividualSecret(device, existing ? *existing : *free, std::nullopt);
        fSecretRequestCounts.clear();
        if (existing) {
            FKU_LOG(log, fku::level::kInfo) << "found existing configuration slot for dev:" << drumvel::redactedId(device)
                                            << " in account " << drumvel::redactedId(account);
            writeDeviceRecord(account, device);
        } else if (!free) {
            FKU_LOG(log, fku::level::kInfo) << "account " << drumvel::redactedId(account) << " does not have empty slots";
        } else {
            kestros::plist::Dictionary record(assignments.value_or(Value::dictionary({})));
            record.remove(drumvel::kVersionKey);
            record.remove(drumvel::kStampKey);
            kestros::plist::Dictionary slots(map ? *map : Value::dictionary({}));
            slots.set(std::to_string(*free), Value(device));
            record.set(drumvel::kAssignmentsKey, slots.freeze());
            writeDeviceRecord(account, device);
            setValue(drumvel::kAssignmentsPrefix + account, record.freeze(), true);
            FKU_LOG(log, fku::level::kInfo) << "dev:" << drumvel::redactedId(device)
                                            << " added to account: " << drumvel::redactedId(account);
        }
    }
    if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, false);
}

void DrumvelPrimaryControl::removeDevice(const std::optional<std::string>& accountArg, const std::string& device) {
    auto log = method("removeDevice");
    const std::string account = accountArg.value_or(fAccountId);
    bool reprovisioning = false;
    auto assignments = account.empty() ? std::nullopt : copyAssignments(account);
    const Value* map = assignments ? assignments->get(drumvel::kAssignmentsKey) : nullptr;
    std::optional<std::string> slotKey;
    if (map && map->isDictionary())
        for (auto& [k, d] : map->entries())
            if (d.isString() && d.stringValue() == device) {
                slotKey = k;
                break;
            }
    if (!slotKey) {
        FKU_LOG(log, fku::level::kInfo) << "dev:" << drumvel::redactedId(device)
                                        << " not found within account:" << drumvel::redactedId(account);
        serviceRefresh(true, false);
        return;
    }
    kestros::plist::Dictionary record(*assignments);
    record.remove(drumvel::kVersionKey);
    record.remove(drumvel::kStampKey);
    kestros::plist::Dictionary slots(*map);
    slots.remove(*slotKey);
    record.set(drumvel::kAssignmentsKey, slots.freeze());
    setValue(drumvel::kAssignmentsPrefix + account, record.freeze(), false);

    const std::optional<size_t> slot = slotNumber(*slotKey);
    auto deviceRecord = copyRecord(drumvel::kDevicePrefix + device, account);
    auto impi = deviceRecord ? textOf(deviceRecord->get("impi")) : std::nullopt;
    auto impu = deviceRecord ? textOf(deviceRecord->get("impu")) : std::nullopt;
    if (impi && impu && disableSecondaryCredentials()) {
        auto imsi = textOf(deviceRecord->get("imsi"));
        auto secrets = copySlotSecrets(account);
        auto mainCfg = copyRecord(drumvel::kPhoneServicesPrefix + account, account);
        if (slot && mainCfg)
            if (auto opened = openSlot(*mainCfg, secrets, *slot)) {
                std::optional<DrumvelIndividualCfg> cfg;
                phoneservices::readIndividualCredentials(*opened, cfg);
                if (cfg && cfg->imsIndividualCredentials && cfg->imsIndividualCredentials->imsi)
                    imsi = cfg->imsIndividualCredentials->imsi;
            }
        invalidateIMSCredentials(impi, impu, imsi);
        if (slot && *slot < secrets.size()) {
            // The removed device keeps its old secret; the slot's next device gets a new one.
            secrets[*slot] = drumvelPrimarySources().makeSlotSecret();
            storeSlotSecrets(account, secrets);
            fSecretRequestCounts.clear();
        } else {
            FKU_LOG(log, fku::level::kInfo) << "dev:" << drumvel::redactedId(device) << " removed from account:"
                                            << drumvel::redactedId(account) << ". Individual key not found";
        }
        reprovisioning = true;
    }
    setValue(drumvel::kDevicePrefix + device, std::nullopt, true);
    FKU_LOG(log, fku::level::kInfo) << "dev:" << drumvel::redactedId(device)
                                    << " removed from account:" << drumvel::redactedId(account);
    serviceRefresh(true, reprovisioning);
}

void DrumvelPrimaryControl::sendIndividualSecret(const std::string& device, size_t slot,
                                                 const std::optional<std::string>& accountArg) {
    const std::string account = accountArg.value_or(fAccountId);
    auto log = getLogger();
    const auto secrets = copySlotSecrets(account);
    if (slot >= secrets.size()) {
        FKU_LOG(log, fku::level::kInfo) << "Failed to send individual secret for account '" << drumvel::redactedId(account)
                                        << "' slot " << slot << " to device " << drumvel::redactedId(device);
        return;
    }
    FKU_LOG(log, fku::level::kInfo) << "Sending individual secret for account '" << drumvel::redactedId(account)
                                    << "' slot " << slot << " to device " << drumvel::redactedId(device);
    if (!fMessageSync) return;
    kestros::plist::Dictionary message;
    message.set(drumvel::kCommandKey, Value(drumvel::kIndividualSecretCommand));
    if (!secrets[slot].empty()) message.set(drumvel::kValueKey, Value::data(secrets[slot]));
    fMessageSync->sendMessageToDevice(device, drumvel::kMessagePrefix, message.freeze());
}

void DrumvelPrimaryControl::handleMessages(const SyncRecords& records, const SyncKeys& changedKeys) {
    if (!records || !changedKeys) return;
    auto log = getLogger();
    const auto request = drumvel::parseSecretRequest(records, changedKeys);
    if (!request.valid) {
        FKU_LOG(log, fku::level::kInfo) << request.error;
        return;
    }
    const auto& sender = request.sender;
    // The answer goes to the device the slot is assigned to, never to whoever asked: a device that
    // names another as sender can only make that device receive its own secret again.
    bool found = false;
    if (sender) {
        auto deviceRecord = copyRecord(drumvel::kDevicePrefix + *sender, fAccountId);
        auto assignments = copyAssignments();
        const Value* map = assignments ? assignments->get(drumvel::kAssignmentsKey) : nullptr;
        if (deviceRecord && deviceRecord->contains(drumvel::kAccountKey) && map && map->isDictionary() && map->size() > 0)
            for (auto& [k, d] : map->entries()) {
                if (!d.isString() || d.stringValue() != *sender) continue;
                auto slot = slotNumber(k);
                if (!slot || *slot > 4096) break;
                found = true;
                if (fSecretRequestCounts.size() < *slot + 1) fSecretRequestCounts.resize(*slot + 1, 0);
                const uint32_t count = ++fSecretRequestCounts[*slot];
                if (fSecretReplyPeriod != 0 && count % fSecretReplyPeriod == 0)
                    FKU_LOG(log, fku::level::kInfo) << "Suppress reply on " << drumvel::kRequestIndividualSecretCommand
                                                    << " to prevent loop (id " << count << ")";
                else
                    sendIndividualSecret(*sender, *slot, std::nullopt);
                break;
            }
    }
    if (!found)
        FKU_LOG(log, fku::level::kInfo) << "Ignore " << drumvel::kRequestIndividualSecretCommand
                                        << " command because of something";
}

void DrumvelPrimaryControl::writeDeviceRecord(const std::string& account, const std::string& device) {
    const std::string key = drumvel::kDevicePrefix + device;
    auto stored = copyRecord(key, account);
    uint32_t counter = stampOf(stored);
    if (stored)
        if (auto ver = textOf(stored->get(drumvel::kVersionKey))) {
            auto [major, minor] = parseSchemaVer(*ver);
            if (major <= 2 && minor <= 2 && counter < drumvel::kMigrationMinimumVersion)
                counter = drumvel::kMigrationMinimumVersion;
        }
    // The counter wraps past the largest value; a wrapped stamp is never below a stored one of 0.
    const uint32_t next = counter == UINT32_MAX ? counter : counter + 1;
    storeValue(key, Value::dictionary({{drumvel::kAccountKey, Value(account)}}), next, true);
}

// ---------------------------------------------------------------------------------------------
// Records from other devices

bool DrumvelPrimaryControl::absorbNimbrelMainConfigUpdate(const std::string& key, const Record&, const Record&) {
    const std::string account = accountIdFromPhoneServicesKey(key);
    if (fAccountId.empty() || account != fAccountId) return false;
    FKU_LOG(method("absorbNimbrelMainConfigUpdate"), fku::level::kInfo)
        << "received Nimbrel info on my account:'" << drumvel::redactedId(account) << "'";
    forceInvalidation(true);
    return true;
}

bool DrumvelPrimaryControl::absorbNimbrelDeviceConfigUpdate(const std::string&, const Record& record, const Record&) {
    if (!record || fAccountId.empty()) return false;
    if (textOf(record->get(drumvel::kAccountKey)) != std::optional<std::string>(fAccountId)) return false;
    auto expired = textOf(record->get("last-expired-token"));
    if (!expired) return false;
    auto mainCfg = copyMainConfig();
    if (!mainCfg) return false;
    bool ours = false;
    if (primaryGetsProvisioningInformation()) {
        const auto secrets = copySlotSecrets();
        const Value* slots = mainCfg->get(drumvel::kCfgSlotsKey);
        const size_t n = slots && slots->isArray() ? std::min(slots->size(), secrets.size()) : 0;
        for (size_t i = 0; i < n && !ours; ++i)
            if (auto slot = openSlot(*mainCfg, secrets, i)) ours = textOf(slot->get("token")) == expired;
    } else {
        ours = textOf(mainCfg->get(drumvel::kMasterTokenKey)) == expired;
    }
    if (!ours) return false;
    auto log = method("absorbNimbrelDeviceConfigUpdate");
    const auto& tokens = fAuthenticationResponse ? fAuthenticationResponse->serviceTokens : std::nullopt;
    if (!tokens || std::find(tokens->begin(), tokens->end(), *expired) != tokens->end()) {
        FKU_LOG(log, fku::level::kInfo) << "Request to refresh token <redacted>";
        return true;
    }
    return false;
}
