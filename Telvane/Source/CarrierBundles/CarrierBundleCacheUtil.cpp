/*
 * Maintains a plist of "bundle:ICCID" entries in the mobile user's home and answers whether an
 * entry or a bundle is in it. Queries read the file directly. Each change reads the whole
 * dictionary, rebuilds it and hands it to writeCache, which stages a file in the _wireless home
 * and has the mobile helper copy it into place, so two changes must not overlap. The metric
 * conversions at the end are independent of the cache.
 */
#include "Telvane/Source/CarrierBundles/CarrierBundleCacheUtil.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "kestros/root/Users.h"

namespace plist = kestros::plist;

namespace {

constexpr const char* kCacheFileName = "ICCIDCache.plist";

// Made per use: the log server (and its levels) may be replaced, as tests do.
fku::StaticLogger log() { return makeStaticLogger("cb.cache.util"); }

// An unknown user gives an empty text, which the folder functions pass on as an empty path instead
// of building one from the root.
std::string homeOf(const char* user) {
    auto u = kestros::root::user(user);
    return u ? u->home.string() : std::string();
}

}  // namespace

// entry_ reads the members, as the parameters are already moved from. Members are initialized in
// declaration order, so iccid_ and bundleId_ must stay declared before entry_.
CarrierBundleCacheUtil::CarrierBundleCacheUtil(std::string iccid, std::string bundleId)
    : iccid_(std::move(iccid)), bundleId_(std::move(bundleId)), entry_(bundleId_ + ":" + iccid_) {}

// Ends with "/" because callers append the file name directly.
std::string CarrierBundleCacheUtil::cacheFolder() {
    const std::string home = homeOf("mobile");
    return home.empty() ? std::string() : home + "/Library/Carrier Bundles/ICCIDCache/";
}

std::string CarrierBundleCacheUtil::cacheFilePath() {
    const std::string folder = cacheFolder();
    return folder.empty() ? std::string() : folder + kCacheFileName;
}

std::string CarrierBundleCacheUtil::stagingFolder() {
    const std::string home = homeOf("_wireless");
    return home.empty() ? std::string() : home + "/Library/";
}

// A missing or unreadable plist, or one without the flag, counts as no: saving has to be asked
// for.
bool CarrierBundleCacheUtil::shouldSaveIccid(const std::string& bundlePlistPath) {
    if (!fileExists(bundlePlistPath)) return false;
    auto plist = readPlistDictionaryFile(bundlePlistPath);
    if (!plist) return false;
    return plist->getBool("SaveICCIDToCache").value_or(false);
}

bool CarrierBundleCacheUtil::isEntryOfThisBundle(const std::string& text) const {
    // The ":" matters: "com.a" must not claim the entries of "com.ab".
    const std::string prefix = bundleId_ + ":";
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Needs the same bundle and the same ICCID, while containsBundle accepts the bundle with any
// ICCID.
bool CarrierBundleCacheUtil::containsEntry() const {
    const std::string path = cacheFilePath();
    if (!fileExists(path)) return false;
    auto dict = readPlistDictionaryFile(path);
    if (!dict) return false;
    const plist::Value* list = dict->get(kEntriesKey);
    if (!list || !list->isArray()) return false;
    for (const auto& e : list->elements())
        if (e.isString() && e.stringValue() == entry_) return true;
    return false;
}

bool CarrierBundleCacheUtil::containsBundle() const {
    auto dict = readPlistDictionaryFile(cacheFilePath());
    if (!dict) return false;
    const plist::Value* list = dict->get(kEntriesKey);
    if (!list || !list->isArray()) return false;
    for (const auto& e : list->elements())
        if (e.isString() && isEntryOfThisBundle(e.stringValue())) return true;
    return false;
}

// Does not look for duplicates, so call containsEntry first if the entry may already be there. New
// entries go at the end and room is made at the front, so the oldest go first once kMaxEntries is
// reached.
void CarrierBundleCacheUtil::addEntry() const {
    const std::string path = cacheFilePath();
    plist::Dictionary dict;
    std::vector<plist::Value> entries;
    if (fileExists(path)) {
        auto stored = readPlistDictionaryFile(path);
        // A file that exists but cannot be read as a dictionary is left alone, not overwritten
        // with a single entry.
        if (!stored) return;
        // Keys other than the entry list are carried over, since the whole file is replaced.
        for (const auto& [key, value] : stored->entries())
            if (key != kEntriesKey) dict.set(key, value);
        if (const plist::Value* list = stored->get(kEntriesKey); list && list->isArray())
            for (const auto& e : list->elements()) entries.push_back(e);
    }
    while (entries.size() > kMaxEntries - 1) entries.erase(entries.begin());
    entries.emplace_back(entry_);
    dict.set(kEntriesKey, plist::Value::array(std::move(entries)));
    if (!writeCache(dict.freeze()))
        log().write(fku::level::kInfo, "Failed to write the dictionary to cache plist " + path);
}

void CarrierBundleCacheUtil::removeBundleEntries() const {
    // Spares the staging and the helper call when there is nothing to remove.
    if (!containsBundle()) return;
    const std::string path = cacheFilePath();
    auto stored = readPlistDictionaryFile(path);
    if (!stored) return;
    plist::Dictionary dict;
    for (const auto& [key, value] : stored->entries())
        if (key != kEntriesKey) dict.set(key, value);
    std::vector<plist::Value> kept;
    if (const plist::Value* list = stored->get(kEntriesKey); list && list->isArray())
        for (const auto& e : list->elements())
            if (!(e.isString() && isEntryOfThisBundle(e.stringValue()))) kept.push_back(e);
    // When nothing is left the key is omitted; the queries treat a missing list as no entries.
    if (!kept.empty()) dict.set(kEntriesKey, plist::Value::array(std::move(kept)));
    if (!writeCache(dict.freeze()))
        log().write(fku::level::kInfo, "Failed to write the dictionary to cache plist " + path);
}

// Returns true only if the copy arrived and its permissions are right. False does not mean the old
// cache file is still in place, because the permission check comes after the copy.
bool CarrierBundleCacheUtil::writeCache(const plist::Value& dictionary) const {
    const std::string staging = stagingFolder();
    const std::string folder = cacheFolder();
    const std::string stagingFile = staging.empty() ? std::string() : staging + kCacheFileName;
    if (stagingFile.empty() || folder.empty() || !writeDictionaryToFile(&dictionary, stagingFile, 0600)) {
        log().write(fku::level::kInfo, "Failed to write to plist");
        return false;
    }
    TVNHelperRef helper = getMobileHelper();
    // An unreachable helper gives an unconnected handle: no point sending it anything.
    if (!helper || TVNHelperGetServerMachPort(helper) == 0) {
        log().write(fku::level::kInfo, "Failed to create mobile helper to move the generated overlay files");
        removeFileAtPath(stagingFile);
        return false;
    }
    bool copied = false;
    const TVNHelperResult result =
        TVNHelperCopyFile(helper, staging.c_str(), folder.c_str(), kCacheFileName, &copied);
    TVNHelperDestroy(helper);

    bool ok = false;
    if (result.ok() && copied) {
        // The helper's report is not enough; the mode of the file at its destination decides. No
        // group or other bit may be set: 0600 passes, while 0644 leaves 044 and fails.
        struct stat st {};
        if (::stat((folder + kCacheFileName).c_str(), &st) != 0) {
            log().write(fku::level::kInfo,
                        "The generated file could not be accessed through stat: " + std::to_string(errno));
        } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
            log().write(fku::level::kInfo, "The generated file has proper permissions");
            ok = true;
        } else {
            log().write(fku::level::kInfo, "The generated file does not have proper permissions");
        }
    }
    // Reached after success and failure alike, so the staged copy with its ICCIDs does not stay
    // behind.
    removeFileAtPath(stagingFile);
    return ok;
}

// Not a plain shift: 1 and 2 both give 1, and 5 gives 3 while 4 stays 4. Codes outside 1 to 5 give
// 1.
int convertBundleMetricCode1(int code) {
    switch (code) {
        case 1: return 1;
        case 2: return 1;
        case 3: return 2;
        case 4: return 4;
        case 5: return 3;
        default: return 1;
    }
}

// Codes 0 to 5 become 1 to 6; others give 1, the same as code 0.
int convertBundleMetricCode2(int code) { return code >= 0 && code <= 5 ? code + 1 : 1; }

// The range test guards the table index, so a longer table needs a new upper bound. Code 6 gives 5
// and 7 gives 4; codes outside 0 to 7 give 1.
int convertBundleMetricCode3(int code) {
    static constexpr int kTable[] = {1, 2, 3, 1, 1, 1, 5, 4};
    return code >= 0 && code <= 7 ? kTable[code] : 1;
}
