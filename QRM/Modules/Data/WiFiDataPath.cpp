#include "QRM/Modules/Data/WiFiDataPath.h"

#include <mutex>

#include "QRM/Modules/Data/CellProfile.h"
#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

namespace {

// Made per use: the log server is replaced when the daemon (or a test) restarts it.
fku::StaticLogger logger() { return makeStaticLogger("data"); }

std::optional<kestros::plist::Value> carrierValue(const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(kCarrierBundleDomain, key, std::nullopt, false);
}

}  // namespace

bool isNAISelectionAllowed() {
    auto v = carrierValue("AllowNAISelection");
    return v && v->isBool() && v->boolValue();
}

bool NAISelector::setNAISelection(const std::string& nai) {
    makeStaticLogger("nai:setNAISelection").logf(fku::level::kInfo, "setNAISelection: %s", nai.c_str());
    // Only the source is kept: any name but the standard one selects the custom configuration.
    QRMPersistentProperties::setString(kNAISourceKey, nai == kStandardNAI ? kStandardNAI : kCustomNAI);
    std::lock_guard lock(mutex_);
    changeCounter_ = 1;
    changed_ = true;
    return true;
}

std::string NAISelector::getNAISelection() const {
    std::string value;
    QRMPersistentProperties::getString(kNAISourceKey, value);
    return value.empty() ? std::string(kStandardNAI) : value;
}

std::shared_ptr<NAISelector> NAISelector::instance() {
    // Never released: callers on other threads may still reach it while the process exits.
    static std::mutex* creation = new std::mutex;
    static std::shared_ptr<NAISelector>* selector = new std::shared_ptr<NAISelector>;
    std::lock_guard lock(*creation);
    if (!*selector) *selector = std::make_shared<NAISelector>();
    return *selector;
}

NAISelector& getNAISelection() { return *NAISelector::instance(); }

std::string getNAIDefault() { return kStandardNAI; }

bool isNAISourceCustom() {
    std::string value;
    QRMPersistentProperties::getString(kNAISourceKey, value);
    return value == kCustomNAI;
}

std::optional<kestros::plist::Value> copySelectedNAIConfiguration() {
    if (isNAISourceCustom()) return Mardel_CellProfile::instance().copyProfile();
    auto nais = carrierValue("nais");
    if (nais && nais->isArray() && nais->size() > 0) return (*nais)[0];
    return std::nullopt;
}

namespace {
std::mutex gTestSettingsMutex;
std::optional<kestros::plist::Value>& testSettings() {
    static auto* v = new std::optional<kestros::plist::Value>;
    return *v;
}
}  // namespace

void setTechSettingsForTests(std::optional<kestros::plist::Value> settings) {
    std::lock_guard lock(gTestSettingsMutex);
    testSettings() = std::move(settings);
}

std::optional<kestros::plist::Value> copyTechSettings() {
    {
        std::lock_guard lock(gTestSettingsMutex);
        if (testSettings()) return testSettings();
    }
    auto v = carrierValue("TechSettings");
    if (v && v->isDictionary()) return v;
    // The test configuration stands in for a carrier only on internal builds: its APNs and
    // settings are not a carrier's. It is the settings as a whole; roots installed earlier keep
    // them in a "TechSettings" dictionary of their own.
    if (IsInternalBuild()) {
        const std::shared_ptr<const TechTestConfig> test = TechTestConfig::instance();
        const std::optional<kestros::plist::Value>& config = test->config();
        if (config && config->isDictionary()) {
            if (auto nested = config->getDictionary("TechSettings")) return nested;
            return config;
        }
    }
    logger().log(fku::level::kInfo, "no TechSettings dictionary can be found");
    return std::nullopt;
}
