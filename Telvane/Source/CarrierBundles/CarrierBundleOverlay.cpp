/*
 * Builds a changed carrier file for a bundle by merging one overlay (device, MVNO, multimode or
 * s2) into the bundle's own carrier file. A constructor fixes the base bundle and the step, and
 * apply then loads the carrier file, picks the key and overlay for the step, derives a file name,
 * and either reuses an equal file or writes a new one through a staging folder. The resulting
 * bundle carries its overlay mask and new file path, so it can be the base of a further step. The
 * file name records the combination, bundle, keys and version, and the free functions read the
 * combination and version back from it.
 */
#include "Telvane/Source/CarrierBundles/CarrierBundleOverlay.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/BundleMatch.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"
#include "kestros/root/Users.h"

namespace plist = kestros::plist;

namespace {
fku::StaticLogger log() { return makeStaticLogger("cb.overlay"); }
void info(const std::string& text) { log().write(fku::level::kInfo, text); }

// Indexed by overlay mask, where device is 1, multimode 2, MVNO 4 and s2 8. The rows must stay in
// this order, since the index is the only link between a mask and its name.
const char* const kKindNames[16] = {"kNoOverlay",
                                    "kDeviceOverlay",
                                    "kMultimodeOverlay",
                                    "kDeviceMultimodeOverlay",
                                    "kMVNOOverlay",
                                    "kDeviceMVNOOverlay",
                                    "kMVNOMultimodeOverlay",
                                    "kDeviceMVNOMultimodeOverlay",
                                    "ks2Overlay",
                                    "ks2DeviceOverlay",
                                    "ks2MultimodeOverlay",
                                    "ks2DeviceMultimodeOverlay",
                                    "ks2MVNOOverlay",
                                    "ks2DeviceMVNOOverlay",
                                    "ks2MVNOMultimodeOverlay",
                                    "ks2DeviceMVNOMultimodeOverlay"};
// Uses the same index: mask 5 is 1 + 4 and gives "device+mvno+carrier". These strings begin the
// names of files on disk and are matched again when the names are read, so changing one would make
// existing files unrecognizable.
const char* const kCombinations[16] = {"carrier",
                                       "device+carrier",
                                       "multimode+carrier",
                                       "device+multimode+carrier",
                                       "mvno+carrier",
                                       "device+mvno+carrier",
                                       "mvno+multimode+carrier",
                                       "device+mvno+multimode+carrier",
                                       "s2+carrier",
                                       "s2+device+carrier",
                                       "s2+multimode+carrier",
                                       "s2+device+multimode+carrier",
                                       "s2+mvno+carrier",
                                       "s2+device+mvno+carrier",
                                       "s2+mvno+multimode+carrier",
                                       "s2+device+mvno+multimode+carrier"};

// Keeps empty parts, so "a++b" gives "a", "" and "b", and text without a plus gives one part.
// After the last plus the length handed to substr is huge, and substr cuts it to the rest of the
// text.
std::vector<std::string> splitPlus(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const auto plus = text.find('+', start);
        out.push_back(text.substr(start, plus - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return out;
}

// Works on a copy; the dictionary passed in stays as it was.
plist::Value without(const plist::Value& dict, std::initializer_list<const char*> keys) {
    plist::Dictionary d(dict);
    for (const char* k : keys) d.remove(k);
    return d.freeze();
}

// An empty string means the user is not known, and the folder functions pass it on as "no folder".
std::string home(const char* user) {
    auto u = kestros::root::user(user);
    return u ? u->home.string() : std::string();
}
}  // namespace

std::string overlayKindName(uint32_t kind) { return kind < 16 ? kKindNames[kind] : "overlay unknown"; }
// A mask outside the table falls back to "carrier" here, while overlayKindName answers "overlay
// unknown"; mask 0 is plain "carrier" in both the table and the fallback.
std::string overlayCombinationName(uint32_t kind) { return kind >= 1 && kind < 16 ? kCombinations[kind] : "carrier"; }

std::string toString(OverrideResult result) {
    switch (result) {
        case OverrideResult::kOverrideNotRequired: return "kOverrideNotRequired";
        case OverrideResult::kCarrierInfoNotPresent: return "kCarrierInfoNotPresent";
        case OverrideResult::kNoMatchForOverlay: return "kNoMatchForOverlay";
        case OverrideResult::kOverrideBundleSuccess: return "kOverrideBundleSuccess";
        case OverrideResult::kOverrideBundleFailure: return "kOverrideBundleFailure";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new result lacks its case.
    return "kOverrideUnknown";
}

// Reads the mask back from the start of a file name: "device+mvno+carrier+Foo+Bar+1.0.plist" gives
// 5. Mask 0 is not in the list, so a plain "carrier.plist" and an unrelated name both give 0.
uint32_t getOverlayKindFromFileName(const std::string& name) {
    for (uint32_t k : {7u, 6u, 3u, 5u, 2u, 1u, 4u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u})
        if (name.rfind(kCombinations[k], 0) == 0) {
            // "s2+..." names start with a longer combination than "s2+carrier": take the longest.
            uint32_t best = k;
            for (uint32_t j = 8; j < 16; ++j)
                if (name.rfind(kCombinations[j], 0) == 0 &&
                    std::string(kCombinations[j]).size() > std::string(kCombinations[best]).size())
                    best = j;
            return best;
        }
    return 0;
}

BundleChangeType compareOverlayMasks(uint32_t oldMask, uint32_t newMask) {
    if (oldMask == newMask) return BundleChangeType::kBundleChangeTypeNoChange;
    // The exclusive or leaves the bits that differ. Going from 1 to 3, or back, leaves only the
    // multimode bit and counts as a switch, while going from 1 to 7 leaves 6 and counts as an
    // update.
    if ((oldMask ^ newMask) == kMultimodeOverlay) return BundleChangeType::kBundleChangeTypeOverrideSwitch;
    return BundleChangeType::kBundleChangeTypeUpdate;
}

// Takes what stands between the last plus and the last ".plist":
// "device+carrier+Foo+Bar+45.0.plist" gives "45.0". This relies on apply putting the version last
// in the name. An empty result means that no version could be read.
std::string getVersionFromOverriddenFileName(const std::string& name) {
    if (name.empty()) {
        info("Carrier file name is empty?");
        return {};
    }
    bool known = false;
    // Starts at 1, so a plain carrier file, which has no version in its name, is turned away here.
    for (uint32_t k = 1; k < 16; ++k) known = known || name.rfind(kCombinations[k], 0) == 0;
    if (!known) {
        info("There is no overlay for the carrier file: " + name);
        return {};
    }
    const auto ext = name.rfind(".plist");
    if (ext == std::string::npos) {
        info("plist extension is not present in the carrier file name");
        return {};
    }
    const std::string stem = name.substr(0, ext);
    const auto plus = stem.rfind('+');
    if (plus == std::string::npos) {
        info("_ is missing from the carrier file");
        return {};
    }
    if (plus + 1 == stem.size()) {
        info("_ is the last character in the string, cannot get the version");
        return {};
    }
    return stem.substr(plus + 1);
}

// True only when both names carry a version and the next one is higher. Equal versions, or a
// version missing on either side, give false.
bool isOverriddenFileVersionNewer(const std::string& current, const std::string& next) {
    const std::string a = getVersionFromOverriddenFileName(current);
    if (a.empty()) {
        info("Current carrier file does not have version: " + current);
        return false;
    }
    const std::string b = getVersionFromOverriddenFileName(next);
    if (b.empty()) {
        info("Matched carrier file does not have version: " + next);
        return false;
    }
    info("Versions in the plist files (" + a + ", " + b + ")");
    if (CompareBundleVersionStrings(a, b) < 0) {
        info("New version is higher");
        return true;
    }
    return false;
}

// Final place of the generated files, in another user's home than the staging folder, which is why
// writeOverridden needs the mobile helper to get them there.
std::string overlayFolder() {
    const std::string h = home("mobile");
    return h.empty() ? h : h + "/Library/Carrier Bundles/Overlay";
}
std::string overlayStagingFolder() {
    const std::string h = home("_wireless");
    return h.empty() ? h : h + "/Library";
}

CarrierBundleOverlay::CarrierBundleOverlay(const std::optional<plist::Value>& info, const Finder& find,
                                           const Finder& fallback)
    : stepKind_(kDeviceOverlay), kind_(kDeviceOverlay), info_(info) {
    if (!info_) {
        ::info("Received base bundle matching info is invalid");
        return;
    }
    // The fallback runs only when the first finder fails, and it alone gets true as its last
    // argument. The base carrier file is set only after one of them succeeds.
    if (find(*info_, base_, false) || fallback(*info_, base_, true)) {
        ::info("Found the base bundle successfully with name " + base_.getBundleFileName());
        base_.setCarrierPlist(base_.getMatchedPath() + "/" + kCarrierFileName);
    } else {
        ::info("Failed to find a bundle");
    }
}

// stepKind_ selects the overlay to look up now, while kind_ also holds those already merged into
// the bundle. An MVNO step, 4, on a bundle with mask 1 gives kind_ 5, so the new file name tells
// of both.
CarrierBundleOverlay::CarrierBundleOverlay(const std::optional<plist::Value>& info, uint32_t kind,
                                           const BundleFile& bundle)
    : stepKind_(kind), kind_(kind | bundle.getOverlayMask()), info_(info), base_(bundle) {}

// Looks for the overlay whose listed SIMs best match the matching info. Every early return leaves
// the key empty, which apply reports as an override that is not required. The section name is
// filled in first, but it has an effect only once a key and an overlay are found.
CarrierBundleOverlay::Policy CarrierBundleOverlay::simPolicy(const char* section, bool multimode) const {
    Policy policy;
    policy.removeSection = section;
    if (!info_ || !carrier_) return policy;
    // The carrier ID is left out, so the choice rests on the SIM's own fields.
    plist::Value key = without(*info_, {kMatchCarrierID});
    if (multimode && info_->getString(kMatch1xIMSI)) {
        ::info("1x's cards GW part will act as the multimode key");
        plist::Dictionary d(without(*info_, {kMatchCarrierID, kMatch1xIMSI}));
        // The GW IMSI takes the place of the ordinary one. Without it the ordinary IMSI is removed
        // as well, so the search below ends with no match instead of matching by the wrong
        // identity.
        if (auto gw = info_->getString(kMatchGwIMSI)) d.set(kMatchIMSI, plist::Value(*gw));
        else d.remove(kMatchIMSI);
        if (auto g = info_->getString(kMatchGwGID1)) d.set(kMatchGID1, plist::Value(*g));
        if (auto g = info_->getString(kMatchGwGID2)) d.set(kMatchGID2, plist::Value(*g));
        key = d.freeze();
    } else if (multimode) {
        ::info("SIM info part will act as the multimode key");
    }
    auto sectionDict = carrier_->getDictionary(section);
    if (!sectionDict) {
        ::info(std::string("There is no ") + section + " in the base bundle");
        return policy;
    }
    // Turns the section inside out: an entry whose SupportedSIMs lists "A" and "B" becomes two
    // keys, "A" and "B", with the same configuration. This gives the matcher one flat collection
    // of candidates. A malformed entry is skipped and the others still count.
    plist::Dictionary merged;
    for (const auto& [name, entry] : sectionDict->entries()) {
        if (!entry.isDictionary()) {
            ::info("Failed to get the config dictionary in Allowed Multimode SIMs section");
            continue;
        }
        auto sims = entry.getArray("SupportedSIMs");
        if (!sims) {
            ::info("No Supported SIMs found in the config dictionary");
            continue;
        }
        auto config = entry.getDictionary("OverrideConfiguration");
        if (!config) {
            ::info("No Override Configuration found in the config dictionary");
            continue;
        }
        for (const auto& sim : sims->elements())
            // The key becomes part of a file name: it may not leave the overlay folder.
            if (sim.isString() && isSafeBundleFileName(sim.stringValue())) merged.set(sim.stringValue(), *config);
    }
    if (merged.size() == 0) {
        ::info(std::string("There is no merged ") + section + " overlay configuration");
        return policy;
    }
    auto imsi = key.getString(kMatchIMSI);
    if (!imsi) {
        ::info("Failed to find IMSI in the overlay matching info");
        return policy;
    }
    const plist::Value collection = merged.freeze();
    auto match = findBestMatchInCollection(imsi, key, collection, true);
    if (match.cookieMatch.empty()) {
        ::info("There is no match to perform Multimode overlay");
        return policy;
    }
    // The matched SIM string serves twice, as the key that finds the configuration and as the part
    // of the file name that tells this overlay from others for the same bundle.
    policy.key = match.cookieMatch.candidate;
    if (const plist::Value* v = collection.get(policy.key)) policy.overlay = *v;
    return policy;
}

CarrierBundleOverlay::Policy CarrierBundleOverlay::makePolicy() const {
    // Each case is a single overlay. A combined mask as the step has no case and yields an empty
    // policy, so overlays are applied one step at a time.
    switch (stepKind_) {
        case kDeviceOverlay: {
            Policy p;
            p.key = getProductCapabilities().fModelName;
            if (p.key.empty()) ::info("Model name is empty");
            return p;  // no device overlay data on this system
        }
        case kMVNOOverlay: return simPolicy("MVNOOverrides", false);
        case kMultimodeOverlay: return simPolicy("AllowedMultimodeSIMs", true);
        case ks2Overlay: {
            Policy p;
            // The key is fixed, so a carrier file without this section ends as kNoMatchForOverlay,
            // unlike a SIM section that is missing, which leaves the key empty and ends as
            // kOverrideNotRequired.
            p.key = "s2Overrides";
            p.removeSection = "s2Overrides";
            if (carrier_)
                if (auto s2 = carrier_->getDictionary("s2Overrides")) p.overlay = *s2;
            if (!p.overlay) ::info("There is no s2Overrides in the base bundle");
            return p;
        }
    }
    return {};
}

// Builds the file name up to the version, and carries over the keys of earlier steps. If an MVNO
// step with key "M" starts from "device+carrier+Foo+D+45.0.plist", the prefix begins as
// "device+mvno+carrier+Foo+M"; of the current name's parts only "D" is not in it, so the result is
// "device+mvno+carrier+Foo+M+D".
std::string CarrierBundleOverlay::overriddenPrefix(const std::string& key) const {
    std::string prefix = overlayCombinationName(kind_) + "+" + base_.getBundleFileName() + "+" + key;
    ::info("Overridden filename prefix: " + prefix);
    ::info("Current carrier file path name: " + base_.getCarrierPlist());
    const std::string current = ScopedReleasePool().fileNameOfPath(base_.getCarrierPlist());
    if (base_.getCarrierPlist().find('+') != std::string::npos) {
        auto mine = splitPlus(current);
        // The version and extension are added for the comparison only, so that the last part of
        // the current name cancels out and is not taken for an extra key.
        auto next = splitPlus(prefix + "+" + base_.copyMatchedBundleVersion().value_or("") + ".plist");
        // set_difference needs both ranges sorted. The extra parts are therefore added in sorted
        // order, not in the order of the old name.
        std::sort(mine.begin(), mine.end());
        std::sort(next.begin(), next.end());
        std::vector<std::string> extra;
        std::set_difference(mine.begin(), mine.end(), next.begin(), next.end(), std::back_inserter(extra));
        for (const auto& part : extra) {
            ::info("Adding the extra identifier " + part + " to the file name");
            prefix += "+" + part;
        }
    }
    return prefix;
}

// Writes the file in the staging folder, has the mobile helper copy it to the overlay folder, and
// returns true only when the copy is there, is readable by others and has been recorded. Any other
// outcome is false, and apply then leaves the bundle on its old carrier file.
bool CarrierBundleOverlay::writeOverridden(const std::string& prefix, const std::string& fileName,
                                           const plist::Value& final) {
    ScopedReleasePool pool;
    const std::string staging = overlayStagingFolder();
    const std::string target = overlayFolder();
    if (staging.empty() || target.empty()) return false;
    ::info("Going through the contents in the directory searching for pattern " + prefix);
    // The prefix does not contain the version, so staged files of the same overlay are removed
    // whatever version they were made for.
    std::vector<std::string> names;
    if (pool.listDirectory(pool.resolvedPath(staging), names, false) == 0)
        for (const auto& n : names)
            if (n.rfind(prefix, 0) == 0) {
                ::info("Removing file " + n);
                pool.removeFileAtPath(staging + "/" + n);
            }
    pool.createDirectory(staging, 0755, true);
    const std::string staged = staging + "/" + fileName;
    if (!pool.writeDictionaryToFile(staged, &final)) {
        ::info("Failed to write the overridden carrier bundle file");
        return false;
    }
    ::info("The overridden file was successfully written to " + staged);
    // The bytes as written in the daemon's own folder: the moved file is trusted only if it has them.
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(staged, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto ops = getMobileFileOps();
    if (!ops) {
        ::info("Failed to create mobile helper to move the generated overlay files");
        return false;
    }
    const int r = ops->copyFile(staging, target, fileName);
    const std::string path = target + "/" + fileName;
    ::info("Moving " + staged + " to " + path + " " + (r == 0 ? "Succeeded" : "Failed"));
    bool ok = false;
    if (r == 0) {
        struct stat st {};
        // The copy is examined before it is recorded: a file that is missing or that other users
        // cannot read is never recorded, even though the copy itself reported success.
        if (::stat(path.c_str(), &st) != 0) {
            ::info("The generated file could not be accessed through stat: " + std::to_string(errno));
        } else if (st.st_mode & S_IROTH) {
            ::info("The generated file has proper permissions");
            ok = recordOverlayCarrierFile(path, bytes);
        } else {
            ::info("The generated file does not have proper permissions");
        }
    }
    // The helper copies and does not move, so the staged file has to be removed here, whether or
    // not the copy worked.
    pool.removeFileAtPath(staged);
    return ok;
}

// Runs one overlay step. The mask and the carrier path change only on success, so after any other
// result the caller still gets the bundle with the carrier file it came with.
OverrideResult CarrierBundleOverlay::apply(BundleFile& out) {
    OverrideResult result = OverrideResult::kOverrideNotRequired;
    // The steps sit in a lambda so that each early return still reaches the assignment to out
    // below.
    [&] {
        ::info("Loading carrier file " + base_.getCarrierPlist());
        // Through the carrier-file check: what is merged here is written as an overlay the daemon
        // then trusts by its digest, so it must not come from a file another user could change.
        carrier_ = base_.getCarrierPlist().empty() ? std::nullopt : copyTrustedCarrierDictionary(base_.getCarrierPlist());
        if (!carrier_) {
            ::info("Failed to load the base bundle carrier file itself, carrier info not present");
            result = OverrideResult::kCarrierInfoNotPresent;
            return;
        }
        // Has to come after carrier_ is loaded, because the MVNO, multimode and s2 policies read
        // their sections from it.
        Policy policy = makePolicy();
        key_ = policy.key;
        // An empty key means there is nothing to look for, while a key without an overlay, tested
        // next, means that the search found nothing. Callers get a different result for each.
        if (key_.empty()) {
            ::info("No overlay matching key, marking override not required");
            result = OverrideResult::kOverrideNotRequired;
            return;
        }
        ::info("Overlay key: '" + key_ + "'");
        if (!policy.overlay || !policy.overlay->isDictionary()) {
            ::info("No match for overlay");
            result = OverrideResult::kNoMatchForOverlay;
            return;
        }
        const std::string version = base_.copyMatchedBundleVersion().value_or("");
        // Both strings become parts of a path. The SIM strings used as keys were held to the same
        // check in simPolicy.
        if (!isSafeBundleFileName(version) || !isSafeBundleFileName(base_.getBundleFileName())) {
            ::info("The bundle's name or version cannot be part of a file name");
            result = OverrideResult::kOverrideBundleFailure;
            return;
        }
        const std::string prefix = overriddenPrefix(key_);
        const std::string fileName = prefix + "+" + version + ".plist";
        const std::string path = overlayFolder() + "/" + fileName;
        ::info("Overridden carrier file path name: " + path);
        plist::Value final = mergeDictionaries(carrier_, *policy.overlay);
        // Done after the merge, so the section is gone even if the overlay brings one of the same
        // name. The generated file then holds the chosen configuration but no longer the list of
        // choices.
        if (!policy.removeSection.empty()) final = without(final, {policy.removeSection.c_str()});
        ScopedReleasePool pool;
        // An equal name does not prove equal content, so the existing file is reused only if its
        // dictionary equals the fresh merge. If it differs or cannot be loaded, control falls
        // through and the file is generated again.
        if (pool.fileExists(path)) {
            ::info("Overridden file " + path + " already exists, not generating again");
            ::info("Comparing the already present plist with the overlay dict because we are using new signatures");
            // Only a file this daemon wrote (or one nobody else could write) is reused.
            auto existing = copyTrustedCarrierDictionary(path);
            if (existing && *existing == final) {
                // The mask and the path are set together, here and after a new file is written:
                // the next step takes its combined kind from the mask and its contents from the
                // path.
                base_.addOverlay(kind_);
                base_.setCarrierPlist(path);
                result = OverrideResult::kOverrideBundleSuccess;
                return;
            }
        } else {
            ::info("Overridden file does not exist");
        }
        if (!writeOverridden(prefix, fileName, final)) {
            ::info("Failed to generate overridden carrier plist");
            result = OverrideResult::kOverrideBundleFailure;
            return;
        }
        base_.setMatchedPath(base_.getMatchedPath());
        ::info("Successfully generated the carrier plist");
        base_.addOverlay(kind_);
        base_.setCarrierPlist(path);
        result = OverrideResult::kOverrideBundleSuccess;
    }();
    out = base_;
    return result;
}
