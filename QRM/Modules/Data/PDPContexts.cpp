#include "QRM/Modules/Data/PDPContexts.h"

#include <cstdio>

#include "QRM/Modules/Data/CBAPNStorage.h"
#include "QRM/Modules/Data/CellProfile.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "Telvane/Source/KernixPDPManager/PDPServiceEntry.h"

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Utilities/IsoMccCache.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/base/Singleton.h"

namespace {

constexpr const char* kEULBOEnabledKey = "EULBOEnabled";

template <class T>
T& resettableInstance(std::unique_ptr<T>& slot, std::mutex& m) {
    static std::once_flag once;
    std::call_once(once, [&slot, &m] {
        kestros::registerSingletonReset([&slot, &m] {
            std::lock_guard<std::mutex> lock(m);
            slot.reset();
        });
    });
    std::lock_guard<std::mutex> lock(m);
    if (!slot) slot = std::make_unique<T>();
    return *slot;
}

std::mutex gInstancesMutex;
std::unique_ptr<UI_APN_Storage> gUiApns;
std::unique_ptr<IPCU_CellProfile> gCellProfile;

}  // namespace

bool APNStorage::reconfigure(KernixPDPConfig& config, uint32_t technologyMask, bool forced) {
    return config.reconfigure(technologyMask, forced);
}

void APNStorage::refreshAll(KernixPDPConfig& config, int) {
    // The user store keeps following the subscriber it was last given.
    const std::string subscriber = UI_APN_Storage::instance().getSubscriber();
    config.refresh(&subscriber);
}

bool makePdpInterfaceName(int32_t contextId, std::string& out) {
    if (contextId < 0) return false;
    out = "pdp_ip" + std::to_string(contextId);
    return true;
}

namespace {

// Leaked: the data service's queue may refresh it while the process exits.
auto* gEulbo = new std::unique_ptr<EULBO_APN_Storage>();
std::mutex gEulboFactsMutex;
// Leaked: read by refreshes that may run while the process exits.
auto* gEulboFacts = new std::function<EULBO_APN_Storage::Facts()>();
auto* gEulboReader = new EULBO_APN_Storage::BundleReader();

EULBO_APN_Storage::Facts gatherEulboFacts() {
    std::function<EULBO_APN_Storage::Facts()> source;
    {
        std::lock_guard lock(gEulboFactsMutex);
        source = *gEulboFacts;
    }
    if (source) return source();
    // Not wired to the daemon's sources (a component alone): no home MCC, nothing is rerouted.
    return {};
}

std::optional<kestros::plist::Value> eulboValue(const char* domain, const char* key, bool withDefault) {
    EULBO_APN_Storage::BundleReader reader;
    {
        std::lock_guard lock(gEulboFactsMutex);
        reader = *gEulboReader;
    }
    if (reader) return reader(domain, key, withDefault);
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    if (withDefault) return settings->CopyValueFromBundleForKeyHierarchyWithDefault(domain, {"EULocalBreakOut", key}, std::nullopt, false);
    std::optional<kestros::plist::Value> section = settings->CopyValueFromBundle(domain, "EULocalBreakOut", std::nullopt, false);
    if (!section || !section->isDictionary()) return std::nullopt;
    const kestros::plist::Value* v = section->get(key);
    return v ? std::optional<kestros::plist::Value>(*v) : std::nullopt;
}

const char* tf(bool v) { return v ? "true" : "false"; }

std::string valueText(const std::optional<kestros::plist::Value>& v) {
    if (!v) return "(null)";
    if (v->isNumber()) return std::to_string(v->asInt64());
    if (v->isArray()) return std::to_string(v->size()) + " item(s)";
    return v->isBool() ? tf(v->boolValue()) : "(other)";
}

}  // namespace

namespace {

// The serving network's MCC as three digits; empty while the radio knows none.
std::string servingMcc() {
    QRMRadioModule* radio = getRadioModule();
    std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
    if (!registration) return {};
    const uint32_t mcc = registration->getMobileCountryCode();
    if (mcc == kMccMncUnknown || mcc > 999) return {};
    char text[4];
    std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(mcc));
    return text;
}

EULBO_APN_Storage::Facts deviceEulboFacts() {
    EULBO_APN_Storage::Facts facts;
    if (auto subscriber = SubscriberUtility::instance()) facts.homeMcc = subscriber->getHomeMcc();
    facts.servingMcc = servingMcc();
    IsoMccCache& countries = IsoMccCache::instance();
    if (!facts.homeMcc.empty()) {
        facts.homeIso = countries.lookup(facts.homeMcc);
        facts.homeIsEU = !facts.homeIso.empty() && countries.isEuCountry(facts.homeIso);
    }
    if (!facts.servingMcc.empty()) {
        facts.servingIso = countries.lookup(facts.servingMcc);
        facts.servingIsEU = !facts.servingIso.empty() && countries.isEuCountry(facts.servingIso);
    }
    return facts;
}

}  // namespace

void useDeviceAPNStoreSources() {
    CB_APN_Storage::setBundleNamesSource([] {
        CarrierBundleHandler& handler = CarrierBundleHandler::instance();
        // Asked from the handler's own queue, its names cannot be waited for: one bundle then.
        if (handler.queue() && handler.queue()->isCurrent()) return CB_APN_Storage::BundleNames{};
        return CB_APN_Storage::BundleNames{handler.getDataBundleNameSync(), handler.getCarrierBundleNameSync()};
    });
    EULBO_APN_Storage::setFactsSource(deviceEulboFacts);
    apn::setTetheringEditingCheck([] {
        CarrierBundleHandler& handler = CarrierBundleHandler::instance();
        if (handler.queue() && handler.queue()->isCurrent()) return false;
        return CarrierBundleHandler::isTetheringEditingSupported();
    });
}

EULBO_APN_Storage& EULBO_APN_Storage::instance() { return resettableInstance(*gEulbo, gInstancesMutex); }

void EULBO_APN_Storage::setBundleReaderForTests(BundleReader reader) {
    std::lock_guard lock(gEulboFactsMutex);
    *gEulboReader = std::move(reader);
}

void EULBO_APN_Storage::setFactsSource(std::function<Facts()> source) {
    std::lock_guard lock(gEulboFactsMutex);
    *gEulboFacts = std::move(source);
}

bool EULBO_APN_Storage::refresh(bool atHome, bool force) {
    fku::StaticLogger log = makeStaticLogger("DATA:eu-apn:refresh");
    const Facts facts = gatherEulboFacts();
    if (facts.homeMcc.empty()) {
        log.log(fku::level::kInfo, "no own MCC detected yet - opt-out");
        return false;
    }
    std::lock_guard lock(mutex_);
    if (evaluated_ && !force) return false;
    const bool oldEnabled = enabled_;
    const uint32_t oldAllowed = allowedMask_;
    const bool hadRecords = !records_.empty();

    bool stored = false;
    const bool found = QRMPersistentProperties::getByte(kEULBOEnabledKey, stored);
    if (found) {
        enabled_ = stored;
    } else {
        std::optional<kestros::plist::Value> byDefault = eulboValue(kDataBundleDomain, "EnableByDefault", true);
        enabled_ = byDefault && byDefault->isBool() && byDefault->boolValue();
    }
    log.logf(fku::level::kInfo, "EULBO switch state %sfound, so is set to %s", found ? "" : "not ", tf(enabled_));

    const std::optional<kestros::plist::Value> reroutable = eulboValue(kDataBundleDomain, "ReroutableServices", true);
    const bool allowedForCarrier = eulboValue(kDataBundleDomain, "ReroutableServices", false).has_value();
    if (facts.homeIsEU || allowedForCarrier) {
        allowedMask_ = reroutable && reroutable->isNumber() ? static_cast<uint32_t>(reroutable->asInt64()) : kDefaultReroutableMask;
    } else {
        allowedMask_ = 0;
    }

    records_.clear();
    const std::optional<kestros::plist::Value> apns = eulboValue(kOperatorBundleDomain, "apns", true);
    const bool allowedForOperator = eulboValue(kOperatorBundleDomain, "apns", false).has_value();
    log.logf(fku::level::kInfo,
             "EULBO params: Home {MCC '%s', ISO '%s', isEU:%s, allowedForCarrier:%s}, Network {MCC '%s', ISO '%s', isEU:%s, "
             "allowedForOperator:%s}, atHome:%s",
             facts.homeMcc.c_str(), facts.homeIso.c_str(), tf(facts.homeIsEU), tf(allowedForCarrier), facts.servingMcc.c_str(),
             facts.servingIso.c_str(), tf(facts.servingIsEU), tf(allowedForOperator), tf(atHome));
    log.logf(fku::level::kInfo, "EULBO CB/OB: allowed:%s, apns:%s", valueText(reroutable).c_str(), valueText(apns).c_str());

    if (!atHome && (facts.servingIsEU || allowedForOperator)) {
        if (apns && apns->isArray()) {
            int32_t i = 0;
            for (const kestros::plist::Value& element : apns->elements()) {
                const int32_t ordinal = i++;
                if (!element.isDictionary()) continue;  // not an APN: skipped
                APNInfo r = apn::fromDictionary(APNInfo::kEULBO, element, ordinal);
                r.technologyMask = kTechnologyMask;
                apn::restrictWirelessModemTypes(r);
                records_.push_back(std::make_shared<APNInfo>(std::move(r)));
            }
        } else {
            APNInfo r = apn::fromDictionary(APNInfo::kEULBO, kestros::plist::Value::dictionary({}), 0);
            r.typeMask = kDefaultReroutableMask;
            r.name = "EUInternet";
            r.technologyMask = kTechnologyMask;
            apn::restrictWirelessModemTypes(r);
            records_.push_back(std::make_shared<APNInfo>(std::move(r)));
        }
    }
    log.logf(fku::level::kInfo, "%zu APN(s), fEnabled = %s, fAllowed = %s", records_.size(), tf(enabled_),
             getConnectionMaskLetters(allowedMask_).c_str());
    for (size_t i = 0; i < records_.size(); ++i) log.logf(fku::level::kInfo, "%zu, %s", i, apn::toString(*records_[i]).c_str());
    if (!evaluated_ && !facts.servingMcc.empty()) evaluated_ = true;
    if (enabled_ != oldEnabled || allowedMask_ != oldAllowed) return true;
    return hadRecords != !records_.empty();
}

std::shared_ptr<const APNInfo> EULBO_APN_Storage::getAPN(uint32_t typeMask, uint32_t, bool forTech) const {
    std::lock_guard lock(mutex_);
    if (!(typeMask & allowedMask_) || !enabled_ || records_.empty()) return nullptr;
    for (const auto& r : records_) {
        if ((forTech ? r->techTypeMask : r->typeMask) & typeMask) return r;
    }
    return nullptr;
}

bool EULBO_APN_Storage::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    if (enabled == enabled_) return false;
    enabled_ = enabled;
    QRMPersistentProperties::setByte(kEULBOEnabledKey, enabled);
    return allowedMask_ != 0 && !records_.empty();
}

bool EULBO_APN_Storage::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

bool EULBO_APN_Storage::isAllowed() const {
    std::lock_guard lock(mutex_);
    return allowedMask_ != 0;
}

size_t EULBO_APN_Storage::count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

void EULBO_APN_Storage::dump() const {
    std::lock_guard lock(mutex_);
    fku::StaticLogger log = makeStaticLogger("DATA:");
    log.log(fku::level::kInfo, "EULBO_APN_Storage:");
    log.logf(fku::level::kInfo, "\t%lu APN(s) found, fEnabled = %s, fAllowed = %s", static_cast<unsigned long>(records_.size()),
             tf(enabled_), getConnectionMaskLetters(allowedMask_).c_str());
    for (size_t i = 0; i < records_.size(); ++i) log.logf(fku::level::kInfo, "\tAPNx%zu: %s", i, apn::toString(*records_[i]).c_str());
}

UI_APN_Storage& UI_APN_Storage::instance() { return resettableInstance(gUiApns, gInstancesMutex); }

namespace {

namespace prefs = kestros::prefs;
namespace keychain = kestros::keychain;
using kestros::plist::Value;

constexpr const char* kUserApnDomain = "com.quillon.telvane.user_apns";
constexpr const char* kPerIccidKey = "apns.per.iccid";
constexpr const char* kLastIccidKey = "last.iccid";
constexpr const char* kLegacyKey = "apns stuff";
constexpr uint32_t kUserTechnology = 44;
constexpr int64_t kDefaultEditableTypes = 5;

fku::StaticLogger uiLogger(const char* op) { return makeStaticLogger(std::string("DATA:ui-apn:") + op); }

// An ICCID names the subscriber: in full only on internal builds.
std::string shownIccid(const std::string& iccid) {
    if (IsInternalBuild() || iccid.size() <= 4) return iccid;
    return std::string(iccid.size() - 4, '*') + iccid.substr(iccid.size() - 4);
}

std::optional<Value> readDomain(const char* key) {
    return prefs::copyValue(key, kUserApnDomain, prefs::kCurrentUser, prefs::kAnyHost);
}

Value passwordQuery(const std::string& iccid, size_t index) {
    return Value::dictionary({{keychain::kClass, Value(keychain::kClassGenericPassword)},
                              {keychain::kService, Value(kUserApnDomain)},
                              {keychain::kAccount, Value(iccid + "." + std::to_string(index))}});
}

// The configuration as stored: every "password" moved to the keychain.
Value withoutPasswords(const std::string& iccid, const Value& config) {
    const Value* apns = config.get("apns");
    if (!apns || !apns->isArray()) return config;
    kestros::plist::Array out;
    size_t i = 0;
    for (const Value& e : apns->elements()) {
        (void)keychain::deleteItems(passwordQuery(iccid, i));
        if (auto pw = e.getString("password"); e.isDictionary() && pw && !pw->empty()) {
            kestros::plist::Dictionary item(passwordQuery(iccid, i));
            item.set(keychain::kValueData, Value(*pw));
            item.set(keychain::kAccessible, Value(keychain::kAccessibleAfterFirstUnlock));
            (void)keychain::add(std::move(item).freeze());
            kestros::plist::Dictionary d(e);
            d.remove("password");
            out.append(std::move(d).freeze());
        } else {
            out.append(e);
        }
        ++i;
    }
    kestros::plist::Dictionary c(config);
    c.set("apns", std::move(out).freeze());
    return std::move(c).freeze();
}

// Values stored in the clear by earlier versions are kept as they are.
Value withPasswords(const std::string& iccid, const Value& config) {
    const Value* apns = config.get("apns");
    if (!apns || !apns->isArray()) return config;
    kestros::plist::Array out;
    size_t i = 0;
    for (const Value& e : apns->elements()) {
        kestros::plist::Dictionary query(passwordQuery(iccid, i++));
        query.set(keychain::kReturnData, true);
        Value data;
        if (e.isDictionary() && !e.contains("password") &&
            keychain::copyMatching(std::move(query).freeze(), &data) == keychain::errSecSuccess && data.isData()) {
            kestros::plist::Dictionary d(e);
            d.set("password", Value(std::string(data.dataValue().begin(), data.dataValue().end())));
            out.append(std::move(d).freeze());
        } else {
            out.append(e);
        }
    }
    kestros::plist::Dictionary c(config);
    c.set("apns", std::move(out).freeze());
    return std::move(c).freeze();
}

}  // namespace

UI_APN_Storage::UI_APN_Storage() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto per = readDomain(kPerIccidKey); per && per->isDictionary()) {
        if (auto last = per->getString(kLastIccidKey)) subscriber_ = *last;
    }
    apns_ = readConfiguration_locked();
    apply_locked();
}

std::optional<Value> UI_APN_Storage::readConfiguration_locked() {
    if (subscriber_.empty()) return std::nullopt;
    if (auto legacy = readDomain(kLegacyKey); legacy && legacy->isDictionary()) {
        (void)prefs::setValue(kLegacyKey, std::nullopt, kUserApnDomain, prefs::kCurrentUser, prefs::kAnyHost);
        save_locked(*legacy);
        return legacy;
    }
    auto per = readDomain(kPerIccidKey);
    if (!per || !per->isDictionary()) return std::nullopt;
    // Whatever was saved for the SIM comes back as it was; applying it judges its form.
    const Value* mine = per->get(subscriber_);
    if (!mine) return std::nullopt;
    return withPasswords(subscriber_, *mine);
}

void UI_APN_Storage::save_locked(const std::optional<Value>& config) {
    fku::StaticLogger log = uiLogger("save");
    if (subscriber_.empty()) {
        if (config) {
            log.log(fku::level::kInfo, "UI APN(s) cannot be stored, no ICCID to tie to");
            return;
        }
        log.log(fku::level::kInfo, "reset UI APN storage completely");
        (void)prefs::setMultiple(Value::dictionary({}), {kLegacyKey, kPerIccidKey}, kUserApnDomain,
                                 prefs::kCurrentUser, prefs::kAnyHost);
        (void)prefs::synchronize(kUserApnDomain, prefs::kCurrentUser, prefs::kAnyHost);
        return;
    }
    auto per = readDomain(kPerIccidKey);
    if (!config && !(per && per->isDictionary())) return;
    kestros::plist::Dictionary d(per && per->isDictionary() ? *per : Value::dictionary({}));
    if (config) {
        d.set(subscriber_, withoutPasswords(subscriber_, *config));
        d.set(kLastIccidKey, Value(subscriber_));
        log.logf(fku::level::kInfo, "saved UI APNs for subscriber:%s", shownIccid(subscriber_).c_str());
    } else {
        d.remove(subscriber_);
        log.logf(fku::level::kInfo, "removed UI APNs for subscriber:%s", shownIccid(subscriber_).c_str());
    }
    (void)prefs::setValue(kPerIccidKey, std::move(d).freeze(), kUserApnDomain, prefs::kCurrentUser, prefs::kAnyHost);
    (void)prefs::synchronize(kUserApnDomain, prefs::kCurrentUser, prefs::kAnyHost);
}

void UI_APN_Storage::apply_locked() {
    fku::StaticLogger log = uiLogger("apply");
    records_.clear();
    if (apns_) {
        const Value* list = apns_->isDictionary() ? apns_->get("apns") : nullptr;
        if (!list || !list->isArray()) {
            log.log(fku::level::kInfo, "Invalid UI dictionary");
        } else {
            auto source = apns_->getString("source");
            const bool limits = !source || *source == "usersettings";
            bool editing = false;
            int64_t editable = kDefaultEditableTypes;
            if (limits) {
                if (auto settings = getCarrierSettings()) {
                    auto allow = settings->CopyValueFromBundleWithDefault(kDataBundleDomain, "AllowEDGEEditing",
                                                                          Value(false), false);
                    editing = allow && allow->isBool() && allow->boolValue();
                    auto mask = settings->copyValue(kDataBundleDomain, "APNEditabilityTypemask", std::nullopt, false);
                    if (mask && mask->isNumber() && mask->asInt64() != 0) editable = mask->asInt64();
                }
            }
            int32_t i = 0;
            for (const Value& e : list->elements()) {
                int32_t ordinal = i++;
                if (!e.isDictionary()) continue;
                APNInfo r = apn::fromDictionary(APNInfo::kUI, e, ordinal);
                r.technologyMask = kUserTechnology;
                if (limits) {
                    if (!editing) continue;
                    r.typeMask &= static_cast<uint32_t>(editable);
                }
                apn::restrictWirelessModemTypes(r);
                records_.push_back(std::move(r));
            }
        }
    }
    log.logf(fku::level::kInfo, "%zu APN(s)", records_.size());
    for (size_t i = 0; i < records_.size(); ++i) log.logf(fku::level::kInfo, "%zu, %s", i, apn::toString(records_[i]).c_str());
}

bool UI_APN_Storage::setApns(const std::optional<kestros::plist::Value>& apns) {
    std::lock_guard<std::mutex> lock(mutex_);
    uiLogger("setAPNs").logf(fku::level::kInfo, "UI APN(s) update for ICCID:'%s'", shownIccid(subscriber_).c_str());
    bool changed = apns.has_value() != apns_.has_value() || (apns && !(*apns == *apns_));
    save_locked(apns);
    apns_ = apns;
    apply_locked();
    return changed;
}

bool UI_APN_Storage::refresh(const std::string& subscriberId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // No ICCID (the SIM not read yet, or gone) keeps the SIM the store is tied to.
    const bool isNew = !subscriberId.empty() && subscriberId != subscriber_;
    if (isNew) subscriber_ = subscriberId;
    uiLogger("refresh").logf(fku::level::kInfo, "refresh for subscriber:'%s'%s", shownIccid(subscriber_).c_str(),
                             isNew ? " (new one)" : " (same)");
    apns_ = readConfiguration_locked();
    apply_locked();
    return isNew;
}

std::optional<APNInfo> UI_APN_Storage::getAPN(uint32_t typeMask, const std::optional<APNInfo>& cb, bool forTech) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const APNInfo& r : records_) {
        if (((forTech ? r.techTypeMask : r.typeMask) & typeMask) == 0) continue;
        APNInfo out = r;
        for (auto [mine, theirs] : {std::pair{&out.allowedProtocolMask, cb ? cb->allowedProtocolMask : 0u},
                                    std::pair{&out.defaultProtocolMask, cb ? cb->defaultProtocolMask : 0u},
                                    std::pair{&out.allowedProtocolMaskInRoaming, cb ? cb->allowedProtocolMaskInRoaming : 0u}}) {
            if (*mine == 0) *mine = theirs;
            if (*mine == 0) *mine = kDataProtocolFamilyIPv4;
        }
        if (cb && cb->allowNoDNS && !r.allowNoDNS) out.allowNoDNS = true;
        return out;
    }
    return std::nullopt;
}

size_t UI_APN_Storage::getAPNCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

std::string UI_APN_Storage::getSubscriber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscriber_;
}

std::optional<kestros::plist::Value> UI_APN_Storage::copyApns() {
    uiLogger("getAPNs").log(fku::level::kInfo, "reading UI configuration from storage");
    std::lock_guard<std::mutex> lock(mutex_);
    return readConfiguration_locked();
}

std::optional<kestros::plist::Value> UI_APN_Storage::getAttachAPN() const {
    uiLogger("getAttachAPN").log(fku::level::kInfo, "not implemented yet");
    return std::nullopt;
}

void UI_APN_Storage::dump() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    std::lock_guard<std::mutex> lock(mutex_);
    log.log(fku::level::kInfo, "UI_APN_Storage:");
    log.logf(fku::level::kInfo, "\t%lu APN(s) found", static_cast<unsigned long>(records_.size()));
    for (size_t i = 0; i < records_.size(); ++i) log.logf(fku::level::kInfo, "\tAPNx%zu: %s", i, apn::toString(records_[i]).c_str());
}

IPCU_CellProfile& IPCU_CellProfile::instance() { return resettableInstance(gCellProfile, gInstancesMutex); }

bool IPCU_CellProfile::loadProfile(const kestros::plist::Value& profile) {
    Mardel_CellProfile& store = Mardel_CellProfile::instance();
    std::optional<kestros::plist::Value> current = store.copyProfile();
    if (current && *current == profile) return false;
    return store.addProfile(profile);
}

void IPCU_CellProfile::unloadProfile() { (void)Mardel_CellProfile::instance().delProfile(); }

std::optional<kestros::plist::Value> IPCU_CellProfile::copyProfile() const {
    return Mardel_CellProfile::instance().copyProfile();
}

std::optional<kestros::plist::Value> IPCU_CellProfile::copyAttachAPN() const {
    return Mardel_CellProfile::instance().getAttachAPN();
}
