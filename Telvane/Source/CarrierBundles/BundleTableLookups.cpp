/*
 * Picks the SID and equivalent-bundle table files by version, looks up cells and MCC+MNC pairs in
 * them, and turns the listed names into a matching dictionary through the hooks. A registration
 * report enters at handleRegistrationNetworkInfo; for 1x it passes through
 * updateCdma1xNetworkInfo, lookupSidTable and resolveBundleNames before the matchBundle hook may
 * run. Set the table paths before the first lookup: an empty path gives an empty table, and that
 * miss is remembered until the path changes.
 */
#include "Telvane/Source/CarrierBundles/BundleTableLookups.h"

#include <cstdlib>
#include <sstream>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/BundleTables.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

using kestros::plist::Value;

namespace {

fku::StaticLogger log() { return makeStaticLogger("cb.tables"); }

template <class T>
std::string text(const T& v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// Missing settings, a missing key and a value that is not a string all give nothing, so callers
// need just one test.
std::optional<std::string> settingText(const char* domain, const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    auto v = settings->copyValue(domain, key, std::nullopt, false);
    if (v && v->isString()) return v->stringValue();
    return std::nullopt;
}

// Yields at least one part: an empty text gives {0}. The "<=" lets a final dot add an empty last
// part, read as 0, so "2." gives {2, 0}.
std::vector<uint64_t> versionParts(const std::string& v) {
    std::vector<uint64_t> parts;
    size_t i = 0;
    while (i <= v.size()) {
        const size_t dot = v.find('.', i);
        const std::string part = v.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        parts.push_back(std::strtoull(part.c_str(), nullptr, 10));
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return parts;
}

}  // namespace

// The shorter version is padded with zeros, so "2.1" equals "2.1.0". With "1.9" and "1.10" the
// first parts tie, then 9 < 10 gives -1.
int CompareBundleVersionStrings(const std::string& a, const std::string& b) {
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const uint64_t x = i < pa.size() ? pa[i] : 0;
        const uint64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The map orders cells by SID alone, so keys that differ as text can share a slot: "0012" and "12"
// both become SID 12, and "12", later in text order, wins. The cast keeps the low 16 bits, so
// "65537" becomes SID 1.
SidTable loadSidTableFrom_sync(const std::string& path) {
    SidTable out;
    for (auto& [key, names] : loadBundleTable(path)) {
        Cdma1xCell cell;
        // Leading digits as the C library reads them; 0 when there are none.
        cell.sid = static_cast<uint16_t>(std::strtol(key.c_str(), nullptr, 10));
        log().write(fku::level::kDebug, "Preparing the result for " + text(cell));
        out[cell] = std::move(names);
    }
    return out;
}

// Keys that fromPlmn turns into equal pairs share one slot; the last in text order stays.
EquivalentTable loadEquivalentTableFrom_sync(const std::string& path) {
    EquivalentTable out;
    for (auto& [key, names] : loadBundleTable(path)) {
        const MCCAndMNC pair = MCCAndMNC::fromPlmn(key);
        log().write(fku::level::kDebug, "Preparing the result for " + text(pair));
        out[pair] = std::move(names);
    }
    return out;
}

BundleTableLookups::BundleTableLookups(Hooks hooks) : hooks_(std::move(hooks)) {}

// The version entries alone decide between the bundles; the file name is read afterwards, from the
// chosen bundle. If that name is missing or its file does not exist, the result is empty and the
// other bundle is not tried.
std::string BundleTableLookups::chooseBundleTableFile(const char* fileNameKey, const char* versionKey,
                                                      const char* label) const {
    const std::string l = label;
    const auto carrierVersion = settingText(kCarrierBundleDomain, versionKey);
    const auto defaultVersion = settingText(kDefaultCarrierBundleDomain, versionKey);
    if (carrierVersion) log().write(fku::level::kInfo, l + " File version in carrier bundle: " + *carrierVersion);
    if (defaultVersion) log().write(fku::level::kInfo, l + " File version in default bundle: " + *defaultVersion);
    if (!carrierVersion && !defaultVersion) {
        log().write(fku::level::kInfo, "No " + l + " file in carrier or default bundles");
        return {};
    }
    // The default bundle wins only with a strictly higher version or when the carrier bundle has
    // none. Carrier "1.9" against default "1.10" takes the default; equal versions keep the
    // carrier's file.
    const bool useDefault =
        !carrierVersion || (defaultVersion && CompareBundleVersionStrings(*carrierVersion, *defaultVersion) == -1);
    log().write(fku::level::kInfo,
                "Choosing " + l + (useDefault ? " file inside the default bundle" : " file inside the carrier bundle"));
    const char* domain = useDefault ? kDefaultCarrierBundleDomain : kCarrierBundleDomain;
    const auto fileName = settingText(domain, fileNameKey);
    if (!fileName) return {};
    const std::string folder = useDefault ? CarrierBundleHandler::instance().getDefaultBundleDirectory()
                                          : CarrierBundleHandler::instance().getCarrierBundleDirectory();
    // Rejects names with "/" or "..": the bundle must not point outside its folder.
    return bundleTableFilePath(folder, *fileName, label).value_or(std::string());
}

// Both caches hold answers from the old file, misses included, so they are emptied together.
// current1xResult_ stays, which lets the next updateCdma1xNetworkInfo tell whether the new table
// changes the outcome.
void BundleTableLookups::setSidTablePath() {
    const std::string path = chooseBundleTableFile("SIDTableFileName", "SIDTableVersion", "SID Table");
    if (path == sidTablePath_) return;
    log().write(fku::level::kInfo,
                "CDMA 1x SID lookup table path is changing from '" + sidTablePath_ + "' to '" + path + "'");
    sidTablePath_ = path;
    sidResults_.clear();
    sidNames_.clear();
}

void BundleTableLookups::setEquivalentBundleTablePath() {
    const std::string path = chooseBundleTableFile("EquivalentBundleTableFileName", "EquivalentBundleTableVersion",
                                                   "Equivalent Bundle Table");
    if (path == equivalentTablePath_) return;
    log().write(fku::level::kInfo,
                "Equivalent bundle table path is changing from '" + equivalentTablePath_ + "' to '" + path + "'");
    equivalentTablePath_ = path;
    equivalentResults_.clear();
    equivalentNames_.clear();
}

// A cache hit may hold nothing: that means the cell was looked up before without a usable bundle,
// and the file is not read again. Each cell not yet cached loads the whole table. sidNames_ keeps
// the raw names beside the resolved result, for sidNames and the dump.
std::optional<Value> BundleTableLookups::lookupSidTable(const Cdma1xCell& cell) {
    if (auto it = sidResults_.find(cell); it != sidResults_.end()) {
        log().write(fku::level::kDebug, "Found the result for " + text(cell));
        return it->second;
    }
    const SidTable table = loadSidTableFrom_sync(sidTablePath_);
    std::optional<Value> result;
    if (auto it = table.find(cell); it == table.end()) {
        log().write(fku::level::kDebug, "After loading the SID table, did not find the result for " + text(cell));
        sidNames_[cell] = std::nullopt;
    } else {
        sidNames_[cell] = it->second;
        log().write(fku::level::kDebug, "After loading the SID table, found the result for " + text(cell));
        result = resolveBundleNames(it->second);
    }
    sidResults_[cell] = result;
    return result;
}

// Works as lookupSidTable does, with its own caches, keyed by MCC+MNC.
std::optional<Value> BundleTableLookups::lookupEquivalentTable(const MCCAndMNC& pair) {
    if (auto it = equivalentResults_.find(pair); it != equivalentResults_.end()) {
        log().write(fku::level::kDebug, "Found the result for " + text(pair));
        return it->second;
    }
    const EquivalentTable table = loadEquivalentTableFrom_sync(equivalentTablePath_);
    std::optional<Value> result;
    if (auto it = table.find(pair); it == table.end()) {
        log().write(fku::level::kDebug,
                    "After loading the Equivalent table, did not find the result for " + text(pair));
        equivalentNames_[pair] = std::nullopt;
    } else {
        equivalentNames_[pair] = it->second;
        log().write(fku::level::kDebug, "After loading the Equivalent table, found the result for " + text(pair));
        result = resolveBundleNames(it->second);
    }
    equivalentResults_[pair] = result;
    return result;
}

// Names are tried in table order and the first that selects a bundle ends the search, so the order
// in the file is a priority. The caller gets the matching dictionary, not the bundle's name. An
// empty list gives nothing, as does a missing hook.
std::optional<Value> BundleTableLookups::resolveBundleNames(const std::optional<BundleNames>& names) {
    if (!names) {
        log().write(fku::level::kInfo, "No results when validating bundle names");
        return std::nullopt;
    }
    if (!hooks_.parseCarrierBundleName || !hooks_.lookupBundle) return std::nullopt;
    for (const std::string& name : *names) {
        std::optional<Value> matching = hooks_.parseCarrierBundleName(name);
        if (!matching) continue;
        std::string bundle = hooks_.lookupBundle(1, *matching);
        // The parsed form found no bundle, so the unparsed name gets a second try in a dictionary
        // of its own; that dictionary is then the one returned.
        if (bundle == "Unknown.bundle") {
            matching = Value::dictionary({{"kFNKPostponementInfoCarrierID", name}});
            bundle = hooks_.lookupBundle(1, *matching);
        }
        if (!bundle.empty()) {
            log().write(fku::level::kInfo, "Found bundle matching is " + matching->description());
            return matching;
        }
    }
    return std::nullopt;
}

// Compares results, not cells: moving between two SIDs that resolve to equal dictionaries is no
// change, while losing the cell after a successful match is one.
bool BundleTableLookups::updateCdma1xNetworkInfo(const std::optional<Cdma1xCell>& cell) {
    std::optional<Value> result;
    if (cell) {
        result = lookupSidTable(*cell);
    } else {
        log().write(fku::level::kInfo, "No valid 1x network info");
    }
    if (result == current1xResult_) return false;
    current1xResult_ = std::move(result);
    return true;
}

// Null means the cell has not been looked up under this path; a pointer to an empty optional means
// the table lacked it. The pointer goes into the map, so it must not be used after setSidTablePath
// switches paths.
const std::optional<BundleNames>* BundleTableLookups::sidNames(const Cdma1xCell& cell) const {
    auto it = sidNames_.find(cell);
    return it == sidNames_.end() ? nullptr : &it->second;
}

// A new technology is stored and reported to handleCarrierBundleChange before any matching, so
// matchBundle runs after that hook. The GSM, UTRAN, LTE and TD-SCDMA cases then match on every
// report, changed or not; the others depend on the changed flag.
void BundleTableLookups::handleRegistrationNetworkInfo(const RegisteredNetworkInfo& info) {
    bool changed = false;
    if (info.rat != rat_) {
        log().write(fku::level::kInfo, std::string("RAT is changing from ") + getRadioAccessTechnologyName(rat_) +
                                           " to " + getRadioAccessTechnologyName(info.rat));
        rat_ = info.rat;
        if (hooks_.handleCarrierBundleChange) hooks_.handleCarrierBundleChange(getRatTechnologyMask(rat_));
        changed = true;
    }
    auto takeCodes = [&](const MCC& mcc, const MNC& mnc) {
        if (!(mcc == networkMcc_)) {
            log().write(fku::level::kInfo, "Network MCC is changing from " + text(networkMcc_) + " to " + text(mcc));
            networkMcc_ = mcc;
        }
        if (!(mnc == networkMnc_)) {
            log().write(fku::level::kInfo, "Network MNC is changing from " + text(networkMnc_) + " to " + text(mnc));
            networkMnc_ = mnc;
        }
    };
    auto match = [&] {
        if (hooks_.matchBundle) hooks_.matchBundle(1);
    };
    switch (rat_) {
        case kRatGSM:
        case kRatGSMCompact:
            // A report without its cell part leaves the previous network codes in place, and
            // matching still runs.
            if (info.gsm) takeCodes(info.gsm->mcc, info.gsm->mnc);
            match();
            return;
        case kRatUTRAN:
            if (info.umts) takeCodes(info.umts->mcc, info.umts->mnc);
            match();
            return;
        case kRatLTE:
        case kRat1xLTE:
            if (info.lte) takeCodes(info.lte->mcc, info.lte->mnc);
            match();
            return;
        case kRatTDSCDMA:
            if (info.tdscdma) takeCodes(info.tdscdma->mcc, info.tdscdma->mnc);
            match();
            return;
        case kRatCDMA1x:
        case kRatCDMAHybrid:
            // The update stands left of "||" so that it always runs. The other way round, a
            // technology change would skip it and leave current1xResult_ out of date.
            changed = updateCdma1xNetworkInfo(info.cdma1x) || changed;
            break;
        case kRatUnknown:
        case kRatUninitialized:
            // Drops the change noted above: losing the technology does not start a match, though
            // the technology hook has already run.
            changed = false;
            break;
        default:  // EV-DO and the unnamed value 6: nothing of their own
            break;
    }
    if (changed) {
        match();
    } else {
        log().write(fku::level::kDebug, "No change in the RAT or network info, not attempting to match operator bundle");
    }
}

// "(null)" marks a cell or pair that was looked up and not found, while a listed key without names
// prints an empty text. Lines follow map order, so cells come sorted by SID.
std::vector<std::string> BundleTableLookups::dumpLines() const {
    auto names = [](const std::optional<BundleNames>& list) {
        if (!list) return std::string("(null)");
        std::string out;
        for (const auto& n : *list) out += (out.empty() ? "" : ", ") + n;
        return out;
    };
    auto info = [](const std::optional<Value>& v) { return v ? v->description() : std::string("(null)"); };
    std::vector<std::string> out;
    for (const auto& [cell, result] : sidResults_) out.push_back("CDMA 1x cell: " + text(cell) + " matches to " + info(result));
    for (const auto& [cell, list] : sidNames_)
        out.push_back("CDMA 1x cell: " + text(cell) + " matches to bundle names: " + names(list));
    out.push_back("Best CDMA 1x to bundle name table path: " + sidTablePath_);
    for (const auto& [pair, list] : equivalentNames_)
        out.push_back("Bundle name: " + text(pair) + " matches to bundle names: " + names(list));
    out.push_back("Best Equivalent bundle name table path: " + equivalentTablePath_);
    return out;
}
