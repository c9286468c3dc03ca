#include "placerd/daemon/PLNBundle.h"

#include <set>

#include "kestros/base/Strings.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"

using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;

const std::vector<std::string>& PLNBundleInfoPlistKeys() {
    static const auto* keys = new std::vector<std::string>{
        "CFBundleIdentifier", "CFBundleExecutable", "CFBundleShortVersionString", "CFBundleVersion", "CFBundleName",
        "CFBundleDisplayName", "CFBundlePackageType", "UIVPNPlugin", "VPNPlugin", "MinimumOSVersion",
        "MinimumProductVersion", "UIDeviceFamily", "UIRequiredDeviceCapabilities", "UISupportedDevices",
        "SupportedDevices", "NSExtension", "QPCService", "VNKCompanionAppBundleIdentifier", "InstallDeviceClasses",
        "UIBackgroundModes"};
    return *keys;
}

PLNCapabilitiesManager& PLNCapabilitiesManager::defaultManager() {
    static auto* m = new PLNCapabilitiesManager;
    return *m;
}

Result<PLNValue> PLNCapabilitiesManager::checkCapabilities(const PLNValue& required, const std::optional<PLNValue>& options) {
    std::vector<std::pair<PLNValue, PLNValue>> wanted;
    if (required.isArray()) {
        for (const auto& e : required.elements()) wanted.emplace_back(e, PLNValue(true));
    } else if (required.isDictionary()) {
        for (const auto& [k, v] : required.entries()) wanted.emplace_back(PLNValue(k), v);
    } else {
        return PLN_ERROR(66, std::nullopt, nullptr,
                         "UIRequiredDeviceCapabilties in Info.plist does not have an array or dictionary value.");
    }
    bool blacklisted = false;
    if (options && options->isDictionary())
        if (auto id = options->getString("CFBundleIdentifier"); id && PLNGlobalConfiguration::installationBlacklist().count(*id)) {
            PLN_LOG(kestros::log::kNotice, "App {} is blacklisted; returning failure for capabilities match.", *id);
            blacklisted = true;
        }
    kestros::plist::Dictionary mismatched;
    for (const auto& [name, want] : wanted) {
        if (!name.isString())
            return PLN_ERROR(66, std::nullopt, nullptr, "UIRequiredDeviceCapabilties in Info.plist has a key that is not a string");
        if (blacklisted) {
            // The device is not asked: every requirement is reported as unmet.
            mismatched.set(name.stringValue(), PLNValue(!(want == PLNValue(true))));
            continue;
        }
        // No answer is false; the answer must be the very value required (1 is not true).
        PLNValue have = kestros::device::copyAnswer(name.stringValue()).value_or(PLNValue(false));
        if (!(have == want)) mismatched.set(name.stringValue(), have);
    }
    kestros::plist::Dictionary result;
    result.set("CapabilitiesMatch", PLNValue(mismatched.size() == 0 && !blacklisted));
    if (mismatched.size() || blacklisted) result.set("MismatchedCapabilities", mismatched.freeze());
    if (blacklisted) result.set("AppBlacklisted", PLNValue(true));
    return result.freeze();
}

bool PLNBundle::bundleIsBlacklisted(const fs::path& url) {
    // Platform frameworks that must never be treated as installable items. Kept as device paths
    // and placed under the device root when asked, so the set follows the root it runs on.
    static const auto* list = new std::set<std::string>{
        "/System/Library/Frameworks/KestrosFoundation.framework", "/System/Library/Frameworks/KestrosUI.framework",
        "/System/Library/Frameworks/KestrosSecurity.framework", "/System/Library/Frameworks/KestrosNetwork.framework",
        "/System/Library/PrivateFrameworks/PlaceronKit.framework", "/System/Library/PrivateFrameworks/ContainerManager.framework",
        "/System/Library/PrivateFrameworks/SignatureValidation.framework"};
    bool hit = false;
    for (const auto& p : *list)
        if (kestros::root::path(p).string() == url.string()) hit = true;
    PLN_LOG(kDebug, "Blacklisting {} : {}", url.string(), hit ? "YES" : "NO");
    return hit;
}

bool PLNBundle::isNoBundleFound(const Error& e) { return e.domain() == PLNInstallerErrorDomain && e.code() == 0; }

void PLNBundle::setLocation(const fs::path& url) {
    fs::path u = url;
    if (u.filename().empty()) u = u.parent_path();
    bundleName_ = u.filename().string();
    bundleParentDirectoryURL_ = u.parent_path();
}

std::string PLNBundle::className() const {
    if (dynamic_cast<const PLNPluginKitPluginBundle*>(this)) return "PLNPluginKitPluginBundle";
    if (dynamic_cast<const PLNExecutableBundle*>(this)) return "PLNExecutableBundle";
    if (dynamic_cast<const PLNCarrierBundle*>(this)) return "PLNCarrierBundle";
    return "PLNBundle";
}

fs::path PLNBundle::bundleParentDirectoryURL() {
    std::lock_guard lock(lock_);
    return bundleParentDirectoryURL_;
}

fs::path PLNBundle::bundleURL() {
    std::lock_guard lock(lock_);
    return bundleParentDirectoryURL_ / bundleName_;
}

std::optional<PLNValue> PLNBundle::infoPlistSubset() {
    std::lock_guard lock(lock_);
    if (!infoPlistSubset_) {
        auto v = PLNLoadInfoPlist(bundleURL(), PLNBundleInfoPlistKeys());
        if (v && v->isDictionary()) infoPlistSubset_ = *v;
    }
    return infoPlistSubset_;
}

std::optional<std::string> PLNBundle::identifier() {
    auto s = infoPlistSubset();
    if (!s) return std::nullopt;
    return s->getString("CFBundleIdentifier");
}

Status PLNBundle::scanForBundleInDirectory(const fs::path& dir, const std::string& extension) {
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(dir, true);
    if (!items) {
        PLN_LOG(kErr, "Failed to get items in container {} : {}", dir.string(), items.error().description());
        return items.error();
    }
    for (const auto& item : *items)
        if (item.extension() == "." + extension) {
            setLocation(item);
            return {};
        }
    // Nothing to report: the caller decides whether a missing bundle is an error.
    return Error(PLNInstallerErrorDomain, 0, "no bundle found");
}

Status PLNBundle::validate() {
    const std::string path = bundleURL().string();
    auto subset = infoPlistSubset();
    if (!subset)
        return PLN_ERROR(35, std::nullopt, "PackageInspectionFailed", "Failed to load Info.plist from bundle at path {}", path);
    auto id = subset->getString("CFBundleIdentifier");
    if (!id || id->empty())
        return PLN_ERROR(12, std::nullopt, "MissingBundleIdentifier",
                         "Bundle at path {} did not have a CFBundleIdentifier in its Info.plist", path);
    // Identifiers reach container metadata and log lines; only plain text passes.
    bool control = std::any_of(id->begin(), id->end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; });
    if (id->find('/') != std::string::npos || containsDotDotPathComponents(*id) || *id == "." || control)
        return PLN_ERROR(69, std::nullopt, "PackageInspectionFailed",
                         "Bundle at path {} had an invalid CFBundleIdentifier in its Info.plist: {}", path, *id);
    return {};
}

int32_t PLNBundle::bundleType() {
    int32_t cached = bundleType_.load();
    if (cached) return cached;
    auto id = identifier();
    if (!id) return 0;
    auto& config = PLNGlobalConfiguration::sharedInstance();
    const std::string ext = fs::path(bundleName_).extension().string();
    int32_t t = 0;
    if (ext == ".app") {
        const std::string parent = bundleParentDirectoryURL().string();
        if (parent == config.systemAppsDirectory().string()) t = 1;
        else if (parent == config.internalAppsDirectory().string()) t = 2;
        else if (parent == config.developerAppsDirectory().string()) t = 3;
        else if (parent.starts_with(config.factoryMountDirectory().string())) t = 3;
        else if (parent.starts_with(config.basilaneDirectory().string())) t = 5;
        else {
            auto in = [&](const std::optional<PLNValue>& m) { return m && m->contains(*id); };
            if (in(config.systemAppBundleIDToInfoMap())) t = 1;
            else if (in(config.basilaneAppBundleIDToInfoMap())) t = 5;
            else if (in(config.internalAppBundleIDToInfoMap())) t = 2;
            else if (in(config.diskImageAppBundleIDToInfoMap())) t = 3;
            else t = 4;
        }
    } else if (ext == ".vpnplugin") t = 6;
    else if (ext == ".bundle") t = 7;
    else if (ext == ".appex") t = 8;
    else if (ext == ".framework") t = 9;
    else if (ext == ".qpc") t = 10;
    if (t) bundleType_.store(t);
    return t;
}

std::string PLNBundle::bundleTypeDescription() {
    static const char* const names[] = {"Unknown", "System App", "Internal App", "Disk Image App", "User App", "Unknown",
                                        "VPN Plugin", "Carrier Bundle", "App Extension", "Framework", "QPCService"};
    int32_t t = bundleType();
    return t >= 0 && t <= 10 ? names[t] : "Unknown";
}

std::string PLNBundle::description() {
    return fmt::format("<{} : path = {} identifier = {} type = {}>", className(), bundleURL().string(),
                       identifier().value_or("(null)"), bundleTypeDescription());
}

std::optional<std::string> PLNBundle::minimumOSVersion() {
    auto s = infoPlistSubset();
    if (!s) return std::nullopt;
    if (auto v = s->getString("MinimumOSVersion")) return v;
    return s->getString("MinimumProductVersion");
}

std::optional<PLNValue> PLNBundle::deviceFamilies() {
    auto s = infoPlistSubset();
    return s ? s->getArray("UIDeviceFamily") : std::nullopt;
}

std::optional<PLNValue> PLNBundle::supportedDevices() {
    auto s = infoPlistSubset();
    if (!s) return std::nullopt;
    if (auto v = s->getArray("UISupportedDevices")) return v;
    return s->getArray("SupportedDevices");
}

template <class T>
Result<std::vector<std::shared_ptr<T>>> PLNBundle::nestedBundles(const char* folder, const char* extension, int64_t code,
                                                                 const char* what) {
    const fs::path dir = bundleURL() / folder;
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(dir, true);
    if (!items) {
        if (items.error().isPosix(ENOENT)) return std::vector<std::shared_ptr<T>>{};
        return PLN_ERROR(code, items.error(), nullptr, "Failed to discover {} in directory {}", what, dir.string());
    }
    std::vector<std::shared_ptr<T>> out;
    for (const auto& item : *items) {
        if (item.extension() != std::string(".") + extension) continue;
        if constexpr (std::is_same_v<T, PLNPluginKitPluginBundle>) {
            auto b = PLNPluginKitPluginBundle::bundleForURL(item, shared_from_this());
            if (!b) return b.error();
            out.push_back(*b);
        } else {
            if (code == 54 && bundleIsBlacklisted(item)) continue;
            auto b = PLNBundle::bundleForURL<PLNExecutableBundle>(item);
            if (!b) return b.error();
            out.push_back(*b);
        }
    }
    return out;
}

Result<std::vector<std::shared_ptr<PLNPluginKitPluginBundle>>> PLNBundle::pluginKitBundles(bool skip) {
    std::lock_guard lock(lock_);
    if (pluginKitBundles_) return *pluginKitBundles_;
    const bool missing = PLNFileManager::defaultManager().itemDoesNotExistAtURL(bundleURL() / "PlugIns");
    auto all = nestedBundles<PLNPluginKitPluginBundle>("PlugIns", "appex", 23, "plugins");
    if (!all) return all.error();
    std::vector<std::shared_ptr<PLNPluginKitPluginBundle>> kept;
    for (auto& p : *all) {
        if (skip) {
            kept.push_back(p);
            continue;
        }
        if (!p->isApplicableToCurrentOSVersion()) {
            PLN_LOG(kNotice, "Ignoring plugin at {} because it doesn't work on this OS version", p->bundleURL().string());
            continue;
        }
        auto caps = p->isApplicableToCurrentDeviceCapabilities();
        if (caps) {
            kept.push_back(p);
            continue;
        }
        // Older extensions were accepted with malformed entries; one that names no minimum
        // version does not count as older.
        auto minimum = p->minimumOSVersion();
        if (caps.error().is(PLNInstallerErrorDomain, 66) && minimum && kestros::strings::compareNumeric(*minimum, "8.2") < 0) {
            kept.push_back(p);
            continue;
        }
        PLN_LOG(kDebug, "Ignoring plugin {} because it is not applicable to this device's capabilities: {}",
                p->identifier().value_or(""), caps.error().description());
    }
    // A missing folder is not remembered: it may appear later.
    if (!missing) pluginKitBundles_ = kept;
    return kept;
}

Result<std::vector<std::shared_ptr<PLNExecutableBundle>>> PLNBundle::frameworkBundles() {
    std::lock_guard lock(lock_);
    if (frameworkBundles_) return *frameworkBundles_;
    const bool missing = PLNFileManager::defaultManager().itemDoesNotExistAtURL(bundleURL() / "Frameworks");
    auto r = nestedBundles<PLNExecutableBundle>("Frameworks", "framework", 54, "frameworks");
    if (r && !missing) frameworkBundles_ = *r;
    return r;
}

Result<std::vector<std::shared_ptr<PLNExecutableBundle>>> PLNBundle::qpcServiceBundles() {
    std::lock_guard lock(lock_);
    if (qpcServiceBundles_) return *qpcServiceBundles_;
    const bool missing = PLNFileManager::defaultManager().itemDoesNotExistAtURL(bundleURL() / "QPCServices");
    auto r = nestedBundles<PLNExecutableBundle>("QPCServices", "qpc", 112, "QPC services");
    if (r && !missing) qpcServiceBundles_ = *r;
    return r;
}

namespace {
// Members that carry an integer: numbers, booleans, and strings read the way a number is read
// from text (leading blanks, a sign, the digits up to the first other character; none gives 0).
// Lists written by hand often hold "4" for 4.
std::optional<int64_t> integerValueOf(const PLNValue& e) {
    if (e.isNumber() || e.isBool()) return e.asInt64();
    if (!e.isString()) return std::nullopt;
    const std::string& s = e.stringValue();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (v > (INT64_MAX - (s[i] - '0')) / 10) return negative ? INT64_MIN : INT64_MAX;
        v = v * 10 + (s[i] - '0');
    }
    return negative ? -v : v;
}
}  // namespace

bool PLNBundle::isCompatibleWithDeviceFamily(int64_t family) {
    auto f = deviceFamilies();
    if (!f) return false;
    for (const auto& e : f->elements())
        if (integerValueOf(e) == family) return true;
    return false;
}

Status PLNBundle::isApplicableToCurrentDeviceFamily() {
    if (PLNGlobalConfiguration::sharedInstance().skipDeviceFamilyCheck()) return {};
    auto mine = deviceFamilies();
    if (!mine) return {};
    auto supported = kestros::device::copyAnswer("SupportedDeviceFamilies");
    if (!supported || !supported->isArray())
        return PLN_ERROR(10, std::nullopt, "DeviceFamilyNotSupported", "Couldn't fetch list of supported device families.");
    for (const auto& e : supported->elements())
        if (auto family = integerValueOf(e); family && isCompatibleWithDeviceFamily(*family)) return {};
    return PLN_ERROR(10, std::nullopt, "DeviceFamilyNotSupported", "This app was not built to support this device family");
}

Status PLNBundle::isApplicableToCurrentOSVersion() {
    auto v = kestros::device::copyAnswer("ProductVersion");
    if (!v || !v->isString())
        return PLN_ERROR(4, std::nullopt, nullptr, "Could not read ProductVersion from the device information service");
    return isApplicableToOSVersion(v->stringValue());
}

Status PLNBundle::isApplicableToOSVersion(const std::string& version) {
    auto minimum = minimumOSVersion();
    if (!minimum) return {};
    if (isCompatibleWithDeviceFamily(4) && minimum->starts_with("8.2")) return {};
    if (kestros::strings::compareNumeric(version, *minimum) < 0)
        return PLN_ERROR(9, std::nullopt, "DeviceOSVersionTooLow",
                         "The system version is lower than the minimum OS version specified for bundle at {}. Have {}; need {}",
                         bundleURL().string(), version, *minimum);
    return {};
}

Status PLNBundle::isApplicableToCurrentDeviceCapabilities() {
    auto s = infoPlistSubset();
    const PLNValue* req = s ? s->get("UIRequiredDeviceCapabilities") : nullptr;
    if (!req) return {};
    auto result = PLNCapabilitiesManager::defaultManager().checkCapabilities(*req, std::nullopt);
    if (!result) return result.error();
    if (const PLNValue* m = result->get("CapabilitiesMatch"); m && m->truthValue()) return {};
    return PLNErrorWithDomainCode(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 67,
                                  "Device capabilities do not match requirements: " + result->description());
}

Status PLNBundle::thinningMatchesCurrentDevice() {
    auto list = supportedDevices();
    auto& config = PLNGlobalConfiguration::sharedInstance();
    if (!list || config.skipThinningCheck()) return {};
    if (!PLNArrayContainsOnlyClass(*list, kestros::plist::Type::String))
        return PLN_ERROR(87, std::nullopt, "InvalidSupportedDevices", "SupportedDevices Info.plist key does not contain only string values.");
    auto has = [&](const std::string& s) {
        for (const auto& e : list->elements())
            if (e.stringValue() == s) return true;
        return false;
    };
    auto product = kestros::device::copyAnswer("ProductType");
    if (!product || !product->isString())
        return PLN_ERROR(4, std::nullopt, nullptr, "The product type query of the device information service returned nothing");
    if (has(product->stringValue())) return {};
    auto traits = kestros::device::copyAnswer("ArtworkTraits");
    if (traits && traits->isDictionary()) {
        auto fallback = traits->getString("CompatibleDeviceFallback");
        if (fallback && has(*fallback)) {
            PLN_LOG(kDebug, "Matched thinning based on fallback {}", *fallback);
            return {};
        }
        PLN_LOG(kDebug, "Fallback {} did not match supported devices.", fallback.value_or("(null)"));
    } else {
        PLN_LOG(kDebug, "Could not read the artwork traits from the device information service");
    }
    auto alt = config.alternateThinningModelIdentifier();
    if (alt && has(*alt)) {
        PLN_LOG(kDebug, "Matched thinning based on defaults override {}", *alt);
        return {};
    }
    PLN_LOG(kDebug, "Defaults override {} did not match supported devices.", alt.value_or("(null)"));
    return PLN_ERROR(86, std::nullopt, "DeviceNotSupportedByThinning", "Device {} not in SupportedDevices list for {} : {}",
                     product->stringValue(), identifier().value_or(""), list->description());
}

void PLNBundle::setBundleParentDirectoryURL(const fs::path& url) {
    std::lock_guard lock(lock_);
    bundleParentDirectoryURL_ = url;
    const fs::path me = bundleURL();
    if (pluginKitBundles_)
        for (auto& b : *pluginKitBundles_) b->setBundleParentDirectoryURL(me / "PlugIns");
    if (frameworkBundles_)
        for (auto& b : *frameworkBundles_) b->setBundleParentDirectoryURL(me / "Frameworks");
    if (qpcServiceBundles_)
        for (auto& b : *qpcServiceBundles_) b->setBundleParentDirectoryURL(me / "QPCServices");
}
