// The relay-calling primary's account: its main configuration and slots from the carrier's
// credentials, device slots, the secondaries' requests for their slot's secret, and records
// written by other devices.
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
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"

using kestros::plist::Bytes;
using kestros::plist::Value;
using entitlements::DrumvelIMSCredential;
using namespace drumvel::primary_detail;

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
        FKU_LOG(log, fku::level::kInfo) << "EmergencyNumbers: " << drumvel::describeEmergencyNumbers(*numbers);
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
