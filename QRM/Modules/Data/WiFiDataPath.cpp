#include "QRM/Modules/Data/WiFiDataPath.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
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

void NAISelector::setNAISelection(const std::string& nai) {
    logger().logf(fku::level::kInfo, "setNAISelection: %s", nai.c_str());
    QRMPersistentProperties::setString("nai", nai);
}

std::string NAISelector::getNAISelection() const {
    std::string value;
    QRMPersistentProperties::getString("nai", value);
    return value;
}

NAISelector& getNAISelection() {
    static NAISelector selector;
    return selector;
}

std::string getNAIDefault() {
    auto v = carrierValue("DefaultNAI");
    return v && v->isString() ? v->stringValue() : std::string();
}

std::optional<kestros::plist::Value> copyTechSettings() {
    auto v = carrierValue("TechSettings");
    if (!v || !v->isDictionary()) {
        logger().log(fku::level::kInfo, "no TechSettings dictionary can be found");
        return std::nullopt;
    }
    return v;
}
