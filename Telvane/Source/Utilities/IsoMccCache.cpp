/*
 * Country lookups read from carrier-bundle tables, plus the rules that tell two-digit from
 * three-digit network codes. A lookup takes the mutex and asks its bounded cache, which on a miss
 * calls one of the loaders here; the loader builds the path, reads the plist and picks out one
 * entry. The EU set is loaded whole at the first question about it. A bundle change drops all
 * three stores under the same mutex, so later lookups read the tables anew. The free functions at
 * the end use only their arguments and no shared state.
 */
#include "Telvane/Source/Utilities/IsoMccCache.h"

#include <cstring>
#include <string_view>

#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "kestros/dispatch/Queue.h"

namespace plist = kestros::plist;

IsoMccCache& IsoMccCache::instance() {
    static IsoMccCache* cache = [] {
        auto* created = new IsoMccCache([] { return CarrierBundleHandler::instance().getDefaultBundleDirectory(); });
        // The slot holds a bare pointer, which stays valid because the instance is never deleted.
        // It runs on a global queue, so it can meet a lookup on another thread; the mutex keeps
        // the two apart.
        event::carrier::default_bundle_setup.connect(kestros::dispatch::Queue::global(),
                                                     [created](BundleChangeType c) { created->handleBundleChange(c); });
        return created;
    }();
    return *cache;
}

// Both loaders capture this, so the object must stay where it was built. They run inside get(),
// while the lookup holds mutex_, and must not lock that non-recursive mutex themselves.
IsoMccCache::IsoMccCache(DirectoryProvider directory)
    : directory_(std::move(directory)),
      isoForMcc_(kCacheCapacity, std::string(), [this](const std::string& k) { return loadIsoForMcc(k); }),
      mccsForIso_(kCacheCapacity, std::vector<std::string>(), [this](const std::string& k) { return loadMccsForIso(k); }) {}

// Asks the provider at each load, so a folder that has changed is picked up by the next read.
std::string IsoMccCache::tablePath(const char* file) const {
    const std::string folder = directory_ ? directory_() : std::string();
    // Without this, an empty folder would turn into a path at the file system root, such as
    // "/MCC2ISO.plist".
    if (folder.empty()) return {};
    return folder + "/" + file;
}

std::string IsoMccCache::lookup(const std::string& mcc) {
    std::lock_guard lock(mutex_);
    return isoForMcc_.get(mcc);
}

std::string IsoMccCache::lookup(unsigned mcc) {
    // Truncating 1234 to "123" would answer for another country.
    if (mcc > 999) return {};
    return lookup(std::to_string(mcc));
}

std::vector<std::string> IsoMccCache::lookupMccs(const std::string& iso) {
    std::lock_guard lock(mutex_);
    return mccsForIso_.get(iso);
}

bool IsoMccCache::isEuCountry(const std::string& iso) {
    std::lock_guard lock(mutex_);
    // A null pointer means "not read yet"; an empty set means "read, nothing found" and is not
    // loaded again.
    if (!euCountries_) loadEuCountries();
    return euCountries_->count(iso) != 0;
}

// Lookups keep the mutex through their file read, so a change that arrives during one waits and
// then drops what that read stored.
void IsoMccCache::handleBundleChange(BundleChangeType change) {
    if (change == BundleChangeType::kBundleChangeTypeNoChange) return;
    std::lock_guard lock(mutex_);
    isoForMcc_.clear();
    mccsForIso_.clear();
    euCountries_.reset();
}

std::optional<std::string> IsoMccCache::loadIsoForMcc(const std::string& mcc) {
    auto table = readPlistDictionaryFile(tablePath("MCC2ISO.plist"));
    if (!table) return std::nullopt;
    const plist::Value* v = table->get(mcc);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

std::optional<std::vector<std::string>> IsoMccCache::loadMccsForIso(const std::string& iso) {
    auto table = readPlistDictionaryFile(tablePath("ISO2MCC.plist"));
    if (!table) return std::nullopt;
    const plist::Value* v = table->get(iso);
    // An entry of another type counts as a miss, while an array without strings is a found but
    // empty list.
    if (!v || !v->isArray()) return std::nullopt;
    std::vector<std::string> mccs;
    for (const auto& e : v->elements())
        if (e.isString()) mccs.push_back(e.stringValue());
    return mccs;
}

// The caller must hold mutex_.
void IsoMccCache::loadEuCountries() {
    // Installed before reading, so a broken file is not read again until the next bundle change.
    euCountries_ = std::make_shared<std::unordered_set<std::string>>();
    auto table = readPlistDictionaryFile(tablePath("EUISO.plist"));
    if (!table) return;
    const plist::Value* list = table->get("eu-countries");
    if (!list || !list->isArray()) return;
    for (const auto& e : list->elements())
        if (e.isString()) euCountries_->insert(e.stringValue());
}

namespace {

// Past the end this gives '\0', which equals no digit, so a short IMSI fails a comparison instead
// of being read beyond its end.
char at(const char* text, size_t length, size_t index) { return index < length ? text[index] : '\0'; }

// Compares from index 3, just after the country code, and only as many characters as want has.
bool digitsAre(const char* imsi, size_t length, std::string_view want) {
    for (size_t i = 0; i < want.size(); ++i)
        if (at(imsi, length, 3 + i) != want[i]) return false;
    return true;
}

bool isThreeDigitMcc(unsigned mcc) {
    switch (mcc) {
        case 302: case 310: case 311: case 312: case 313: case 314: case 315: case 316:
        case 338: case 342: case 344: case 346: case 348: case 350: case 352: case 360:
        case 364: case 365: case 366: case 376: case 732:
            return true;
        default:
            return false;
    }
}

// Decides by the fourth and fifth characters alone: "40525" has '2' then '5', which is not in
// "01234", so the answer is true; "40523" gives false.
bool india405(const char* imsi, size_t length) {
    if (!imsi) return true;
    const char d4 = at(imsi, length, 3);
    const char d5 = at(imsi, length, 4);
    // strchr also finds a string's terminator, so a missing fifth digit has to be ruled out first.
    auto in = [d5](const char* set) { return d5 != '\0' && std::strchr(set, d5) != nullptr; };
    switch (d4) {
        case '0': return !in("156789");
        case '1': return false;
        case '2': return !in("01234");
        case '3': return true;
        case '4': return d5 != '8';
        case '5': return !in("123456");
        case '6': return !in("67");
        case '7': return d5 != '0';
        default: return true;
    }
}

}  // namespace

bool isThreeDigitMncCountry(unsigned mcc, const char* imsi) {
    const size_t length = imsi ? std::strlen(imsi) : 0;
    switch (mcc) {
        case 330: return imsi && (digitsAre(imsi, length, "110") || digitsAre(imsi, length, "120"));
        case 334:
            return imsi && (digitsAre(imsi, length, "020") || digitsAre(imsi, length, "050") ||
                            digitsAre(imsi, length, "090"));
        case 405: return india405(imsi, length);
        case 738: return imsi && digitsAre(imsi, length, "002");
        // The reverse of the cases above: three digits unless the code starts with "07", so a null
        // IMSI answers true.
        case 722: return !(imsi && digitsAre(imsi, length, "07"));
        case 0:
        case 101:
            if (imsi && digitsAre(imsi, length, "FAC")) return true;
            return false;
        default: return isThreeDigitMcc(mcc);
    }
}

// A number has lost its leading zeros, so the code "020" arrives here as 20.
bool isThreeDigitMncCountry(unsigned mcc, unsigned mnc) {
    switch (mcc) {
        case 330: return mnc == 110 || mnc == 120;
        case 334: return mnc == 20 || mnc == 50 || mnc == 90;
        // True for 25 to 47 and from 71 up.
        case 405: return mnc >= 25 && !(mnc >= 48 && mnc <= 70);
        case 722: return mnc != 7;
        case 738: return mnc == 2;
        default: return isThreeDigitMcc(mcc);
    }
}
