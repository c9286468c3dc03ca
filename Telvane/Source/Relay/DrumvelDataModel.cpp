#include "Telvane/Source/Relay/DrumvelDataModel.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Modules/Nimbrel/LKSConfigSync.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/prefs/Preferences.h"

namespace prefs = kestros::prefs;
using kestros::plist::Value;
using namespace drumvel;

namespace {

constexpr auto kLevel = fku::level::kInfo;

// The logger of one operation: "ps.dvm:" and its name.
fku::StaticLogger methodLogger(const char* method) { return makeStaticLogger(std::string("ps.dvm:") + method); }

std::atomic<bool> sDeviceIdFetchRunning{false};

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The key with its identifier redacted.
std::string shownKey(const std::string& key) {
    for (const char* p : {kPhoneServicesPrefix, kAssignmentsPrefix, kDevicePrefix})
        if (startsWith(key, p)) return std::string(p) + redactedId(DrumvelDataModel::keySuffix(key, p));
    // Local records ("ps.local.auth.<account>", ...) end in the account they belong to.
    const size_t dot = key.rfind('.');
    if (dot != std::string::npos && key.size() - dot - 1 >= 16) return key.substr(0, dot + 1) + redactedId(key.substr(dot + 1));
    return key;
}

uint32_t stampOf(const std::optional<Value>& record) {
    if (!record || !record->isDictionary()) return 0;
    const Value* ts = record->get(kStampKey);
    return ts && ts->isNumber() ? static_cast<uint32_t>(ts->asUInt64()) : 0;
}

std::optional<Value> snapshot() {
    auto keys = prefs::copyKeyList(kPhoneServicesDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (keys.empty()) return std::nullopt;
    Value all = prefs::copyMultiple(keys, kPhoneServicesDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (!all.isDictionary()) return std::nullopt;
    return all;
}

std::optional<std::string> textOf(const Value* v) {
    if (v && v->isString()) return v->stringValue();
    return std::nullopt;
}

}  // namespace

std::string drumvel::redactedId(const std::string& id) {
    if (id.empty()) return "-";
    return "#" + sha1Hex(id).substr(0, 8);
}

DrumvelDataModel::DrumvelDataModel(uint32_t devType, kestros::dispatch::QueuePtr queue, PhoneServicesControl* owner)
    : fku::SharedLoggable<DrumvelDataModel>(std::move(queue), makeStaticLogger("ps.dvm")),
      fDevType(devType),
      fOwner(owner),
      fDeviceIdSource([] { return LKSConfigSync::copyLocalDeviceUniqueId(); }) {
    if (auto serial = kestros::device::copyAnswer("SerialNumber"); serial && serial->isString())
        fSerialNumber = serial->stringValue();
}

DrumvelDataModel::~DrumvelDataModel() = default;

void DrumvelDataModel::resetDeviceIdFetchForTests() { sDeviceIdFetchRunning = false; }

// ---------------------------------------------------------------------------------------------
// Identity and keys

std::optional<std::string> DrumvelDataModel::getLocalDeviceId() {
    if (fDeviceId) return fDeviceId;
    if (fDevType == kDrumvelSecondaryDevice) {
        fDeviceId = fDeviceIdSource ? fDeviceIdSource() : std::nullopt;
        return fDeviceId;
    }
    bool expected = false;
    if (sDeviceIdFetchRunning.compare_exchange_strong(expected, true)) {
        auto source = fDeviceIdSource;
        auto weak = getWeakSelf();
        auto queue = getQueue();
        kestros::dispatch::Queue::global()->async([source, weak, queue] {
            std::optional<std::string> id = source ? source() : std::nullopt;
            queue->async([weak, id] {
                auto self = weak.lock();
                if (!id) {
                    sDeviceIdFetchRunning = false;
                    return;
                }
                if (!self) return;
                self->fDeviceId = id;
                self->serviceRefresh(false, false);
            });
        });
    }
    return fDeviceId;
}

std::optional<std::string> DrumvelDataModel::copyAccountId() const {
    if (fAccountId.empty()) return std::nullopt;
    return fAccountId;
}

std::optional<std::string> DrumvelDataModel::makeKey(const std::string& prefix,
                                                     const std::optional<std::string>& accountId) const {
    if (accountId) return prefix + *accountId;
    if (fAccountId.empty()) return std::nullopt;
    return prefix + fAccountId;
}

std::optional<std::string> DrumvelDataModel::makePhoneServicesKey(const std::optional<std::string>& accountId) const {
    return makeKey(kPhoneServicesPrefix, accountId);
}

std::optional<std::string> DrumvelDataModel::makeAssignmentsKey(const std::optional<std::string>& accountId) const {
    return makeKey(kAssignmentsPrefix, accountId);
}

std::string DrumvelDataModel::makeDeviceKey(const std::optional<std::string>& deviceId) {
    if (deviceId) return kDevicePrefix + *deviceId;
    if (auto own = getLocalDeviceId()) return kDevicePrefix + *own;
    return kDeviceIdNotYetGiven;
}

std::string DrumvelDataModel::keySuffix(const std::string& key, const std::string& prefix) {
    if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) return {};
    return key.substr(prefix.size());
}

std::string DrumvelDataModel::accountIdFromPhoneServicesKey(const std::string& key) {
    return keySuffix(key, kPhoneServicesPrefix);
}

std::string DrumvelDataModel::accountIdFromRecordKey(const std::string& key) {
    if (startsWith(key, kPhoneServicesPrefix)) return keySuffix(key, kPhoneServicesPrefix);
    if (startsWith(key, kAssignmentsPrefix)) return keySuffix(key, kAssignmentsPrefix);
    return {};
}

char DrumvelDataModel::recordKindLetter(const std::string& key) {
    if (startsWith(key, kPhoneServicesPrefix)) return 'C';
    if (startsWith(key, kAssignmentsPrefix)) return 'A';
    if (startsWith(key, kDevicePrefix)) return 'D';
    return '?';
}

// ---------------------------------------------------------------------------------------------
// Schema version

std::pair<uint32_t, uint32_t> DrumvelDataModel::parseSchemaVer(const std::string& text) const {
    auto dot = text.find('.');
    if (dot == std::string::npos) return {0, 0};
    const auto log = methodLogger("parseSchemaVer");
    uint32_t major = 0;
    try {
        major = boost::lexical_cast<uint32_t>(text.substr(0, dot));
    } catch (const boost::bad_lexical_cast&) {
        FKU_LOG(log, kLevel) << "Invalid schema version: " << text;
        return {0, 0};
    }
    std::string minorText = text.substr(dot + 1);
    if (minorText.empty()) return {major, 0};
    try {
        return {major, boost::lexical_cast<uint32_t>(minorText)};
    } catch (const boost::bad_lexical_cast&) {
        FKU_LOG(log, kLevel) << "Invalid schema version: " << text;
        return {major, 0};
    }
}

uint32_t DrumvelDataModel::getSchemaMajorVersion() const {
    if (!getProductCapabilities().fPhoneServicesPrimary) return 3;
    std::shared_ptr<const CarrierSettingsBase> settings = fCarrierSettings;
    if (!settings) settings = CarrierSettings::getInstance();
    auto v = settings->CopyValueFromBundleForKeyHierarchyWithDefault(
        kCarrierBundleDomain, {"IMSConfig", "MinDataSchemaVerSecondary"}, std::nullopt, false);
    if (!v || !v->isNumber()) return 2;
    return static_cast<uint32_t>(v->asUInt64());
}

std::string DrumvelDataModel::schemaVersionText() const {
    return std::to_string(getSchemaMajorVersion()) + "." + std::to_string(kSchemaMinorVersion);
}

bool DrumvelDataModel::validateSchemaVersion(const std::string& text, bool exact) const {
    auto [major, minor] = parseSchemaVer(text);
    uint32_t expected = getSchemaMajorVersion();
    bool valid = major != 0 && major <= expected;
    if (exact) valid = valid && major == expected && minor == kSchemaMinorVersion;
    if (!valid)
        FKU_LOG(methodLogger("validateSchemaVersion"), kLevel)
            << "Schema version mismatch: expected" << (exact ? " exact" : "") << ": " << expected << "."
            << kSchemaMinorVersion << ", actual: " << text;
    return valid;
}

// ---------------------------------------------------------------------------------------------
// Store

DrumvelDataModel::Record DrumvelDataModel::deepMergeDictionary(const Record& base, const Record& overlay) const {
    if (!overlay) return base;
    if (!base) return overlay;
    if (auto merged = deepMerge(*base, *overlay)) return merged;
    FKU_LOG(getLogger(), kLevel) << "deepMergeDictionary failed to merge";
    FKU_LOG(getLogger(), kLevel) << "orig: " << base->description();
    FKU_LOG(getLogger(), kLevel) << "overlay: " << overlay->description();
    return base;
}

DrumvelDataModel::Record DrumvelDataModel::loadStore() const {
    auto all = snapshot();
    if (!all) return std::nullopt;
    kestros::plist::Dictionary out;
    for (auto& [k, v] : all->entries())
        if (startsWith(k, kPhoneServicesPrefix) || startsWith(k, kDevicePrefix) || startsWith(k, kAssignmentsPrefix))
            out.set(k, v);
    return out.freeze();
}

void DrumvelDataModel::init_sync() {
    auto all = snapshot();
    if (!all) {
        FKU_LOG(getLogger(), kLevel) << "Local store does not exist";
        return;
    }
    FKU_LOG(getLogger(), kLevel) << "Local store has " << all->size() << " records";
    for (auto& [k, v] : all->entries()) FKU_LOG(getLogger(), kLevel) << "  " << shownKey(k);
}

void DrumvelDataModel::dumpState() {
    const auto log = methodLogger("dumpState");
    // Serial number, device and account identifiers and the phone number are shown redacted.
    FKU_LOG(log, kLevel) << "fDevType: " << (fDevType == kDrumvelPrimaryDevice ? "Primary" : "Secondary")
                         << ", fSerialNumber: " << (fSerialNumber ? redactedId(*fSerialNumber) : "")
                         << ", fDeviceId: " << (fDeviceId ? redactedId(*fDeviceId) : "");
    FKU_LOG(log, kLevel) << "fAccountId: " << redactedId(fAccountId)
                         << ", fPhoneNumber: " << (fPhoneNumber.empty() ? "" : "<redacted>")
                         << ", fLastNimbrelVer: " << fLastNimbrelVer;
    if (fRecordSync) fRecordSync->dumpState();
}

// ---------------------------------------------------------------------------------------------
// Device and account lists

DrumvelDataModel::Record DrumvelDataModel::decryptRecord(const std::string& key, const Record& value,
                                                         const std::optional<std::string>& secretName) {
    if (!value || !fCryptoService) return std::nullopt;
    auto opened = fCryptoService->decrypt(key, value, secretName);
    if (!opened || !opened->isDictionary()) return std::nullopt;
    return opened;
}

Value DrumvelDataModel::compileDeviceListInfo() {
    const auto log = methodLogger("compileDeviceListInfo");
    kestros::plist::Dictionary result;
    if (auto account = copyAccountId()) result.set(kPSAccountId, *account);
    if (auto device = getLocalDeviceId()) result.set(kPSDeviceId, *device);
    if (fDevType == kDrumvelSecondaryDevice) result.set(kPSDrumvelCalling, getProductCapabilities().fPhoneServicesSecondary);

    kestros::plist::Array devices;
    std::map<std::string, DrumvelAccountEntry> accounts;
    std::set<std::string> assigned;
    std::vector<std::string> deviceRecordIds;

    const Value store = snapshot().value_or(Value::dictionary({}));
    for (auto& [key, value] : store.entries()) {
        if (startsWith(key, kDevicePrefix)) {
            if (auto id = keySuffix(key, kDevicePrefix); !id.empty()) deviceRecordIds.push_back(id);
            continue;
        }
        if (!startsWith(key, kPhoneServicesPrefix)) continue;
        const std::string accountId = keySuffix(key, kPhoneServicesPrefix);
        if (accountId.empty()) continue;
        auto record = decryptRecord(key, value, accountId);
        if (!record) continue;
        auto ver = textOf(record->get(kVersionKey));
        if (!ver || !validateSchemaVersion(*ver, false)) {
            FKU_LOG(log, kLevel) << "schema version mismatch - account skipped";
            continue;
        }
        auto primary = textOf(record->get(kPrimaryDeviceIdKey));
        if (!primary) {
            FKU_LOG(log, kLevel) << "primary device ID is missing in config - probably old format - skipped";
            continue;
        }
        DrumvelAccountEntry entry;
        entry.accountId = accountId;
        entry.primaryDeviceId = *primary;
        if (const Value* n = record->get(kPhoneNumberKey)) entry.phoneNumber = *n;
        if (const Value* slots = record->get(kCfgSlotsKey)) {
            entry.slotCount = slots->isArray() ? static_cast<int32_t>(slots->size()) : 0;
        } else if (const Value* max = record->get(kMaxDeviceNumberKey); max && max->isNumber()) {
            const double n = max->asDouble();
            entry.slotCount = n <= 0 ? 0 : n >= double(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
        }
        if (const Value* mcc = record->get(kCarrierMCCKey)) entry.carrierMCC = *mcc;
        entry.ts = stampOf(record);
        auto& slot = accounts.try_emplace(accountId, entry).first->second;

        const Value* rawAssignments = store.get(std::string(kAssignmentsPrefix) + accountId);
        if (!rawAssignments) continue;
        auto assignRec = decryptRecord(std::string(kAssignmentsPrefix) + accountId, *rawAssignments, accountId);
        if (!assignRec) {
            FKU_LOG(log, kLevel) << "assignRec cannot be decoded";
            continue;
        }
        auto assignVer = textOf(assignRec->get(kVersionKey));
        if (!assignVer || !validateSchemaVersion(*assignVer, false)) {
            FKU_LOG(log, kLevel) << "schema version mismatch - assignment record skipped";
            continue;
        }
        const Value* slots = assignRec->get(kAssignmentsKey);
        if (!slots) {
            FKU_LOG(log, kLevel) << "assSlots not found";
            continue;
        }
        // A value of another type than a dictionary assigns nothing.
        if (!slots->isDictionary()) continue;
        slot.assignedCount = static_cast<int32_t>(slots->size());
        for (auto& [slotKey, d] : slots->entries()) {
            if (!d.isString()) {
                FKU_LOG(log, kLevel) << "slotDeviceId is not a CFString";
                continue;
            }
            const std::string deviceId = d.stringValue();
            const std::string deviceKey = kDevicePrefix + deviceId;
            const Value* rawDevice = store.get(deviceKey);
            if (!rawDevice) {
                FKU_LOG(log, kLevel) << "deviceRec not found";
                continue;
            }
            auto deviceRec = decryptRecord(deviceKey, *rawDevice, accountId);
            if (!deviceRec) {
                FKU_LOG(log, kLevel) << "deviceRec " << shownKey(deviceKey) << " cannot be decoded";
                continue;
            }
            if (textOf(deviceRec->get(kAccountKey)).value_or("") != accountId) {
                FKU_LOG(log, kLevel)
                    << "device info does not match account info - convert to orphan. Need to be taken care of";
                continue;
            }
            kestros::plist::Dictionary entryOut;
            entryOut.set(kPSAccountId, accountId);
            entryOut.set(kPSDeviceId, deviceId);
            if (slot.phoneNumber) entryOut.set(kPSMdn, *slot.phoneNumber);
            const Value* enable = deviceRec->get(kEnableKey);
            entryOut.set(kPSStatus, enable ? *enable : Value(true));
            if (auto hw = textOf(deviceRec->get(kHardwareKey))) entryOut.set(kPSDeviceHardware, *hw);
            devices.append(entryOut.freeze());
            FKU_LOG(log, kLevel) << "dev:" << redactedId(deviceId) << " belongs to account:" << redactedId(accountId);
            assigned.insert(deviceId);
        }
    }

    for (auto& id : deviceRecordIds) {
        if (assigned.count(id)) continue;
        devices.append(Value::dictionary({{kPSAccountId, Value(kForeignAccount)}, {kPSDeviceId, Value(id)}}));
        FKU_LOG(log, kLevel) << "dev:" << redactedId(id) << " - foreign orphan";
    }
    result.set(kPSDeviceList, devices.freeze());

    kestros::plist::Array accountList;
    auto storage = PhoneServicesStorage::instance();
    for (auto& [id, a] : accounts) {
        bool superseded = std::any_of(accounts.begin(), accounts.end(), [&a = a](const auto& other) {
            return other.second.primaryDeviceId == a.primaryDeviceId && other.second.ts > a.ts;
        });
        if (superseded) {
            // An older account of the same primary: dropped here; the newer one is what counts.
            storage->setValue(std::string(kPhoneServicesPrefix) + id, std::nullopt);
            storage->setValue(std::string(kAssignmentsPrefix) + id, std::nullopt);
            continue;
        }
        kestros::plist::Dictionary entry;
        entry.set(kPSAccountId, id);
        entry.set(kPSPrimaryDeviceId, a.primaryDeviceId);
        entry.set(kPSAccountFreeSlots, std::max<int64_t>(0, int64_t(a.slotCount) - a.assignedCount));
        entry.set(kPSMdn, a.phoneNumber.value_or(Value::null()));
        entry.set(kPSMcc, a.carrierMCC.value_or(Value::null()));
        accountList.append(entry.freeze());
    }
    result.set(kPSAccountList, accountList.freeze());
    return result.freeze();
}

// ---------------------------------------------------------------------------------------------
// Receiving records

void DrumvelDataModel::processNimbrelData(const SyncRecords& values, const SyncKeys& changedKeys) {
    execute_weak([values, changedKeys](const std::shared_ptr<DrumvelDataModel>& self) {
        self->beginNimbrelProcessing();
        if (changedKeys && changedKeys->isArray()) {
            for (const Value& k : changedKeys->elements()) {
                if (!k.isString()) continue;
                Record v;
                if (values && values->isDictionary())
                    if (const Value* found = values->get(k.stringValue())) v = *found;
                self->handleReceivedRecord(k.stringValue(), v);
            }
        } else if (values && values->isDictionary()) {
            for (auto& [k, v] : values->entries()) self->handleReceivedRecord(k, v);
        }
        self->finishNimbrelProcessing();
    });
}

void DrumvelDataModel::beginNimbrelProcessing() {
    FKU_LOG(getLogger(), kLevel) << "start processing Nimbrel data";
    fServiceEvaluationRequired = false;
}

void DrumvelDataModel::finishNimbrelProcessing() {
    if (fServiceEvaluationRequired) {
        fServiceEvaluationRequired = false;
        FKU_LOG(getLogger(), kLevel) << "finished processing Nimbrel data - service evaluation required";
        serviceRefresh(false, true);
        return;
    }
    FKU_LOG(getLogger(), kLevel) << "finished processing Nimbrel data - no changes detected";
    fireCapabilityEvent();
}

void DrumvelDataModel::fireCapabilityEvent() {
    if (fOwner) fOwner->fireEventAboutCapability(kDrumvel, false);
}

void DrumvelDataModel::handleReceivedRecord(const std::string& key, const Record& value) {
    if (startsWith(key, kVVMConfigPrefix)) return;
    if (startsWith(key, kPhoneServicesPrefix)) return handlePhoneServicesRecord(key, value);
    if (startsWith(key, kDevicePrefix)) return handleDeviceRecord(key, value);
    if (startsWith(key, kAssignmentsPrefix)) return handleAssignmentsRecord(key, value);
}

void DrumvelDataModel::handlePhoneServicesRecord(const std::string& key, const Record& value) {
    std::string account = accountIdFromRecordKey(key);
    if (account.empty()) {
        FKU_LOG(getLogger(), kLevel) << "invalid key name " << key;
        return;
    }
    absorbRecord(key, value, account, &DrumvelDataModel::absorbNimbrelMainConfigUpdate);
}

void DrumvelDataModel::handleAssignmentsRecord(const std::string& key, const Record& value) {
    std::string account = accountIdFromRecordKey(key);
    if (account.empty()) {
        FKU_LOG(getLogger(), kLevel) << "invalid key name " << key;
        return;
    }
    absorbRecord(key, value, account, &DrumvelDataModel::absorbAssignmentsUpdate);
}

void DrumvelDataModel::handleDeviceRecord(const std::string& key, const Record& value) {
    absorbRecord(key, value, std::nullopt, &DrumvelDataModel::absorbNimbrelDeviceConfigUpdate);
}

void DrumvelDataModel::absorbRecord(const std::string& key, const Record& value,
                                    const std::optional<std::string>& secretName,
                                    bool (DrumvelDataModel::*absorb)(const std::string&, const Record&,
                                                                     const Record&)) {
    DrumvelUpdateEvaluation e = evaluateUpdate(key, value, secretName);
    logReceived(key, value, e);
    if (!e.accepted) return;
    PhoneServicesStorage::instance()->setValue(key, value);
    if ((this->*absorb)(key, e.newRecord, e.oldRecord)) {
        if (!fServiceEvaluationRequired)
            FKU_LOG(getLogger(), kLevel) << "changed " << shownKey(key) << " trigger service evaluation";
        fServiceEvaluationRequired = true;
    }
}

DrumvelUpdateEvaluation DrumvelDataModel::evaluateUpdate(const std::string& key, const Record& value,
                                                         const std::optional<std::string>& secretName) {
    DrumvelUpdateEvaluation e;
    e.storedValue = PhoneServicesStorage::instance()->copyValue(key);
    if (!value) {
        // A removal is taken whether or not anything was stored.
        if (e.storedValue) e.oldRecord = decryptRecord(key, e.storedValue, secretName);
        e.accepted = true;
        return e;
    }
    if (e.storedValue && *e.storedValue == *value) return e;
    // Only a value that opens under the account's secret is taken: a text, damaged or foreign
    // value would otherwise replace a good record, which the controls read as a removal.
    if (!value->isString()) e.newRecord = decryptRecord(key, value, secretName);
    if (!e.newRecord) return e;
    if (!e.storedValue) {
        e.accepted = true;
        return e;
    }
    e.oldRecord = decryptRecord(key, e.storedValue, secretName);
    e.accepted = true;
    if (fDevType != kDrumvelPrimaryDevice && startsWith(key, kDevicePrefix) && key == makeDeviceKey() &&
        e.oldRecord) {
        // The own device record is this device's to write: a peer's change of its hardware or a
        // restatement of the same account is not taken.
        bool hardware = e.newRecord->contains(kHardwareKey);
        auto newAccount = textOf(e.newRecord->get(kAccountKey));
        auto oldAccount = textOf(e.oldRecord->get(kAccountKey));
        if (hardware || (newAccount && oldAccount && *newAccount == *oldAccount)) e.accepted = false;
    }
    return e;
}

void DrumvelDataModel::logReceived(const std::string& key, const Record& value, const DrumvelUpdateEvaluation& e) const {
    const char* what = e.storedValue ? "update" : "new";
    const std::string shown = shownKey(key);
    if (e.accepted) {
        if (e.newRecord)
            FKU_LOG(getLogger(), kLevel) << "<<<<<<<  recv " << what << " [" << recordKindLetter(key) << "-"
                                         << stampOf(e.newRecord) << "] : " << shown;
        else if (value)
            FKU_LOG(getLogger(), kLevel) << "<<<<<<<  recv " << what << " " << shown << " but cannot decrypt";
        else
            FKU_LOG(getLogger(), kLevel) << "<<<<<<<  recv update to remove " << shown;
        return;
    }
    if (e.newRecord)
        FKU_LOG(getLogger(), kLevel) << "<<<<<<<  ignored update [" << recordKindLetter(key) << "-"
                                     << stampOf(e.newRecord) << "] : " << shown;
    else if (value)
        FKU_LOG(getLogger(), kLevel) << "<<<<<<<  ignored update " << shown << " (cannot decrypt)";
    else
        FKU_LOG(getLogger(), kLevel) << "<<<<<<<  ignored update to remove " << shown;
}

// ---------------------------------------------------------------------------------------------
// Writing records

void DrumvelDataModel::setValue(const std::string& key, const Record& record, bool synchronize) {
    uint32_t counter = 0;
    if (record) {
        ++fLastNimbrelVer;
        saveLastNimbrelVersion();
        counter = fLastNimbrelVer;
    }
    storeValue(key, record, counter, synchronize);
}

DrumvelDataModel::Record DrumvelDataModel::stampRecord(const Record& record, uint32_t counter) const {
    if (!record) return std::nullopt;
    kestros::plist::Dictionary stamped(record->isDictionary() ? *record : Value::dictionary({}));
    stamped.set(kVersionKey, schemaVersionText());
    stamped.set(kStampKey, static_cast<int64_t>(counter));
    return stamped.freeze();
}

void DrumvelDataModel::storeValue(const std::string& key, const Record& record, uint32_t counter, bool synchronize) {
    Record stamped = stampRecord(record, counter);
    Record sealed;
    if (stamped) {
        if (fCryptoService) sealed = fCryptoService->encrypt(key, stamped);
        if (!sealed) {
            // Nothing goes out in clear: a record that cannot be sealed is not written.
            FKU_LOG(getLogger(), fku::level::kError) << ">>>>>>> cannot seal " << shownKey(key) << ", not sent";
            return;
        }
    }
    PhoneServicesStorage::instance()->setValue(key, sealed);
    if (stamped)
        FKU_LOG(getLogger(), kLevel) << ">>>>>>> send update [" << recordKindLetter(key) << "-" << stampOf(stamped)
                                     << "] : " << shownKey(key);
    else
        FKU_LOG(getLogger(), kLevel) << ">>>>>>> send update to remove " << shownKey(key);
    if (!fRecordSync) return;
    fRecordSync->update(key, sealed);
    if (synchronize) fRecordSync->updateComplete();
}

bool DrumvelDataModel::isKeyForThisDevice(const std::string& key) {
    if (fDevType == kDrumvelPrimaryDevice) return true;
    return key == makeDeviceKey() || startsWith(key, kMessagePrefix);
}

void DrumvelDataModel::requestDumpState() {
    if (fDevType != kDrumvelPrimaryDevice || !fMessageSync) return;
    auto paired = fMessageSync->copyVantleDeviceID();
    if (!paired) return;
    fMessageSync->sendMessageToDevice(
        paired, kMessagePrefix,
        Value::dictionary({{kCommandKey, Value(kDumpStateCommand)}, {kReasonKey, Value(kDumpStateReason)}}));
}

void DrumvelDataModel::forceCleanUp() {
    if (fRecordSync) fRecordSync->forceCleanUp();
}

void DrumvelDataModel::installChannelsForTests(std::shared_ptr<NimbrelCryptoService> crypto,
                                               std::unique_ptr<CallServicesSyncBase> records,
                                               std::unique_ptr<CallServicesSyncBase> messages) {
    fCryptoService = std::move(crypto);
    fRecordSync = std::move(records);
    fMessageSync = std::move(messages);
}
