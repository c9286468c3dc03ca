#include "Telvane/Source/TVNQpcServer/Handlers/CarrierBundleHandlers.h"

#include "QRM/Modules/Common/BasebandSettingsModel.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdates.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRequestArgs.h"

using namespace kestros::qpc;
using kestros::plist::Value;

namespace carrier_bundle_handlers {
namespace {
constexpr uint32_t kBundleResetModel = 0x20;
constexpr uint32_t kBundleUpdateModel = 0x8000;
constexpr uint32_t kBundleUpdateModelAlternative = 0x100000;
constexpr uint32_t kSettingsModel = 0x4000;

bool updateModels() { return hasRadioModels(kBundleUpdateModel) || hasRadioModels(kBundleUpdateModelAlternative); }

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger log() { return makeStaticLogger(kQRMLogModuleCb); }

// The attach APN carries credentials: name its keys, never its values.
std::string describeKeys(const std::optional<Value>& dictionary) {
    if (!dictionary) return "(none)";
    std::string text = "{";
    for (const auto& [key, value] : dictionary->entries()) {
        if (text.size() > 1) text += ", ";
        text += key;
    }
    return text + "}";
}

bool isPrimaryDevice() { return !getProductCapabilities().fPhoneServicesSecondary; }
}  // namespace

bool isAcceptableOverrideUrl(const std::string& url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() > kMaxOverrideUrlLength || url.compare(0, kScheme.size(), kScheme) != 0) return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    std::string_view rest(url.data() + kScheme.size(), url.size() - kScheme.size());
    auto hostEnd = rest.find_first_of("/?#");
    std::string_view host = rest.substr(0, hostEnd);
    return !host.empty() && host.find('@') == std::string_view::npos;
}

void triggerResetCarrierBundle(const qpc_object_t&) {
    if (hasRadioModels(kBundleResetModel)) carrierBundleResetAsync();
}

void triggerGetUpdatedCarrierBundle(const qpc_object_t&) {
    if (updateModels()) carrierBundleCheckUpdateAsync();
}

void setOTAServerOverrideUrl(const qpc_object_t& request) { setOTAServerOverrideUrl(request, IsInternalBuild()); }

void setOTAServerOverrideUrl(const qpc_object_t& request, bool internalBuild) {
    if (!updateModels()) return;
    // Redirecting bundle updates is a test facility.
    if (!internalBuild) {
        log().log(fku::level::kError, "OTA server override is only settable on internal builds; dropping");
        return;
    }
    auto url = calls_args::getStringIf(request, "kCarrierBundleOTAServerOverrideUrl");
    if (url && !isAcceptableOverrideUrl(*url)) {
        log().log(fku::level::kError, "OTA server override is not a valid https address; dropping");
        return;
    }
    setBundleVersionsURL(url);
}

void getOTAServerOverrideUrl(const qpc_object_t&, qpc_object_t& reply) {
    if (!updateModels()) return;
    qpc_dictionary_set_string(reply, "kCarrierBundleOTAServerOverrideUrl", getBundleVersionsURL().c_str());
}

void modifyAttachAPNSettings(const qpc_object_t& request) {
    if (!hasRadioModels(kSettingsModel)) return;
    auto given = calls_args::getPlistDictionary(request, "kCarrierBundleAttachAPNSettings");
    std::optional<Value> settings;
    const Value* threeGpp = given ? given->get("3GPP") : nullptr;
    if (threeGpp && threeGpp->isDictionary()) {
        settings = Value::dictionary({{"AttachAPN", Value::dictionary({{"3GPP", *threeGpp}})}});
    } else {
        log().logf(fku::level::kInfo, "3GPP dictionary was not found in the provided Attach APN dictionary: %s",
                   describeKeys(given).c_str());
    }
    if (auto model = getSettingsModel()) model->setAttachAPNSettings(settings);
}

void getAttachAPNSettings(const qpc_object_t&, qpc_object_t& reply) {
    if (!hasRadioModels(kSettingsModel)) return;
    auto model = getSettingsModel();
    if (!model) return;
    auto settings = model->copyAttachAPNSettings();
    if (!settings) return;
    const Value* attach = settings->isDictionary() ? settings->get("AttachAPN") : nullptr;
    if (attach && attach->isDictionary()) {
        calls_args::setPlist(reply, "kCarrierBundleAttachAPNSettings", *attach);
    } else {
        qpc_dictionary_set_value(reply, "kCarrierBundleAttachAPNSettings", qpc_null_create());
    }
}

void attachAPNSettingAllowed(const qpc_object_t&, qpc_object_t& reply) {
    if (!hasRadioModels(kSettingsModel)) return;
    auto model = getSettingsModel();
    int32_t mode = model ? model->getAttachAPNMode() : 0;
    qpc_dictionary_set_bool(reply, "kAttachAPNSettingAllowed", mode == 3 || mode == 4);
}

void copyFeatures(const qpc_object_t&, qpc_object_t& reply) {
    if (!hasRadioModels(kSettingsModel)) return;
    if (auto features = isTEMSSupported()) calls_args::setPlist(reply, "kCarrierBundleCopyFeatures", *features);
}

void voiceCarrierBundleValueGet(const qpc_object_t& request, qpc_object_t& reply) {
    auto hierarchy = qpc_dictionary_get_value(request, "kVoiceCarrierBundleKeyHierarchy");
    if (!hierarchy) return;
    std::vector<std::string> keyPath;
    if (qpc_get_type(hierarchy) == QPC_TYPE_ARRAY) {
        for (size_t i = 0; i < qpc_array_get_count(hierarchy); ++i) {
            auto element = qpc_array_get_value(hierarchy, i);
            if (qpc_get_type(element) == QPC_TYPE_STRING) keyPath.emplace_back(qpc_string_get_string_ptr(element));
        }
    }
    if (keyPath.empty()) return;
    std::optional<Value> value;
    if (isPrimaryDevice()) {
        if (auto settings = getCarrierSettings())
            value = settings->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrierBundleDomain, keyPath, std::nullopt,
                                                                            false);
    } else {
        value = PhoneServicesInterface::instance()->copyVoiceCarrierBundleValue(keyPath, 0);
    }
    if (value) calls_args::setPlist(reply, "kVoiceCarrierBundleValue", *value);
}

}  // namespace carrier_bundle_handlers

void registerCarrierBundleRequestHandlers(TVNQpcServer& server) {
    using namespace carrier_bundle_handlers;
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    const int tokens[] = {
        TVNQpcServer::registerHandler(0, server, "kCarrierBundleTriggerResetCarrierBundle",
                                      H(triggerResetCarrierBundle), kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierBundleTriggerGetUpdatedCarrierBundle",
                                      H(triggerGetUpdatedCarrierBundle), kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierBundleSetOTAServerOverrideUrl", H([](const qpc_object_t& r) { setOTAServerOverrideUrl(r); }),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierBundleGetOTAServerOverrideUrl", R(getOTAServerOverrideUrl),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierBundleModifyAttachAPNSettings", H(modifyAttachAPNSettings),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierBundleGetAttachAPNSettings", R(getAttachAPNSettings),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierBundleAttachAPNSettingAllowed", R(attachAPNSettingAllowed),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierBundleCopyFeatures", R(copyFeatures), kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kVoiceCarrierBundleValueGet", R(voiceCarrierBundleValueGet),
                                      kQpcEntitlementSpi),
    };
    (void)tokens;
}

static int s_carrierBundleToken = TVNQpcServer::registerHandlerSetup(0, registerCarrierBundleRequestHandlers);
