/*
 * Rebuilds the ordered list of access point records for the packet-data interfaces from several
 * stores behind KernixAPNSources. instance creates the one object, whose construct migrates old
 * settings and builds the first list. Later, reconfigure decides whether a technology needs a
 * rebuild, collects a record per connection type, merges records of the same name and swaps the
 * list only when it differs. refresh reloads the stores but leaves the list alone, so its effect
 * shows only after a reconfigure that really rebuilds. mutex_ guards the list and its flags, and
 * the methods ending in _locked expect it held.
 */
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"

#include <algorithm>
#include <strings.h>

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/CBAPNStorage.h"
#include "QRM/Modules/Data/CellProfile.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Controllers/WirelessTechnologyList.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/KernixPDPManager/PDPServiceEntry.h"
#include "kestros/base/Singleton.h"
#include "kestros/net/NetworkPreferences.h"

namespace {

// The last bit the type loops in reconfigure visit: starting at 2 and doubling, they run through
// bits 1 to 21.
constexpr uint32_t kLastTypeMask = 0x200000;
// Bits 0x10 and 0x20, passed over in the baseband loop while the sources do not allow the wireless
// modem.
constexpr uint32_t kWirelessModemMasks = 0x30;

fku::StaticLogger logger(const char* op) { return makeStaticLogger(std::string("DATA:kx-apn:") + op); }

// The carrier bundle, EU local break-out, the user, the managed cell profile and device management
// give this device's APNs.
class DeviceAPNSources final : public KernixAPNSources {
public:
    std::optional<APNInfo> carrierBundle(uint32_t mask, uint32_t technology, bool forTech) override {
        return CB_APN_Storage::instance().getAPN(mask, technology, forTech);
    }
    std::optional<APNInfo> euLocalBreakOut(uint32_t mask, uint32_t technology, bool forTech) override {
        std::shared_ptr<const APNInfo> r = EULBO_APN_Storage::instance().getAPN(mask, technology, forTech);
        return r ? std::optional<APNInfo>(*r) : std::nullopt;
    }
    bool refreshEULocalBreakOut(bool atHome) override { return EULBO_APN_Storage::instance().refresh(atHome, true); }
    std::optional<APNInfo> user(uint32_t mask, uint32_t, const std::optional<APNInfo>& cb, bool forTech) override {
        return UI_APN_Storage::instance().getAPN(mask, cb, forTech);
    }
    std::optional<APNInfo> cellProfile(uint32_t mask, uint32_t technology) override {
        std::optional<APNInfo> r = Mardel_CellProfile::instance().getAPNInfo(mask, technology);
        // isCorporateInternetAPN_locked recognises a cell profile record by this source. The index
        // below places it among the others when reconfigure sorts, and is the same for every
        // connection type.
        if (r) r->source = APNInfo::kMardel;
        if (r) r->index = 10 * static_cast<int32_t>(APNInfo::kMardel);
        return r;
    }
    std::optional<APNInfo> deviceManagement(uint32_t mask, uint32_t technology, const APNInfo& cb) override {
        return OMADM_APN_Storage::instance().getAPN(mask, technology, cb);
    }
    std::optional<APNInfo> wifiPath(uint32_t mask, uint32_t) override {
        // Test APNs are no carrier's: only internal builds take them.
        if (!IsInternalBuild()) return std::nullopt;
        std::shared_ptr<APNInfo> r = TechTestConfig::instance()->findTestApn(mask);
        return r ? std::optional<APNInfo>(*r) : std::nullopt;
    }
    bool allowsWirelessModem() override { return OMADM_APN_Storage::instance().allowsWirelessModem(); }
    bool naiSelectionAllowed() override { return isNAISelectionAllowed(); }
    uint32_t defaultTechnology() override { return CB_APN_Storage::instance().getDefaultTechnology(); }
};

std::mutex gInstanceMutex;
KernixPDPConfig* gInstance = nullptr;  // never destroyed at exit: queue threads may still reach it
// Used by the next construction in place of the device's stores; guarded by gInstanceMutex like
// the instance itself.
std::shared_ptr<KernixAPNSources> gTestSources;

// The relay account's APN (only a secondary device's phone services have one). Not asked before
// the phone services exist: their kind waits for the product record, and the relay control
// resets the APNs once its configuration is in place.
std::optional<APNInfo> relayAPN(uint32_t mask) {
    auto services = PhoneServicesInterface::existingInstance();
    std::shared_ptr<APNInfo> r = services ? services->copyRelayAPNInfo(mask) : nullptr;
    return r ? std::optional<APNInfo>(*r) : std::nullopt;
}

// Lengths are compared first, so a name that merely begins another does not match: "ims" equals
// "IMS" but not "ims2".
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

std::shared_ptr<KernixAPNSources> makeDeviceAPNSources() { return std::make_shared<DeviceAPNSources>(); }

KernixPDPConfig& KernixPDPConfig::instance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Tests only, after their work stopped; the daemon keeps its one object to the end.
            std::lock_guard<std::mutex> lock(gInstanceMutex);
            delete gInstance;
            gInstance = nullptr;
            gTestSources.reset();
        });
    });
    KernixPDPConfig* config = nullptr;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        if (!gInstance) {
            gInstance = new KernixPDPConfig(gTestSources ? gTestSources : makeDeviceAPNSources());
            created = true;
        }
        config = gInstance;
    }
    // Only the creating thread runs this, and after the lock is released: construct calls into the
    // stores, and a call back to instance with gInstanceMutex held would block on itself.
    if (created) config->construct();
    return *config;
}

// Deletes the present object, so a reference obtained from instance earlier must not be used
// afterwards.
void KernixPDPConfig::setSourcesForTesting(std::shared_ptr<KernixAPNSources> sources) {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    gTestSources = std::move(sources);
    delete gInstance;
    gInstance = nullptr;
}

KernixPDPConfig::KernixPDPConfig(std::shared_ptr<KernixAPNSources> sources) : sources_(std::move(sources)) {}

// The migrations come first so that the APNs they move are already in the stores when the first
// list is built. compatibleTechnologies_ is still 0 here, so the unforced reconfigure at the end
// builds for any nonzero technology; with 0 it skips and the list stays empty.
void KernixPDPConfig::construct() {
    logger("KernixPDPConfig").log(fku::level::kInfo, "");
    migrateUISettingsIfNeeded();
    migrateOMADMSettingsIfNeeded();
    uint32_t technology = sources_->defaultTechnology();
    logger("KernixPDPConfig").logf(fku::level::kInfo, "Default wireless technology is %s", getTechnologyTypeName(technology));
    (void)RoamingHandler::instance();
    bool home = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isInHomeCountry_ = true;
        home = isInHomeCountry_;
    }
    // The break-out records are evaluated before the first list is built from them.
    (void)sources_->refreshEULocalBreakOut(home);
    reconfigure(technology, false);
}

void KernixPDPConfig::refresh(const std::string* subscriber) {
    logger("refresh").log(fku::level::kInfo, "");
    bool home = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Holds the answer of the last reconfigure; the break-out store is refreshed against that
        // rather than a new roaming query.
        home = isInHomeCountry_;
    }
    // The stores are refreshed without the list's lock; the list is rebuilt by reconfigure.
    CB_APN_Storage::instance().refresh();
    OMADM_APN_Storage::instance().refresh();
    // The profile's connection kinds ("MardelApnTypemask") come from the bundle just read.
    Mardel_CellProfile::instance().reload();
    (void)UI_APN_Storage::instance().refresh(subscriber ? *subscriber : std::string());
    (void)sources_->refreshEULocalBreakOut(home);
}

bool KernixPDPConfig::refreshUIAPNs(const std::string& subscriber) {
    // The store is refreshed for an empty subscriber too; only the answer is then false.
    const bool isNew = UI_APN_Storage::instance().refresh(subscriber);
    return isNew && !subscriber.empty();
}

void KernixPDPConfig::migrateOMADMSettingsIfNeeded() {
    // A store that already holds APNs is left alone, so records from the old list cannot replace
    // them.
    if (!usingOMADM() || OMADM_APN_Storage::instance().getAPNCount() != 0) return;
    fku::StaticLogger log = logger("migrateOMADMSettingsIfNeeded");
    std::shared_ptr<DMManager> dm = DMManager::instance();
    std::optional<kestros::plist::Value> apns = dm ? dm->copyDMHelperAPNList() : std::nullopt;
    if (!apns) {
        log.log(fku::level::kInfo, "no old OMA APNs");
        return;
    }
    log.log(fku::level::kInfo, "got old OMA APNs");
    (void)OMADM_APN_Storage::instance().setAPNs(*apns);
}

// Three cases end without a rebuild: technology 0 unforced, technology 0 forced before any
// technology was used, and a technology already in compatibleTechnologies_ unforced. They return
// false and leave the list and lastTechnology_ as they were, though isInHomeCountry_ has been
// updated by then.
bool KernixPDPConfig::reconfigure(uint32_t technology, bool forced) {
    fku::StaticLogger log = logger("reconfigure");
    log.logf(fku::level::kInfo, "tech:%s, forced:%s", getTechnologyTypeName(technology), forced ? "true" : "false");
    // Asked on each rebuild, outside the lock: the break-out records only apply abroad, and the
    // roaming answer can change between rebuilds.
    auto roaming = RoamingHandler::instance();
    const bool home = !(roaming && roaming->isRoaming(0));
    std::lock_guard<std::mutex> lock(mutex_);
    isInHomeCountry_ = home;
    auto logList = [&] {
        for (size_t i = 0; i < list_.size(); ++i) {
            log.logf(fku::level::kInfo, "APN %zu, %s", i, apn::toString(*list_[i]).c_str());
        }
    };
    uint32_t t = technology;
    if (t == 0 && !forced) {
        log.logf(fku::level::kInfo, "skipped - compatible technology (%s), no forced",
                 describeTechnologyMask(compatibleTechnologies_).c_str());
        logList();
        return false;
    }
    if (t == 0) {
        t = lastTechnology_;
        if (t == 0) {
            log.log(fku::level::kInfo, "skipped - forced but wireless technology is not detected");
            logList();
            return false;
        }
    } else if ((t & compatibleTechnologies_) != 0 && !forced) {
        log.logf(fku::level::kInfo, "skipped - compatible technology (%s), no forced",
                 describeTechnologyMask(compatibleTechnologies_).c_str());
        logList();
        return false;
    }

    std::vector<std::shared_ptr<APNInfo>> next;
    // Type 1 is looked up before the loop so that the internet record, when there is one, becomes
    // entry 0.
    std::optional<APNInfo> internet = findBasebandAPN_locked(1, t);
    if (internet) add_locked(next, *internet, 1, false);
    isCorporateInternetAPN_ = isCorporateInternetAPN_locked(internet, t);
    bool modem = sources_->allowsWirelessModem();
    for (uint32_t mask = 2; mask <= kLastTypeMask; mask <<= 1) {
        if (!modem && (mask & kWirelessModemMasks)) continue;
        if (std::optional<APNInfo> r = findBasebandAPN_locked(mask, t)) add_locked(next, *r, mask, false);
    }
    if (next.size() > 1) {
        // Entry 0 keeps its place and the rest follow their index: 40, 30, 10 becomes 40, 10, 30.
        // The technology records come after this sort, so those that find no entry of their name
        // are appended and move nothing.
        std::sort(next.begin() + 1, next.end(), [](const auto& a, const auto& b) { return a->index < b->index; });
    }
    for (uint32_t mask = 2; mask <= kLastTypeMask; mask <<= 1) {
        if (std::optional<APNInfo> r = findTechAPN_locked(mask, t)) add_locked(next, *r, mask, true);
    }

    // Compared position by position, so a mere change of order counts as a change too.
    bool equal = next.size() == list_.size() &&
                 std::equal(next.begin(), next.end(), list_.begin(),
                            [](const auto& a, const auto& b) { return apn::sameRecord(*a, *b); });
    bool changed = false;
    if (equal) {
        log.log(fku::level::kInfo, "skipped - no changes detected");
        // The same records serve t as well, so it joins the mask and a later unforced call for it
        // is skipped: after a build for 0x1, an equal result for 0x2 gives 0x3. A differing list
        // starts the mask again with t alone.
        compatibleTechnologies_ |= t;
    } else {
        list_ = std::move(next);
        log.log(fku::level::kInfo, "APNs updated");
        compatibleTechnologies_ = t;
        changed = true;
    }
    lastTechnology_ = t;
    logList();
    return changed;
}

void KernixPDPConfig::add_locked(std::vector<std::shared_ptr<APNInfo>>& list, const APNInfo& r, uint32_t mask,
                                 bool tech) const {
    // One entry can serve several types: a record found for mask 1 and again, under the same name,
    // for mask 2 ends as a single entry with typeMask 3. With allowsDupApnNames_ set, the index
    // has to match as well.
    for (auto& entry : list) {
        if (sameName(entry->name, r.name) && (!allowsDupApnNames_ || entry->index == r.index)) {
            (tech ? entry->techTypeMask : entry->typeMask) |= mask;
            return;
        }
    }
    // Copied because the masks are this list's own: what the record arrived with is replaced by
    // the one type it was found for, in either typeMask or techTypeMask.
    auto copy = std::make_shared<APNInfo>(r);
    copy->typeMask = tech ? 0 : mask;
    copy->techTypeMask = tech ? mask : 0;
    list.push_back(std::move(copy));
}

// The first source to answer wins: break-out abroad, the user, the cell profile unless NAI
// selection is allowed, device management, and the bundle last. The bundle is read first all the
// same, because the user and device management look-ups take its record as input; without one,
// device management is not asked.
std::optional<APNInfo> KernixPDPConfig::findBasebandAPN_locked(uint32_t mask, uint32_t t) {
    std::optional<APNInfo> cb = sources_->carrierBundle(mask, t, false);
    if (!isInHomeCountry_) {
        if (auto r = sources_->euLocalBreakOut(mask, t, false)) return r;
    }
    if (auto r = sources_->user(mask, t, cb, false)) return r;
    if (!sources_->naiSelectionAllowed()) {
        if (auto r = sources_->cellProfile(mask, t)) return r;
    }
    if (!cb) return std::nullopt;
    if (auto r = sources_->deviceManagement(mask, t, *cb)) return r;
    return cb;
}

// Differs from the baseband search in that cell profile and device management have no part, while
// the relay account and then wifiPath fill in where the bundle has nothing.
std::optional<APNInfo> KernixPDPConfig::findTechAPN_locked(uint32_t mask, uint32_t t) {
    std::optional<APNInfo> cb = sources_->carrierBundle(mask, t, true);
    if (!isInHomeCountry_) {
        if (auto r = sources_->euLocalBreakOut(mask, t, true)) return r;
    }
    if (auto r = sources_->user(mask, t, cb, true)) return r;
    if (cb) return cb;
    if (auto r = relayAPN(mask)) return r;
    return sources_->wifiPath(mask, t);
}

// True when a cell profile's internet record differs by name from what the bundle and device
// management would have given. Without a bundle record there is nothing to compare with, and the
// profile's record counts as corporate. Names are compared exactly here, unlike in sameName.
bool KernixPDPConfig::isCorporateInternetAPN_locked(const std::optional<APNInfo>& r, uint32_t t) {
    if (!r || r->source != APNInfo::kMardel) return false;
    std::optional<APNInfo> cb = sources_->carrierBundle(1, t, false);
    if (cb && cb->name == r->name) return false;
    if (cb) {
        if (auto om = sources_->deviceManagement(1, t, *cb); om && om->name == r->name) return false;
    }
    return true;
}

std::shared_ptr<const APNInfo> KernixPDPConfig::getAPN(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index past the end gives null. The caller shares the record, which outlives a rebuild
    // unchanged: add_locked writes only into the list under construction, never into one already
    // in list_.
    return index < list_.size() ? list_[index] : nullptr;
}

size_t KernixPDPConfig::getAPNCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_.size();
}

uint32_t KernixPDPConfig::getLastTechnology() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastTechnology_;
}

uint32_t KernixPDPConfig::getCompatibleTechnologies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return compatibleTechnologies_;
}

bool KernixPDPConfig::isCorporateInternetAPN() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isCorporateInternetAPN_;
}

void KernixPDPConfig::dump() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    {
        // The lock covers the list only; the stores are dumped after its release.
        std::lock_guard<std::mutex> lock(mutex_);
        dumpList_locked(log);
    }
    UI_APN_Storage::instance().dump();
    Mardel_CellProfile::instance().dumpState();
    OMADM_APN_Storage::instance().dump();
    CB_APN_Storage::instance().dump();
    EULBO_APN_Storage::instance().dump();
    std::optional<APNInfo> relay = relayAPN(1u << kDataConnectionIM);
    log.log(fku::level::kInfo, "NimbrelCallServicesCfg:");
    log.logf(fku::level::kInfo, "\tAPN %sfound", relay ? "" : "not ");
    if (relay) log.logf(fku::level::kInfo, "\tAPN: %s", apn::toString(*relay).c_str());
}

void KernixPDPConfig::dumpList_locked(fku::StaticLogger& log) const {
    log.log(fku::level::kInfo, "KernixPDPConfig:");
    log.logf(fku::level::kInfo,
             "\t%lu APN(s) found, fAllowsDupApnNames: %s, fIsInHomeCountry: %s, fIsCorporateInternetAPN: %s, "
             "fCompatibleTechnologies: %s",
             static_cast<unsigned long>(list_.size()), allowsDupApnNames_ ? "true" : "false",
             isInHomeCountry_ ? "true" : "false", isCorporateInternetAPN_ ? "true" : "false",
             describeTechnologyMask(compatibleTechnologies_).c_str());
    for (size_t i = 0; i < list_.size(); ++i) {
        log.logf(fku::level::kInfo, "\tAPNx%zu, %s", i, apn::toString(*list_[i]).c_str());
    }
}

bool KernixPDPConfig::migrateUISettingsIfNeeded() {
    fku::StaticLogger log = logger("migrateUISettingsIfNeeded");
    auto prefs = kestros::net::NetworkPreferences::open("com.quillon.Telvane:migrateUISettingsIfNeeded");
    if (!prefs || !prefs->copyCurrentSet()) return false;
    std::vector<kestros::plist::Value> candidates;
    for (const std::string& service : prefs->copyAllServices()) {
        auto iface = prefs->copyServiceInterface(service);
        if (!iface || iface->type != kPDPInterfaceType) continue;
        std::optional<kestros::plist::Value> config = prefs->copyInterfaceConfiguration(service);
        if (!config) continue;
        // The configuration of an older system can still hold credentials: printed redacted.
        log.logf(fku::level::kInfo, "previous config: %s", apn::describeRedacted(*config).c_str());
        std::optional<kestros::plist::Value> setup = config->getDictionary("Setup");
        // Both are needed: the marker in the configuration itself, and the Setup dictionary, which
        // is the part that gets copied.
        if (!config->contains(kAlteredByPreferencesKey) || !setup) continue;
        log.log(fku::level::kInfo, "added to UI APN candidates");
        candidates.push_back(apn::copyLegacyAPNDictionary(*setup));
    }
    if (candidates.empty()) return false;
    // Counted before the move below, which leaves candidates in an unspecified state.
    size_t count = candidates.size();
    UI_APN_Storage::instance().setApns(
        kestros::plist::Value::dictionary({{"apns", kestros::plist::Value::array(std::move(candidates))}}));
    log.logf(fku::level::kInfo, "%d APN(s) were migrated to UI_APN_Storage", static_cast<int>(count));
    return true;
}
