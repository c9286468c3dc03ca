/*
 * Stores the installed cellular profile in the preference domain and derives one cached APN record
 * from it. Adding or deleting a profile writes the preferences, flushes them and then reloads the
 * record; getAPNInfo and dumpState load it on first use. Raw getters read the preferences again
 * each time instead of using the cache. One non-recursive mutex covers it all, and the methods
 * ending in _locked expect the caller to hold it.
 */
#include "QRM/Modules/Data/CellProfile.h"

#include <filesystem>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/CBAPNStorage.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/base/Singleton.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace {

namespace prefs = kestros::prefs;
using kestros::plist::Value;

fku::StaticLogger logger(const char* method) { return makeStaticLogger(std::string("DATA:mardel:") + method); }

}  // namespace

Mardel_CellProfile& Mardel_CellProfile::instance() {
    static std::once_flag once;
    static Mardel_CellProfile* profile = nullptr;
    std::call_once(once, [] {
        profile = new Mardel_CellProfile;  // leaked: handlers on queue threads may reach it at exit
        // Brings the cached fields back to their starting values under the lock. generation_ is
        // left out, so it never runs backwards; clearing loaded_ makes the next getAPNInfo read
        // everything again.
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(profile->mutex_);
            profile->apn_.reset();
            profile->apnTypeMask_ = kDataConnectionMaskInternet;
            profile->ipFamilyFromCB_ = false;
            profile->loaded_ = false;
        });
    });
    return *profile;
}

// Caller holds mutex_. A stored value of another type is treated like a missing profile, so
// callers can use get on the result without checking the type again.
std::optional<Value> Mardel_CellProfile::readProfile_locked() {
    std::optional<Value> v = prefs::copyValue(kProfileKey, kDomain, prefs::kCurrentUser, prefs::kCurrentHost);
    if (v && !v->isDictionary()) return std::nullopt;
    return v;
}

// Caller holds mutex_. Tries two sources in order: the first element of "APNs" in the stored
// profile, then "apns" in the old managed file, which may be a list (first element) or a single
// dictionary. The file is opened only when the profile gave nothing, so a profile with a usable
// APN always wins.
std::optional<Value> Mardel_CellProfile::readAPN_locked() {
    fku::StaticLogger log = logger("readAPN");
    std::optional<Value> found;
    std::optional<Value> profile = readProfile_locked();
    if (!profile) {
        log.logf(fku::level::kInfo, "No Mardel profile or missing key '%s'", kProfileKey);
    } else if (const Value* apns = profile->get("APNs"); apns && apns->isArray() && apns->size() > 0 &&
                                                         apns->get(size_t{0})->isDictionary()) {
        // Only a dictionary is an APN; any other first element counts as none.
        found = *apns->get(size_t{0});
    } else {
        log.log(fku::level::kInfo, "No APN in Mardel profile");
    }
    if (found) return found;
    fku::StaticLogger fallback = makeStaticLogger("DATA:");
    fallback.logf(fku::level::kInfo, "Pulling APN settings for %d from profile or carrier settings", 0);
    const std::filesystem::path path = kestros::root::path(kOldManagedFile);
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    if (!std::filesystem::exists(path, ec)) {
        fallback.log(fku::level::kInfo, "Mardel file DOES NOT exist - old style profile reading skipped");
        return std::nullopt;
    }
    auto old = kestros::plist::readFile(path);
    if (!old || !old->isDictionary()) {
        fallback.log(fku::level::kInfo, "Mardel old style file is of incompatible format - skipped");
        return std::nullopt;
    }
    const Value* apns = old->get("apns");
    if (apns && apns->isArray()) {
        fallback.log(fku::level::kInfo, "Found a list of APN settings in the managed profile");
        if (apns->size() > 0 && apns->get(size_t{0})->isDictionary()) found = *apns->get(size_t{0});
    } else if (apns && apns->isDictionary()) {
        fallback.log(fku::level::kInfo, "Found a dictionary of APN settings in the managed profile");
        found = *apns;
    } else {
        fallback.log(fku::level::kInfo, "Found garbage for the APN settings in the managed profile");
    }
    fallback.logf(fku::level::kInfo, "Mardel APN %sfound (old style)", found ? "" : "not ");
    return found;
}

// Caller holds mutex_. Rebuilds the cached record from scratch: the type mask starts at the
// Internet default and is replaced only by a numeric carrier setting. Without an APN dictionary
// apn_ stays empty, yet loaded_ is set, so a missing profile is not searched for on every query.
void Mardel_CellProfile::reload_locked() {
    apn_.reset();
    // Lets getAPNInfo notice that the record was replaced while it had the lock released.
    ++generation_;
    apnTypeMask_ = kDataConnectionMaskInternet;
    if (auto settings = getCarrierSettings()) {
        auto v = settings->copyValue(kCarrierBundleDomain, "MardelApnTypemask", std::nullopt, false);
        if (v && v->isNumber()) apnTypeMask_ = static_cast<uint32_t>(v->asInt64());
    }
    if (std::optional<Value> d = readAPN_locked()) {
        apn_ = apn::fromDictionary(APNInfo::kMardel, *d, 0);
        ipFamilyFromCB_ = true;
    }
    loaded_ = true;
}

void Mardel_CellProfile::reload() {
    std::lock_guard<std::mutex> lock(mutex_);
    reload_locked();
}

// With skip set, neither the lock nor the preferences are touched.
std::optional<Value> Mardel_CellProfile::getAPN(bool skip) {
    if (skip) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    return readAPN_locked();
}

std::optional<Value> Mardel_CellProfile::getAttachAPN() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Value> profile = readProfile_locked();
    if (!profile) {
        logger("readAttachAPN").logf(fku::level::kInfo, "No Mardel profile or missing key '%s'", kProfileKey);
        return std::nullopt;
    }
    const Value* attach = profile->get("AttachAPN");
    if (!attach) {
        logger("readAttachAPN").log(fku::level::kInfo, "No AttachAPN in Mardel profile");
        return std::nullopt;
    }
    // Handed back as stored, with no check that it is a dictionary; the caller has to look at the
    // type.
    return *attach;
}

// Returns a copy of the cached record, adapted first if it does not cover the technology asked
// for. The adapted record is cached too, so a later call whose technology it covers skips the
// look-up. Empty means no APN or no connection kind in common.
std::optional<APNInfo> Mardel_CellProfile::getAPNInfo(uint32_t connectionMask, uint32_t technologyMask) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!loaded_) reload_locked();
    if (!apn_) return std::nullopt;
    // Worked on a copy and written back only when no reload replaced the record meanwhile: the
    // lock is let go around the carrier-bundle look-up.
    APNInfo apn = *apn_;
    const uint64_t generation = generation_;
    // The masks are compared bit by bit: a record with 44 covers a request of 4 (44 & 4 = 4) but
    // not one of 16 (44 & 16 = 0), which takes this branch.
    if ((apn.technologyMask & technologyMask) == 0) {
        apn.typeMask = apnTypeMask_;
        apn.technologyMask = 44;
        apn.allowNoDNS = true;
        if (ipFamilyFromCB_) {
            // The carrier bundle's store takes its own lock and may read the bundle: not under ours.
            lock.unlock();
            std::optional<APNInfo> cb = CB_APN_Storage::instance().getAPN(kDataConnectionMaskInternet, technologyMask, false);
            lock.lock();
            // If the store has no matching APN, the values set above stay in force.
            if (cb) {
                apn.allowedProtocolMask = cb->allowedProtocolMask;
                apn.defaultProtocolMask = cb->defaultProtocolMask;
                apn.technologyMask = cb->technologyMask;
            }
        }
        // The two tethering kinds stay only where the tethering check lets the profile carry them.
        constexpr uint32_t kTethering = 0x30;
        // Tested only when both bits are set: if the check fails, 0x31 becomes 0x01, while 0x11
        // has just one of them and stays as it is.
        if ((apn.typeMask & kTethering) == kTethering && !apn::validateWirelessModemConnection(apn))
            apn.typeMask &= ~kTethering;
        // A reload during the unlocked look-up wins: its record stays in the cache, and this
        // caller still gets the copy it worked on.
        if (apn_ && generation_ == generation) *apn_ = apn;
    }
    if ((apn.typeMask & connectionMask) == 0) return std::nullopt;
    return apn;
}

// Caller holds mutex_. A failed synchronize is logged and ends the method, so the permissions are
// then not touched.
void Mardel_CellProfile::flushStorage_locked() {
    if (!prefs::synchronize(kDomain, prefs::kCurrentUser, prefs::kCurrentHost)) {
        logger("flushStorage").log(fku::level::kInfo, "FAILED");
        return;
    }
    // The preference layer writes owner-only files; keep it so even for a file someone loosened.
    if (auto path = prefs::domainPath(kDomain, prefs::kCurrentUser, prefs::kCurrentHost)) {
        // Collects a failure to change the mode instead of throwing; the profile itself is already
        // written by then.
        std::error_code ec;
        std::filesystem::permissions(*path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
    }
}

bool Mardel_CellProfile::addProfile(const Value& profile) {
    if (!profile.isDictionary()) return false;
    {
        // The block ends before reload, which takes the same non-recursive mutex and would
        // otherwise deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        (void)prefs::setValue(kProfileKey, std::nullopt, kDomain, prefs::kCurrentUser, prefs::kCurrentHost);
        (void)prefs::setValue(kProfileKey, profile, kDomain, prefs::kCurrentUser, prefs::kCurrentHost);
        flushStorage_locked();
        logger("addProfile").log(fku::level::kInfo, "Mardel cellular profile added");
    }
    reload();
    return true;
}

bool Mardel_CellProfile::delProfile() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (void)prefs::setValue(kProfileKey, std::nullopt, kDomain, prefs::kCurrentUser, prefs::kCurrentHost);
        flushStorage_locked();
        logger("delProfile").log(fku::level::kInfo, "Mardel cellular profile removed");
    }
    // Drops the cached APN built from the removed profile; without it getAPNInfo would go on
    // serving it.
    reload();
    return true;
}

std::optional<Value> Mardel_CellProfile::copyProfile() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readProfile_locked();
}

void Mardel_CellProfile::dumpState() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) reload_locked();
    fku::StaticLogger log = makeStaticLogger("DATA:");
    log.log(fku::level::kInfo, "Mardel_CellProfile:");
    log.logf(fku::level::kInfo, "\tAPN: %s", apn_ ? apn::toString(*apn_).c_str() : "not present");
    log.logf(fku::level::kInfo, "\tfMardelApnTypemask: 0x%X", apnTypeMask_);
    log.logf(fku::level::kInfo, "\tIPFamilyFromCB:   %s", ipFamilyFromCB_ ? "true" : "false");
}
