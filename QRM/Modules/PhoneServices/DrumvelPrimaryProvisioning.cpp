// The relay-calling primary's provisioning with the carrier: the account's stored values, the
// authentication answers, the get- and set-provisioning exchanges and IMS credentials from OMA-DM.
#include "QRM/Modules/PhoneServices/DrumvelPrimaryProvisioning.h"

#include <algorithm>

#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/PhoneServices/DrumvelPrimaryControl.h"
#include "QRM/Modules/PhoneServices/DrumvelPrimaryProvisioningDetail.h"
#include "QRM/Modules/PhoneServices/DrumvelRecords.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"

using kestros::plist::Bytes;
using kestros::plist::Value;
using entitlements::DrumvelIMSCredential;
using namespace drumvel::primary_detail;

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
                                    << ")" << std::string(30, '=');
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
