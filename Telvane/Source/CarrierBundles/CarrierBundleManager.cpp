/*
 * Picks the carrier bundle for each bundle type from a system and a per-user folder, checks it,
 * and links it in place. At start, initialize lists the system folder into preferences and
 * rebuilds the per-type entries in states_ from the links on disk. Later, matchBundleWithInfo
 * stores the SIM or carrier details in that entry and matchBundle works from it: overlays call
 * back into FindBundle, and the result is verified, compared with the current bundle and linked if
 * it differs. By contrast, lookupBundle runs only the search and leaves states_ alone. Nothing
 * here takes a lock, while states_ and the two location paths are shared by these methods.
 */
#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"

#include <sys/stat.h>

#include <algorithm>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMNotices.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/BundleMatch.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleCacheUtil.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleOverlay.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

namespace plist = kestros::plist;

namespace {
fku::StaticLogger log() { return makeStaticLogger("cb.man"); }
// Several methods below have a parameter or local variable called info that hides this function,
// so they have to log through ::info.
void info(const std::string& text) { log().write(fku::level::kInfo, text); }
void debug(const std::string& text) { log().write(fku::level::kDebug, text); }

std::string familyFolder() { return getProductCapabilities().fPhoneBundleDirectory ? "Handrel/" : "Tabrel/"; }

// Gives one spelling of a folder for use as a preference key: "a/b//" becomes "a/b". The size test
// keeps a lone "/" from turning into an empty string.
std::string withoutSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

// Lays added over base and returns a new value, leaving both inputs as they were. Dictionaries
// merge key by key and anything else is replaced whole: {A:{x:1,y:2}} with {A:{x:5}} gives
// {A:{x:5,y:2}}. A base that is absent or not a dictionary counts as empty.
plist::Value mergeDictionaries(const std::optional<plist::Value>& base, const plist::Value& added) {
    plist::Dictionary out(base && base->isDictionary() ? *base : plist::Value::dictionary({}));
    for (const auto& [key, value] : added.entries()) {
        const plist::Value* existing = out.get(key);
        if (value.isDictionary()) {
            // When the existing value is missing or not a dictionary, inner stays empty and the
            // new dictionary replaces it. The recursion still runs, so an "_Exclude" list nested
            // in the added part is applied at its own level.
            std::optional<plist::Value> inner;
            if (existing && existing->isDictionary()) inner = *existing;
            out.set(key, mergeDictionaries(inner, value));
        } else {
            out.set(key, value);
        }
    }
    // Exclusion comes after the merge, so a listed key goes whether it came from base or from
    // added. With base {A:1,B:2} and added {_Exclude:[A]} the result is {B:2}; the list itself is
    // taken out as well.
    if (auto exclude = added.getArray("_Exclude")) {
        for (const auto& k : exclude->elements())
            if (k.isString()) out.remove(k.stringValue());
        out.remove("_Exclude");
    }
    return out.freeze();
}

std::string CarrierBundleManager::systemLocationPath() {
    return kestros::root::path("/System/Library/Carrier Bundles").string() + "/" + familyFolder();
}

// Yields an empty string when there is no "mobile" user. Otherwise the path ends in a slash, as
// the system path does, so it must go through withoutSlash before it serves as a preference key.
std::string CarrierBundleManager::userLocationPath() {
    auto mobile = kestros::root::user("mobile");
    if (!mobile) return {};
    return mobile->home.string() + "/Library/Carrier Bundles/" + familyFolder();
}

// Creates a default entry the first time a type is asked for, so callers need not check for one.
// The const method state() never inserts and returns null for an unknown type.
BundleTypeState& CarrierBundleManager::stateOf(BundleType type) { return states_[type]; }

const BundleTypeState* CarrierBundleManager::state(BundleType type) const {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : &it->second;
}

// Returns bundle names, not paths, in sorted order. A folder that can't be read or has no entries
// gives nullopt, while a folder whose entries were all rejected gives an empty list. With verify
// set, a scan can also remove bundles.
std::optional<std::vector<std::string>> CarrierBundleManager::scanBundleDirectory(const std::string& folder,
                                                                                   bool verify) {
    namespace klog = kestros::log;
    ScopedReleasePool pool;
    const std::string path = withoutSlash(folder);
    std::vector<std::string> entries;
    if (pool.listDirectory(path, entries, true) != 0) {
        klog::syslog(klog::kErr, "Failed to get contents of directory at path: %s\n", path.c_str());
        return std::nullopt;
    }
    if (entries.empty()) {
        klog::syslog(klog::kErr, "Directory at path: %s is empty\n", path.c_str());
        return std::nullopt;
    }
    // Sorting makes the result independent of the order in which the file system hands out
    // entries.
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        const std::string name = pool.fileNameOfPath(entry);
        if (name == "Overlay" || name == "ICCIDCache") continue;  // the machinery's own folders
        if (!isValidCarrierBundle(entry)) {
            klog::syslog(klog::kErr, "Not a valid bundle %s\n", entry.c_str());
            continue;
        }
        if (verify) {
            if (!pool.fileExists(entry)) {
                klog::syslog(klog::kErr, "Scanning for directory contents, bundle %s is not present\n", entry.c_str());
                continue;
            }
            if (!verifyCarrierBundleSignature(entry, std::nullopt, false)) {
                klog::syslog(klog::kErr, "Verification is failing for the bundle: %s\n", entry.c_str());
                info("Verification is failing for the bundle: " + entry);
                // removeFailedBundle works on a BundleFile, so a temporary one is pointed at the
                // rejected path. The bundle is left out of the result whether or not the removal
                // succeeds.
                BundleFile failed;
                failed.setMatchedPath(entry);
                failed.removeFailedBundle();
                continue;
            }
        }
        out.push_back(name);
    }
    if (out.empty()) klog::syslog(klog::kErr, "Failed to create the directory contents in string format\n");
    return out;
}

// Does nothing if a listing for this folder is already stored. A caller that wants a new listing
// must clear the preference first, as initialize and rescan do.
void CarrierBundleManager::scanLocation(const std::string& location) {
    const std::string key = withoutSlash(location);
    if (copyCachedDirectoryContents(location)) {
        info("Directory " + location + " has already been scanned, not scanning again");
        return;
    }
    auto listing = scanBundleDirectory(location, false);
    info("Saving the contents of directory " + location + " in preferences file ");
    // Stays empty when the scan failed, and is still passed on below, which keeps a failed scan
    // distinct from a listing with no names in it.
    std::optional<plist::Value> value;
    if (listing) {
        std::vector<plist::Value> names;
        for (auto& n : *listing) names.emplace_back(n);
        value = plist::Value::array(std::move(names));
    }
    setCarrierBundlePreferenceWithPlaceholder(key, value);
}

// Restores state from disk without matching anything. Five types are set up but four files are
// returned, in the order default, carrier, operator, bootstrap; callers depend on position, and
// kCarrier_2 is not among them.
std::vector<BundleFile> CarrierBundleManager::initialize() {
    info("Initializing Carrier Bundle Locations");
    systemLocation_ = systemLocationPath();
    userLocation_ = userLocationPath();
    info("Using " + systemLocation_ + " and " + userLocation_ + " for respective locations");
    // Listed afresh at every start: bundles that came with a system update are seen at once.
    setCarrierBundlePreference(withoutSlash(systemLocation_), std::nullopt);
    scanLocation(systemLocation_);
    for (BundleType t : {BundleType::kDefault, BundleType::kCarrier, BundleType::kCarrier_2, BundleType::kOperator,
                         BundleType::kBootstrap})
        initializeBundleState(t);
    return {stateOf(BundleType::kDefault).bundleFile, stateOf(BundleType::kCarrier).bundleFile,
            stateOf(BundleType::kOperator).bundleFile, stateOf(BundleType::kBootstrap).bundleFile};
}

// Rebuilds one type's entry from the links left by an earlier run. The three paths are set even if
// no link exists, so a later match has somewhere to write.
void CarrierBundleManager::initializeBundleState(BundleType type) {
    BundleTypeState& s = stateOf(type);
    s.linkPath = getBundleLinkPath(type);
    s.preferencesFilePath = getBundlePreferenceFilePath(type);
    s.preferenceDomain = getBundlePreferenceDomain(type);
    struct stat st {};
    // lstat looks at the link itself and not its target, so a link whose bundle has gone still
    // counts as present and gets loaded.
    if (s.linkPath.empty() || ::lstat(s.linkPath.c_str(), &st) != 0) return;
    ScopedReleasePool pool;
    s.bundleFile.setFromLink(s.linkPath, s.preferencesFilePath);
    const std::string carrier = pool.readSymbolicLink(s.preferencesFilePath);
    s.bundleFile.setCarrierPlist(carrier);
    // The overlay in use is not read from a stored flag; it is worked out again from the name of
    // the plist the preferences link points to.
    s.bundleFile.addOverlay(getOverlayKindFromFileName(pool.fileNameOfPath(carrier)));
    info("Is carrier bundle's plist file overridden: " + overlayKindName(s.bundleFile.getOverlayMask()));
    info("Carrier bundle state on CarrierBundleManager initialization");
    s.bundleFile.dump(false, true);
}

// Entry point for a match with new details. An unusable type or empty details give no change and
// an empty BundleFile. Past those checks the returned file is a copy of the type's current one, so
// it can be a filled file even when the result is no change.
std::pair<BundleChangeType, BundleFile> CarrierBundleManager::matchBundleWithInfo(
    BundleType type, const std::optional<plist::Value>& given, WirelessTechnologyList technology) {
    // This range test relies on the declared order of BundleType, with kCarrier lowest and
    // kDefault highest among the accepted values. A new type placed outside them would be turned
    // away here.
    if (type < BundleType::kCarrier || type > BundleType::kDefault)
        return {BundleChangeType::kBundleChangeTypeNoChange, BundleFile()};
    std::optional<plist::Value> info = given;
    // Bootstrap details are rewritten before the emptiness test, so a rewrite that leaves nothing
    // is rejected too.
    if (type == BundleType::kBootstrap && info) info = makeBootstrapMatchingInfo(*info);
    if (!info || !info->isDictionary() || info->size() == 0) {
        ::info("Invalid matching information");
        return {BundleChangeType::kBundleChangeTypeNoChange, BundleFile()};
    }
    BundleTypeState& s = stateOf(type);
    if (s.linkPath.empty()) {
        s.linkPath = getBundleLinkPath(type);
        s.preferencesFilePath = getBundlePreferenceFilePath(type);
        s.preferenceDomain = getBundlePreferenceDomain(type);
    }
    // matchBundle takes no details as arguments and reads them from this entry, so both fields
    // must be set before the call.
    s.matchingInfo = info;
    s.technology = technology;
    const BundleChangeType result = matchBundle(type);
    return {result, stateOf(type).bundleFile};
}

// Searches both folders with the same prefix and picks one winner. The file is written only when
// true is returned. The bundle type has no influence on the search.
bool CarrierBundleManager::FindBundle(const plist::Value& info, BundleType, BundleFile& file, bool includeCookie) {
    if (systemLocation_.empty()) {
        systemLocation_ = systemLocationPath();
        userLocation_ = userLocationPath();
        }
    const auto prefix = copyMatchPrefix(info);
    ::info("********** System Bundle Lookup *********");
    BundleMatch S = findBestMatch(prefix, info, systemLocation_, includeCookie);
    ::info("");
    ::info("*********** User Bundle Lookup **********");
    BundleMatch U = findBestMatch(prefix, info, userLocation_, includeCookie);
    ::info("");
    BundleMatchCandidate best;
    if (!S.cookieMatch.empty()) {
        if (!U.cookieMatch.empty()) {
            // Keyed by bundle ID, so copies of one bundle in the system and user folders compete
            // for a single slot. Candidates without an ID all share one key.
            std::map<std::string, BundleMatchCandidate> map;
            for (const BundleMatchCandidate* offer : {&S.cookieMatch, &S.allowedMatch, &U.cookieMatch, &U.allowedMatch}) {
                if (offer->empty()) continue;
                const std::string id = BundleFile::copyBundleID(offer->candidate).value_or("");
                auto it = map.find(id);
                if (it == map.end()) {
                    ::info("Adding " + id + " to the bundle matches map from " + offer->description());
                    map.emplace(id, *offer);
                } else if (isBetterBundleMatch(it->second, *offer)) {
                    ::info("Replacing the candidate " + it->second.description() + " with " + offer->description());
                    // A true result from isBetterBundleMatch(held, offer) means the second
                    // argument wins. On false the earlier offer stays, and system offers are tried
                    // before user ones.
                    it->second = *offer;
                }
            }
            if (!includeCookie) {
                ::info("Cleaning up the candidates as the request is to not include cookie files");
                for (auto it = map.begin(); it != map.end();) {
                    if (it->second.includeCookie) {
                        ::info("Removing " + it->second.description() + " from bundle match as it is with cookie");
                        // erase returns the next valid iterator, so the loop steps forward itself
                        // only when nothing was erased.
                        it = map.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            std::vector<BundleMatchCandidate> list;
            for (auto& [id, c] : map) list.push_back(c);
            std::stable_sort(list.begin(), list.end(), isBetterBundleMatch);
            ::info("List of candidates in the order to preference, size: " + std::to_string(list.size()));
            for (auto& c : list) ::info(c.description());
            if (!list.empty()) {
                best = list.front();
                // The winner is settled by this scan and not by its place in the sorted list. It
                // asks the question with the same argument order as the map step above: best is
                // replaced when list[i] beats it.
                for (size_t i = 1; i < list.size(); ++i)
                    if (isBetterBundleMatch(best, list[i])) best = list[i];
            }
        } else {
            ::info("No match in user's, choosing System match");
            best = includeCookie ? S.cookieMatch : S.allowedMatch;
        }
    } else {
        if (U.cookieMatch.empty()) {
            ::info("No matching bundle found in System or usr directories");
            return false;
        }
        ::info("No match in System's, choosing user match");
        best = includeCookie ? U.cookieMatch : U.allowedMatch;
    }
    // Reached with an empty best when the chosen side had no candidate of the requested kind, or
    // when the cookie clean-up emptied the map.
    if (best.empty()) return false;
    ::info("Best match URL: " + best.candidate);
    file.setMatchedPath(best.candidate);
    // The mere presence of a carrier ID decides the type, even if SIM values are there too.
    file.setTechType(info.getString(kMatchCarrierID) ? kBundleTechnologyCarrierIDBased : kBundleTechnologySimBased);
    return true;
}

// Fallback that repeats the search with a single made-up IMSI entry, kUnknownBundleName. It is
// refused when a carrier ID is given. As its own query holds no carrier ID, a hit is marked as SIM
// based.
bool CarrierBundleManager::findUnknownBundle(const plist::Value& info, BundleType type, BundleFile& file,
                                             bool includeCookie) {
    if (info.getString(kMatchCarrierID)) return false;
    return FindBundle(plist::Value::dictionary({{kMatchIMSI, plist::Value(kUnknownBundleName)}}), type, file,
                      includeCookie);
}

// Answers which bundle would match, without overlays, verification or linking. When the flag is
// false the returned file has had no match put into it.
std::pair<bool, BundleFile> CarrierBundleManager::lookupBundle(BundleType type, const std::optional<plist::Value>& info) {
    ::info("");
    ::info("================================= Lookup Bundle for " + toString(type) +
           " =================================");
    ::info("");
    logCarrierInfo(info);
    BundleFile file;
    bool found = false;
    if (info && info->isDictionary()) {
        found = FindBundle(*info, type, file, true);
        if (!found) found = findUnknownBundle(*info, type, file, true);
    }
    ::info("");
    return {found, file};
}

// Runs the whole match for one type from its stored details and, on success, updates the entry and
// the links. It returns early in several places, and those paths skip the final dump and the ICCID
// cache update.
BundleChangeType CarrierBundleManager::matchBundle(BundleType type) {
    BundleTypeState& s = stateOf(type);
    ::info("");
    ::info("=========================== Potentially Resetting " + toString(type) +
           " Bundle ===========================");
    ::info("");
    logCarrierInfo(s.matchingInfo);
    const bool has1x = s.matchingInfo && s.matchingInfo->contains(kMatch1xIMSI);
    bool hasCarrierId = s.matchingInfo && s.matchingInfo->contains(kMatchCarrierID);
    // A SIM counts only when both IMSI and ICCID are there. A carrier match with an IMSI alone
    // stops at the next test with no change, and the bundle in use is left as it is.
    const bool hasSim = s.matchingInfo && s.matchingInfo->contains(kMatchIMSI) && s.matchingInfo->contains(kMatchICCID);
    if ((type == BundleType::kCarrier || type == BundleType::kBootstrap) && !has1x && !hasCarrierId && !hasSim) {
        ::info("There is no CarrierID or SIM Info present");
        return BundleChangeType::kBundleChangeTypeNoChange;
    }
    BundleFile N;
    bool found = false;
    auto finder = [this, type](const plist::Value& i, BundleFile& f, bool c) { return FindBundle(i, type, f, c); };
    auto fallback = [this, type](const plist::Value& i, BundleFile& f, bool c) {
        return findUnknownBundle(i, type, f, c);
    };
    // The second pass happens only for kCarrier with a SIM and a carrier ID but no 1x IMSI, after
    // the multimode overlay did not succeed. By then hasCarrierId is false, so that pass always
    // leaves before the multimode step.
    for (int pass = 0; pass < 2; ++pass) {
        ::info("------------ Device Overlay ------------ ");
        CarrierBundleOverlay device(s.matchingInfo, finder, fallback);
        const OverrideResult d = device.apply(N);
        ::info("Device overlay decision: " + toString(d));
        debug("Dump state for the bundle after device specific overlay");
        N.dump(true, false);
        ::info("");
        // Whether a bundle was found is judged by the file name in N, not by the overlay's
        // decision, which is only logged.
        found = !N.getBundleFileName().empty();
        ::info(std::string("Is the matching bundle found: ") + (found ? "Yes" : "No"));
        if (found && hasSim) {
            ::info("------------ MVNO Overlay ------------");
            // The MVNO overlay gets a copy without the carrier ID; the stored details keep it for
            // the multimode step.
            const plist::Value keyInfo = plist::Dictionary(*s.matchingInfo).remove(kMatchCarrierID).freeze();
            const OverrideResult r = CarrierBundleOverlay(keyInfo, kMVNOOverlay, N).apply(N);
            ::info("MVNO overlay decision: " + toString(r));
            debug("Dump state for the bundle after MVNO specific overlay");
            N.dump(true, false);
            ::info("");
        }
        if (found && type == BundleType::kCarrier_2) {
            ::info("------------ s2 Overlay ------------");
            const OverrideResult r = CarrierBundleOverlay(s.matchingInfo, ks2Overlay, N).apply(N);
            ::info("s2 overlay decision: " + toString(r));
            debug("Dump state for the bundle after s2 specific overlay");
            N.dump(true, false);
            ::info("");
        }
        if (!(found && hasSim && (has1x || hasCarrierId) && type == BundleType::kCarrier)) break;
        ::info("------------ Multimode Overlay ------------");
        // Saved because the multimode overlay writes into N. If the technology mask has no
        // GSM/UMTS bit, a successful overlay is undone by putting these two values back, and the
        // matched bundle itself stays.
        const std::string savedPlist = N.getCarrierPlist();
        const uint32_t savedMask = N.getOverlayMask();
        const OverrideResult m = CarrierBundleOverlay(s.matchingInfo, kMultimodeOverlay, N).apply(N);
        ::info("Device overlay decision: " + toString(m));
        debug("Dump state for the bundle after multimode overlay");
        N.dump(true, false);
        if (m == OverrideResult::kOverrideBundleSuccess) {
            const std::string tech = wirelessTechnologyListToString(s.technology);
            ::info("Provided technology is " + tech);
            if (s.technology.mask & technology::kGsmUmts) {
                ::info("Going to use overlay bundle bundle");
            } else {
                ::info("Not going to use overlay SIMs bundle as Wireless Technologies is " + tech);
                ::info("Restoring the carrier file name to " + savedPlist);
                N.setCarrierPlist(savedPlist);
                ::info("Restoring the carrier file name overridden state to " + overlayKindName(savedMask));
                N.setOverlayMask(savedMask);
            }
            break;
        }
        // With a 1x IMSI there is no retry, and N is kept as this pass left it.
        if (m == OverrideResult::kOverrideBundleSuccess || has1x) break;
        ::info("Removing carrier id from the Info passed in");
        // This changes the stored entry, not a local copy, so the cache steps and any later dump
        // also see the details without the carrier ID.
        s.matchingInfo = plist::Dictionary(*s.matchingInfo).remove(kMatchCarrierID).freeze();
        hasCarrierId = false;
        // Starts from an empty file so that nothing found through the carrier ID carries over into
        // the SIM-only pass.
        N = BundleFile();
        ::info("");
    }
    bool failure = false;
    if (found) {
        if (!N.verify()) {
            // Shown on internal and carrier builds; posted, as a notice waits for the shell.
            auto notify = [](std::string header, std::string text) {
                if (!canDisplayNotice()) return;
                // The strings are moved into the block, which then owns them and can run after
                // this method has returned.
                kestros::dispatch::Queue::global()->async(
                    [header = std::move(header), text = std::move(text)] { (void)displayNotice(header, text); });
            };
            notify("Verification Failed", "Carrier bundle verification at \"" + N.getMatchedPath() +
                                              "\" failed.\n\nVerification is currently ON.\nFactory debug is " +
                                              (factoryDebug_ ? "Enabled." : "Disabled."));
            // Only a bundle in the user folder is removed after failing verification. One from the
            // system folder is refused but left on disk.
            if (N.isWithin(userLocation_)) {
                ::info(toString(type) + " failed to verify and it's within the mobile directory, removing from file system");
                notify("Bundle Removed", "Verification failed, bundle at " + N.getMatchedPath() + " is removed");
                N.removeFailedBundle();
            }
            failure = true;
        }
    } else {
        ::info("Unable to find a matching " + toString(type) + " bundle");
        failure = true;
    }
    // Copied before the branches because N is dropped on failure and on no change; this is how its
    // verification result still reaches the stored file.
    s.bundleFile.setVerificationResult(N.getVerificationResult());
    // Finding nothing and failing verification end the same way: the bundle in use is removed, not
    // kept as a fallback, and a setup error is returned.
    if (failure) {
        s.bundleFile.remove(s.preferenceDomain);
        ::info("There was an error setting up the " + toString(type) +
               " bundle, unfortunately we now have to brick the phone");
        kestros::prefs::synchronize(s.preferenceDomain, "mobile", kestros::prefs::kAnyHost);
        return BundleChangeType::kBundleChangeTypeSetupError;
    }
    // compare needs the old file, as does the ICCID check below, so both come before N is stored.
    BundleChangeType result = s.bundleFile.compare(N);
    if (result != BundleChangeType::kBundleChangeTypeNoChange) {
        ::info("Bundle Compare decision " + toString(result));
        auto iccid = s.matchingInfo ? s.matchingInfo->getString(kMatchICCID) : std::nullopt;
        if (result == BundleChangeType::kBundleChangeTypeCarrierChange && type == BundleType::kCarrier && iccid &&
            isIccidCachedForBundle(s.bundleFile, N, *iccid)) {
            // A SIM seen with the old bundle: stay on it, and keep the new one installed for later.
            ::info("ICCID of this sim is stored in cache. Not considering this as a bundle change");
            return BundleChangeType::kBundleChangeTypeNoChange;
        }
        s.bundleFile = N;
        if (!s.bundleFile.establishLinks(s.linkPath, s.preferencesFilePath)) {
            ::info("Could not link bundle file!");
            return BundleChangeType::kBundleChangeTypeNoChange;
        }
    } else {
        if (s.bundleFile.isWithin(userLocation_)) {
            BundleFile fresh;
            // A new BundleFile on the same path reads the version now on disk, to set against the
            // one recorded earlier. If 1.0 was recorded and 1.1 is found, the bundle is removed
            // and the match starts over. The restart depends on the removal succeeding; otherwise
            // it could meet the same bundle again without end.
            fresh.setMatchedPath(s.bundleFile.getMatchedPath());
            auto disk = fresh.copyMatchedBundleVersion();
            const auto& recorded = s.bundleFile.getVersion();
            // Only two known versions that differ mean the bundle changed under us.
            if (disk && recorded && CompareBundleVersionStrings(*disk, *recorded) != 0 && fresh.removeFailedBundle())
                return matchBundle(type);
        }
        // The bundle is the same but may have been reached another way, say by carrier ID instead
        // of SIM, so the technology type is still taken from N.
        s.bundleFile.setTechType(N.getTechType());
    }
    ::info("Dump state for the bundle after match procedure");
    s.bundleFile.dump(false, true);
    // Only the main carrier type feeds the cache, and only once its bundle has been settled.
    if (type == BundleType::kCarrier && s.matchingInfo) updateIccidCache(*s.matchingInfo, s.bundleFile);
    ::info("Carrier Bundle Match Result: " + toString(result));
    return result;
}

// True when this ICCID is stored under the old bundle's ID and the new bundle has a different one.
// For equal IDs it is false, so a newer version of the same bundle is not held back.
bool CarrierBundleManager::isIccidCachedForBundle(const BundleFile& old, const BundleFile& next,
                                                  const std::string& iccid) const {
    auto a = BundleFile::copyBundleID(old.getMatchedPath());
    auto b = BundleFile::copyBundleID(next.getMatchedPath());
    if (!a || !b || iccid.empty() || *a == *b) return false;
    return CarrierBundleCacheUtil(iccid, *a).containsEntry();
}

// Keeps the cache in step with the plist in use: one that qualifies adds the ICCID once, any other
// clears the bundle's entries. Without an ICCID or a bundle ID nothing is touched.
void CarrierBundleManager::updateIccidCache(const plist::Value& info, const BundleFile& file) const {
    auto iccid = info.getString(kMatchICCID);
    auto id = BundleFile::copyBundleID(file.getMatchedPath());
    if (!iccid || !id) return;
    CarrierBundleCacheUtil cache(*iccid, *id);
    if (CarrierBundleCacheUtil::shouldSaveIccid(file.getCarrierPlist())) {
        if (!cache.containsEntry()) cache.addEntry();
    } else {
        cache.removeBundleEntries();
    }
}

// Replaces the stored listing of the system folder only. The clearing must come first, since
// scanLocation returns at once when a listing exists. No match is run, so bundles in use stay as
// they are until the next one.
void CarrierBundleManager::rescan() {
    ::info("Resetting carrier bundle content cache");
    if (systemLocation_.empty()) systemLocation_ = systemLocationPath();
    setCarrierBundlePreference(withoutSlash(systemLocation_), std::nullopt);
    scanLocation(systemLocation_);
}

// Visits only the types that already have an entry, and leaves the entries themselves in states_.
void CarrierBundleManager::deleteBundleLinks() {
    for (auto& [type, s] : states_) s.bundleFile.remove("");
}

void CarrierBundleManager::dumpState() {
    ::info("");
    ::info("=========================== Carrier Bundle Manager Dump State ===========================");
    ::info("");
    for (auto& [type, s] : states_) {
        ::info("Bundle type: " + toString(type));
        logCarrierInfo(s.matchingInfo);
        ::info("Tech: " + wirelessTechnologyListToString(s.technology));
        ::info("Bundle location: " + s.linkPath);
        ::info("Pref file path: " + s.preferencesFilePath);
        ::info("Pref domain: " + s.preferenceDomain);
        s.bundleFile.dump(false, true);
    }
}

// Logs a fixed set of keys. Missing values and strings longer than 1023 characters are passed
// over, so the count logged at the top can be higher than the number of rows.
void logCarrierInfo(const std::optional<plist::Value>& info) {
    if (!info || !info->isDictionary()) return;
    ::info("---Begin Carrier Info for Bundle Matching---");
    ::info("Number of key-values: " + std::to_string(info->size()));
    static const std::pair<const char*, const char*> rows[] = {
        {"Carrier ID = '", kMatchCarrierID}, {"MCC = '", "MCC"},        {"MNC = '", "MNC"},
        {"GID1 = '", kMatchGID1},            {"Gw GID1 = '", kMatchGwGID1}, {"GID2 = '", kMatchGID2},
        {"Gw GID2 = '", kMatchGwGID2},       {"ICCID = '", kMatchICCID},    {"IMSI = '", kMatchIMSI},
        {"1x IMSI = '", kMatch1xIMSI},       {"Gw IMSI = '", kMatchGwIMSI}};
    for (const auto& [label, key] : rows)
        if (auto v = info->getString(key); v && v->size() <= 1023) {
            // Subscriber identities are shown masked, as everywhere in the log.
            const bool identity = std::string_view(key) == kMatchICCID || std::string_view(key) == kMatchIMSI ||
                                  std::string_view(key) == kMatch1xIMSI || std::string_view(key) == kMatchGwIMSI;
            // The masking function takes a dictionary, so the single value is wrapped in one and
            // read back. Keys outside the identity test above, such as MCC or GID1, are logged in
            // full, so a new row that holds an identity must be added to that test.
            const std::string shown = identity ? maskMatchingInfoForLog(plist::Value::dictionary({{key, *v}}))
                                                     .getString(key)
                                                     .value_or(std::string())
                                               : *v;
            ::info(std::string(label) + shown + "'");
        }
    ::info("---End of Carrier Info---");
}
