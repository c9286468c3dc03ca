#include "Telvane/Source/CarrierBundles/BundleMatch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"

namespace plist = kestros::plist;

namespace {
fku::StaticLogger utilLog() { return makeStaticLogger("cb.match.util"); }


std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool hasPrefixNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == lower(prefix);
}

std::string firstPart(const std::string& name) { return name.substr(0, name.find('_')); }

std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string scoreText(double score) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", score);
    return buffer;
}

std::string withoutSlash(std::string location) {
    while (location.size() > 1 && location.back() == '/') location.pop_back();
    return location;
}

// One source of candidates, a location or a collection.
struct Source {
    std::string location;
    std::optional<plist::Value> collection;
    bool isCollection() const { return !location.size(); }
};

std::optional<std::vector<std::string>> candidatesOf(const std::string& prefix, const Source& source) {
    if (source.isCollection()) return matchCarrierBundleByPrefix(prefix, source.collection);
    return findCarrierBundleCandidates(prefix, source.location);
}

BundleMatch byCarrierID(const std::optional<std::string>& prefix, const Source& source) {
    const auto log = utilLog();
    BundleMatch match;
    if (!prefix || prefix->empty()) {
        log.write(fku::level::kInfo, "Invalid prefix provided to search for best match with SIM Info");
        return match;
    }
    auto candidates = candidatesOf(*prefix, source);
    if (!candidates) {
        log.write(fku::level::kInfo, "No candidates were found in the collection");
        return match;
    }
    if (candidates->size() != 1) {
        log.write(fku::level::kInfo, "No Unique match found for CarrierBundle = " + std::to_string(candidates->size()));
        return match;
    }
    const std::string& c = candidates->front();
    log.write(fku::level::kInfo, "Best match for the given Carrier ID and prefix '" + *prefix + " ': '" +
                                     (source.isCollection() ? c : lastComponent(c)) + "'");
    match.allowedMatch = {c, 50.0, false};
    match.cookieMatch = {c, 50.0, true};
    log.write(fku::level::kInfo, "Returning bundle match: " + match.description());
    return match;
}

BundleMatch bySimInfo(const std::optional<std::string>& prefix, const plist::Value& info, const Source& source,
                      bool skipDeviceCheck) {
    const auto log = utilLog();
    BundleMatch match;
    // The prefix is the subscriber's IMSI here: only its masked form is logged.
    log.write(fku::level::kInfo, "Provided match prefix to search based on SIM information: " +
                                     entitlements::maskIdentifier(prefix.value_or("")));
    if (!prefix || prefix->empty()) {
        log.write(fku::level::kInfo, "Invalid prefix provided to search for best match with SIM Info");
        return match;
    }
    auto candidates = candidatesOf(*prefix, source);
    if (!candidates) {
        log.write(fku::level::kInfo, "No candidates were found in the collection");
        return match;
    }
    if (candidates->empty()) {
        log.write(fku::level::kInfo, "No candidates in the candidate list");
        return match;
    }
    double bestScore = 0, bestAllowedScore = 0;
    size_t best = 0, bestAllowed = 0;
    for (size_t i = 0; i < candidates->size(); ++i) {
        const std::string& c = (*candidates)[i];
        const std::string name = source.isCollection() ? c : lastComponent(c);
        double score = 0;
        if (name.empty()) {
            log.write(fku::level::kInfo, "Failed to get the candidate name");
        } else if (auto parsed = parseCarrierBundleName(name)) {
            score = scoreCarrierBundleName(*parsed, info);
        }
        if (score > 0) log.write(fku::level::kDebug, "Candidate " + name + " scored " + scoreText(score));
        if (score > 0 && !source.isCollection() && !isValidCarrierBundle(c)) {
            log.write(fku::level::kDebug, "Candidate " + name + " is not a valid bundle, ignoring it");
            score = 0;
        }
        if (score <= 0) continue;
        const bool allowed = skipDeviceCheck || source.isCollection() || isCandidateSupportedOnDevice(c);
        if (score > bestScore) bestScore = score, best = i;
        if (allowed && score > bestAllowedScore) bestAllowedScore = score, bestAllowed = i;
    }
    if (bestAllowedScore > 0) match.allowedMatch = {(*candidates)[bestAllowed], bestAllowedScore, false};
    if (bestScore > 0) match.cookieMatch = {(*candidates)[best], bestScore, true};
    log.write(fku::level::kInfo, "Returning bundle match: " + match.description());
    return match;
}

BundleMatch findIn(const std::optional<std::string>& prefix, const std::optional<plist::Value>& info,
                   const Source& source, bool skipDeviceCheck) {
    if (!prefix || !info || !info->isDictionary()) return {};
    if (info->getString(kMatchCarrierID)) return byCarrierID(prefix, source);
    return bySimInfo(prefix, *info, source, skipDeviceCheck);
}
}  // namespace

std::string BundleMatchCandidate::description() const {
    return "[Name: " + candidate + ", Score: " + scoreText(score) + ", include cookie: " +
           (includeCookie ? "true" : "false") + "]";
}

std::string BundleMatch::description() const {
    return "Matchs: " + cookieMatch.description() + ", " + allowedMatch.description();
}

std::optional<plist::Value> parseCarrierBundleName(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const auto underscore = name.find('_', start);
        parts.push_back(name.substr(start, underscore - start));
        if (underscore == std::string::npos) break;
        start = underscore + 1;
    }
    plist::Dictionary d;
    d.set(kMatchIMSI, plist::Value(parts.front()));
    auto add = [&](const char* key, const std::string& value) {
        if (!d.get(key)) d.set(key, plist::Value(value));
    };
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (hasPrefixNoCase(p, "GID1-")) add(kMatchGID1, p.substr(5));
        else if (hasPrefixNoCase(p, "GID2-")) add(kMatchGID2, p.substr(5));
        else if (hasPrefixNoCase(p, "ID-")) add(kMatchICCID, p.substr(3));
        else makeStaticLogger("cb.match").write(fku::level::kInfo, "Unable to parse carrier bundle name");
    }
    return d.freeze();
}

double scoreCarrierBundleName(const plist::Value& parsed, const plist::Value& info) {
    auto pImsi = parsed.getString(kMatchIMSI);
    auto sImsi = info.getString(kMatchIMSI);
    if (!pImsi || !sImsi) return 0;
    const std::string p = lower(*pImsi), s = lower(*sImsi);
    if (p.empty() || s.empty() || s.compare(0, p.size(), p) != 0) return 0;
    double score = 50.0 + 9.0 * (static_cast<double>(p.size()) / static_cast<double>(s.size()));
    const auto pG1 = parsed.getString(kMatchGID1), sG1 = info.getString(kMatchGID1);
    const auto pG2 = parsed.getString(kMatchGID2), sG2 = info.getString(kMatchGID2);
    if (pG1 || sG1 || pG2 || sG2) {
        int matched = 0;
        for (const auto& [pg, sg] : {std::pair{pG1, sG1}, std::pair{pG2, sG2}}) {
            if (!pg) continue;
            if (!sg || !hasPrefixNoCase(*sg, *pg)) return 0;
            ++matched;
        }
        score += matched == 2 ? 30 : matched == 1 ? 15 : 0;
    }
    const auto pId = parsed.getString(kMatchICCID), sId = info.getString(kMatchICCID);
    if (pId) {
        if (!sId || !hasPrefixNoCase(*sId, *pId)) return 0;
        score += 10;
    }
    return score;
}

std::optional<std::string> copyMatchPrefix(const plist::Value& info) {
    if (auto id = info.getString(kMatchCarrierID)) return id;
    return info.getString(kMatchIMSI);
}

plist::Value makeBootstrapMatchingInfo(const plist::Value& info) {
    auto imsi = info.getString(kMatchIMSI);
    if (!imsi) return info;
    plist::Dictionary d(info);
    d.set(kMatchIMSI, plist::Value("bs-" + *imsi));
    return d.freeze();
}

std::optional<plist::Value> copyCachedDirectoryContents(const std::string& location) {
    const auto log = utilLog();
    if (location.empty()) {
        log.write(fku::level::kInfo, "Directory provided is NULL, cannot lookup the contents");
        return std::nullopt;
    }
    const std::string key = withoutSlash(location);
    auto v = copyCarrierBundlePreference(key, std::nullopt);
    if (!v) {
        log.write(fku::level::kInfo, "No content in directory in cache: " + key);
        return std::nullopt;
    }
    if (!v->isArray()) return std::nullopt;
    return v;
}

std::optional<std::vector<std::string>> findCarrierBundleCandidates(const std::string& prefix,
                                                                    const std::string& location) {
    const auto log = utilLog();
    if (prefix.empty() || location.empty()) {
        log.write(fku::level::kInfo, "Input values are incorrect");
        return std::nullopt;
    }
    std::vector<std::string> listing;
    if (auto cached = copyCachedDirectoryContents(location)) {
        for (const auto& e : cached->elements()) {
            if (!e.isString()) {
                log.write(fku::level::kInfo, "Failed to get CFString format of the directory content");
                continue;
            }
            listing.push_back(e.stringValue());
        }
    } else {
        listing = CarrierBundleManager::scanBundleDirectory(location, true).value_or(std::vector<std::string>{});
    }
    if (listing.empty()) {
        log.write(fku::level::kInfo, "There are no contents in the directory");
        return std::nullopt;
    }
    std::vector<std::string> out;
    const std::string base = withoutSlash(location);
    for (const auto& name : listing)
        // A listing read back from preferences is outside input: its names must stay in the folder.
        if (isSafeBundleFileName(name) && hasPrefixNoCase(prefix, firstPart(name))) out.push_back(base + "/" + name);
    return out;
}

std::optional<std::vector<std::string>> matchCarrierBundleByPrefix(const std::optional<std::string>& prefix,
                                                                   const std::optional<plist::Value>& collection) {
    const auto log = utilLog();
    if (!prefix) {
        log.write(fku::level::kInfo, "Invalid match prefix was received");
        return std::nullopt;
    }
    if (!collection || !collection->isDictionary()) {
        log.write(fku::level::kInfo, "Candidate dictionary is invalid");
        return std::nullopt;
    }
    log.write(fku::level::kInfo, "Searching for candidates matching prefix: " + entitlements::maskIdentifier(*prefix));
    std::vector<std::string> out;
    for (const auto& [key, value] : collection->entries())
        if (hasPrefixNoCase(*prefix, firstPart(key))) out.push_back(key);
    return out;
}

bool isValidCarrierBundle(const std::string& path) {
    return CopyBundleVersionWithCFURL("file://" + path).has_value() && CopyBundleID(path.c_str()).has_value();
}

bool isCandidateSupportedOnDevice(const std::string& path) {
    const auto log = utilLog();
    const std::string file = path + "/supported_devices.plist";
    ScopedReleasePool pool;
    if (!pool.fileExists(file)) {
        log.write(fku::level::kDebug, "Supported devices file does not exist");
        return true;
    }
    auto dict = pool.copyDictionaryFromFile(file);
    if (!dict) {
        log.write(fku::level::kError, "Failed to load the plist as a dictionary");
        return true;
    }
    auto prefixes = dict->getArray("SupportedDevices");
    auto exact = dict->getArray("SupportedDevicesExactMatch");
    if (auto overrides = dict->getDictionary("SupportedSIMOverrides")) {
        log.write(fku::level::kDebug, "Found key SupportedSIMOverrides in the plist file");
        if (auto entry = overrides->getDictionary(lastComponent(path))) {
            prefixes = entry->getArray("SupportedDevices");
            exact = entry->getArray("SupportedDevicesExactMatch");
        }
    }
    if (!prefixes && !exact) {
        log.write(fku::level::kDebug, "No key SupportedDevices or SupportedDevicesExactMatch in the plist file");
        return true;
    }
    const std::string product = getProductType();
    bool allowed = false;
    if (prefixes)
        for (const auto& e : prefixes->elements()) {
            if (!e.isString()) {
                log.write(fku::level::kInfo, "Found non-string value in the array");
                continue;
            }
            if (hasPrefixNoCase(product, e.stringValue())) {
                allowed = true;
                break;
            }
        }
    if (!allowed && exact)
        for (const auto& e : exact->elements()) {
            if (!e.isString()) {
                log.write(fku::level::kInfo, "Found non-string value in the array");
                continue;
            }
            if (e.stringValue() == product) allowed = true;
        }
    log.write(fku::level::kDebug,
              "Is candidate " + path + " an allowed match, result: " + std::string(allowed ? "true" : "false"));
    return allowed;
}

BundleMatch findBestMatch(const std::optional<std::string>& prefix, const std::optional<plist::Value>& info,
                          const std::string& location, bool skipDeviceCheck) {
    if (location.empty()) return {};
    return findIn(prefix, info, Source{location, std::nullopt}, skipDeviceCheck);
}

BundleMatch findBestMatchInCollection(const std::optional<std::string>& prefix, const std::optional<plist::Value>& info,
                                      const std::optional<plist::Value>& collection, bool skipDeviceCheck) {
    if (!collection) return {};
    return findIn(prefix, info, Source{std::string(), collection}, skipDeviceCheck);
}

bool isBetterBundleMatch(const BundleMatchCandidate& current, const BundleMatchCandidate& other) {
    if (other.score > current.score) return true;
    if (other.score < current.score) return false;
    const auto log = utilLog();
    auto a = CopyBundleVersionWithCFURL("file://" + current.candidate);
    if (!a) {
        log.write(fku::level::kInfo, "No version in the bundle " + current.candidate);
        return false;
    }
    auto b = CopyBundleVersionWithCFURL("file://" + other.candidate);
    if (!b) {
        log.write(fku::level::kInfo, "No version in the other bundle " + other.candidate);
        return false;
    }
    const int c = CompareBundleVersionStrings(*a, *b);
    return c < 0 || (c == 0 && current.includeCookie && !other.includeCookie);
}
