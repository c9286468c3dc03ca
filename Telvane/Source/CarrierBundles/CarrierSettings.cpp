#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Preferences/KeychainCache.h"

namespace plist = kestros::plist;

std::optional<plist::Value> CarrierSettingsBase::lookUpPath(const std::string& domain,
                                                            const std::vector<std::string>& keyPath,
                                                            const std::optional<plist::Value>& defaultValue,
                                                            bool flag) const {
    if (keyPath.empty()) return defaultValue;
    std::optional<plist::Value> value = copyValue(domain, keyPath.front(), std::nullopt, flag);
    for (size_t i = 1; value && i < keyPath.size(); ++i) {
        if (!value->isDictionary()) { value.reset(); break; }
        const plist::Value* next = value->get(keyPath[i]);
        value = next ? std::optional<plist::Value>(*next) : std::nullopt;
    }
    return value ? value : defaultValue;
}

std::optional<plist::Value> CarrierSettingsBase::CopyValueFromBundleForKeyHierarchyWithDefault(
    const std::string& domain, const std::vector<std::string>& keyPath, const std::optional<plist::Value>& defaultValue,
    bool flag) const {
    if (auto found = lookUpPath(domain, keyPath, std::nullopt, flag)) return found;
    return lookUpPath(kDefaultCarrierBundleDomain, keyPath, defaultValue, flag);
}

std::shared_ptr<CarrierSettings> CarrierSettings::getInstance() {
    static const std::shared_ptr<CarrierSettings> settings = std::make_shared<CarrierSettings>();
    return settings;
}

std::optional<plist::Value> CarrierSettings::copyValue(const std::string& domain, const std::string& key,
                                                       const std::optional<plist::Value>& defaultValue,
                                                       bool /*flag*/) const {
    std::string folder;
    if (domain == kCarrierBundleDomain)
        folder = CarrierBundleHandler::instance().getCarrierBundleDirectory();
    else if (domain == kDefaultCarrierBundleDomain)
        folder = CarrierBundleHandler::instance().getDefaultBundleDirectory();
    std::optional<plist::Value> result = defaultValue;
    int source = 0;
    if (!folder.empty() && fileExists(folder + "/carrier.plist")) {
        if (auto dict = readPlistDictionaryFile(folder + "/carrier.plist"))
            if (const plist::Value* v = dict->get(key)) {
                result = *v;
                source = 2;
            }
    }
    const fku::StaticLogger log = makeStaticLogger("cb.settings");
    log.write(fku::level::kDebug, "The key: " + key + " value is requested from domain: " + domain +
                                      ". Source of value is: " + getCarrierSettingValueSourceName(source));
    return result;
}

std::shared_ptr<CarrierSettingsBase> getCarrierSettings() { return CarrierSettings::getInstance(); }

std::optional<std::string> copyCarrierSettingsString() {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    auto dict = settings->copyValue(kCarrierBundleDomain, "com.quillon.voicemail.imap", std::nullopt, false);
    if (!dict || !dict->isDictionary()) return std::nullopt;
    return dict->getString("BeaconAddress");
}
