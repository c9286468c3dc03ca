#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/prefs/Preferences.h"

namespace plist = kestros::plist;

namespace {
fku::StaticLogger logger() { return makeStaticLogger("cs"); }

constexpr const char* kDomains[5] = {kCarrierBundleDomain, kCarrier2BundleDomain, kOperatorBundleDomain,
                                     kDefaultCarrierBundleDomain, kBootstrapBundleDomain};
constexpr const char* kReloadMessages[5] = {
    "Reloading the carrier preferences from file: ", "Reloading the carrier 2 preferences from file: ",
    "Reloading the operator preferences from file: ", "Reloading the default carrier preferences from file: ",
    "Reloading the bootstrap carrier preferences from file: "};
constexpr const char* kDumpLabels[5] = {"Carrier Preferences: ", "Carrier 2 Preferences: ", "Operator Preferences: ",
                                        "Default Preferences: ", "Bootstrap Preferences: "};

constexpr BundleType kTypes[5] = {BundleType::kCarrier, BundleType::kCarrier_2, BundleType::kOperator,
                                  BundleType::kDefault, BundleType::kBootstrap};

int domainIndex(const std::string& domain) {
    for (int i = 0; i < 5; ++i)
        if (domain == kDomains[i]) return i;
    return -1;
}
}  // namespace

const std::array<const char*, 14>& CarrierSettingsBase::clientCarrierKeys() {
    static const std::array<const char*, 14> keys = {
        "LocationServicesDefault",  "LocationServicesAvailable",   "MapsAvailable",
        "CartexAvailable",          "MapsVisible",                 "MapsVisibleJadeleaf",
        "MapsUserShiftingJadeleaf", "MapsUserShiftingNonJadeleaf", "CartexAvailableJadeleaf",
        "CartexUserShiftingJadeleaf", "CartexUserShiftingNonJadeleaf", "AllowsVoIP",
        "AllowsHighQualityVideoOver3G", "AttachAPN"};
    return keys;
}

std::optional<plist::Value> CarrierSettingsBase::CopyValueFromBundleWithDefault(
    const std::string& domain, const std::string& key, const std::optional<plist::Value>& defaultValue,
    bool synchronize) const {
    if (auto v = copyValue(domain, key, std::nullopt, synchronize)) return v;
    if (auto v = copyValue(kDefaultCarrierBundleDomain, key, std::nullopt, synchronize)) return v;
    return defaultValue;
}

std::optional<plist::Value> CarrierSettingsBase::CopyValueFromBundle(const std::string& domain, const std::string& key,
                                                                     const std::optional<plist::Value>& defaultValue,
                                                                     bool synchronize) const {
    return copyValue(domain, key, defaultValue, synchronize);
}

std::optional<plist::Value> CarrierSettingsBase::CopyPreferenceValue(const std::string& domain, const std::string& key,
                                                                     bool synchronize) const {
    return copyValue(domain, key, std::nullopt, synchronize);
}

std::optional<plist::Value> CarrierSettingsBase::lookUpPath(const std::string& domain,
                                                            const std::vector<std::string>& keyPath,
                                                            bool synchronize) const {
    if (keyPath.empty()) return std::nullopt;
    std::optional<plist::Value> value = CopyValueFromBundle(domain, keyPath.front(), std::nullopt, synchronize);
    for (size_t i = 1; value && i < keyPath.size(); ++i) {
        if (!value->isDictionary()) return std::nullopt;
        const plist::Value* next = value->get(keyPath[i]);
        if (!next) return std::nullopt;
        value = *next;
    }
    return value;
}

std::optional<plist::Value> CarrierSettingsBase::CopyValueFromBundleForKeyHierarchyWithDefault(
    const std::string& domain, const std::vector<std::string>& keyPath, const std::optional<plist::Value>& defaultValue,
    bool synchronize) const {
    if (auto found = lookUpPath(domain, keyPath, synchronize)) return found;
    if (auto found = lookUpPath(kDefaultCarrierBundleDomain, keyPath, synchronize)) return found;
    return defaultValue;
}

CarrierSettings::CarrierSettings()
    : queue_(kestros::dispatch::Queue::createSerial("CarrierSettings")),
      files_(std::make_unique<TrustedCarrierFileCache>()) {}

CarrierSettings::~CarrierSettings() = default;

std::shared_ptr<CarrierSettings> CarrierSettings::getInstance() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Never destroyed: queue threads may still read the settings while the process exits.
    static auto* instance = [] {
        auto* made = new std::shared_ptr<CarrierSettings>(new CarrierSettings());
        bindRest(*made);
        return made;
    }();
    return *instance;
}

std::shared_ptr<CarrierSettings> CarrierSettings::create() {
    std::shared_ptr<CarrierSettings> made(new CarrierSettings());
    bindRest(made);
    return made;
}

void CarrierSettings::bindRest(const std::weak_ptr<CarrierSettings>& weak) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto rest = std::make_shared<fku::RestModule>(self->queue_, "CarrierSettings");
        rest->connect(TVNRestServer::createLocalConnection());
        rest->observeProperty("/tvn/props/rs_mode", [weak](const kestros::qpc::qpc_object_t& v) {
            auto self = weak.lock();
            if (!self) return;
            std::optional<plist::Value> mode;
            if (kestros::qpc::qpc_get_type(v) == kestros::qpc::QPC_TYPE_INT64)
                mode = plist::Value(kestros::qpc::qpc_int64_get_value(v));
            self->handleRadioSimModeChanged(mode);
        });
        rest->observeEvent("/tvn/events/dump_state", [weak](const kestros::qpc::qpc_object_t&) {
            if (auto self = weak.lock()) self->dumpState();
        });
        self->rest_ = std::move(rest);
    });
}

CarrierSettings::Resolved CarrierSettings::resolve(const std::string& domain) const {
    if (domain == kDataBundleDomain) {
        if (radioSimMode_ <= 1) return {&loaded_[0], kCarrierBundleDomain};
        if (radioSimMode_ == 2) return {&loaded_[1], kCarrier2BundleDomain};
        return {nullptr, kDataBundleDomain};
    }
    const int i = domainIndex(domain);
    if (i >= 0) return {&loaded_[static_cast<size_t>(i)], domain};
    return {nullptr, domain};
}

std::optional<plist::Value> CarrierSettings::rawLookup(const std::string& domain, const std::string& key,
                                                       bool synchronize) const {
    std::optional<plist::Value> result;
    queue_->sync([&] {
        Resolved r = resolve(domain);
        if (r.loaded && *r.loaded) {
            logger().write(fku::level::kDebug,
                           "Pref file for " + domain + " is already loaded, looking for key: " + key);
            if (const plist::Value* v = (*r.loaded)->get(key)) result = *v;
            return;
        }
        // The domain's file is mobile's preference link to the carrier file in use: judged each time
        // (so synchronize changes nothing), parsed again only when another or a changed file is
        // reached, and taken only when that file is trusted.
        (void)synchronize;
        if (auto file = kestros::prefs::domainPath(r.storeDomain, "mobile", kestros::prefs::kAnyHost); file.ok())
            if (auto dict = files_->copy(file->string()))
                if (const plist::Value* v = dict->get(key)) {
                    result = *v;
                    return;
                }
        // Before the handler has loaded a domain, the linked bundle's own carrier file answers.
        const int i = domainIndex(r.storeDomain);
        if (i < 0) return;
        const std::string link = getBundleLinkPath(kTypes[i]);
        if (link.empty()) return;
        if (auto dict = files_->copy(link + "/carrier.plist"))
            if (const plist::Value* v = dict->get(key)) result = *v;
    });
    return result;
}

void CarrierSettings::logSource(const std::string& domain, const std::string& key, int source) const {
    logger().write(fku::level::kDebug, "The key: " + key + " value is requested from domain: " + domain +
                                           ". Source of value is: " + getCarrierSettingValueSourceName(source));
}

std::optional<plist::Value> CarrierSettings::CopyPreferenceValue(const std::string& domain, const std::string& key,
                                                                 bool synchronize) const {
    return rawLookup(domain, key, synchronize);
}

std::optional<plist::Value> CarrierSettings::CopyValueFromBundleWithDefault(
    const std::string& domain, const std::string& key, const std::optional<plist::Value>& defaultValue,
    bool synchronize) const {
    std::optional<plist::Value> result = defaultValue;
    int source = kCarrierSettingValueSourceDefault;
    if (auto v = rawLookup(kDefaultCarrierBundleDomain, key, synchronize)) {
        result = std::move(v);
        source = kCarrierSettingValueSourceDefaultBundle;
    }
    if (auto v = rawLookup(domain, key, synchronize)) {
        result = std::move(v);
        source = kCarrierSettingValueSourceCarrierBundle;
    }
    logSource(domain, key, source);
    return result;
}

std::optional<plist::Value> CarrierSettings::CopyValueFromBundle(const std::string& domain, const std::string& key,
                                                                 const std::optional<plist::Value>& defaultValue,
                                                                 bool synchronize) const {
    auto v = rawLookup(domain, key, synchronize);
    logSource(domain, key, v ? kCarrierSettingValueSourceCarrierBundle : kCarrierSettingValueSourceDefault);
    return v ? v : defaultValue;
}

std::optional<plist::Value> CarrierSettings::copyValue(const std::string& domain, const std::string& key,
                                                       const std::optional<plist::Value>& defaultValue,
                                                       bool synchronize) const {
    return CopyValueFromBundle(domain, key, defaultValue, synchronize);
}

void CarrierSettings::reloadPreferences(const std::string& domain, const std::string& path) {
    queue_->async([this, domain, path] {
        const int i = domainIndex(domain);
        if (i < 0) return;
        logger().write(fku::level::kInfo, std::string(kReloadMessages[i]) + path);
        loaded_[static_cast<size_t>(i)] = copyTrustedCarrierDictionary(path);
    });
}

std::optional<plist::Value> CarrierSettings::copyCarrierValue(const std::string& key) const {
    if (key.empty()) return std::nullopt;
    for (const char* k : clientCarrierKeys())
        if (key == k) return CopyValueFromBundleWithDefault(kCarrierBundleDomain, key, std::nullopt, false);
    return std::nullopt;
}

std::optional<plist::Value> CarrierSettings::copyActiveProviderValue(const std::string& key,
                                                                     const std::optional<plist::Value>& defaultValue) const {
    return CopyValueFromBundleWithDefault(kCarrierBundleDomain, key, defaultValue, false);
}

void CarrierSettings::handleRadioSimModeChanged(const std::optional<plist::Value>& mode) {
    queue_->async([this, mode] {
        radioSimMode_ = mode && mode->isNumber() ? static_cast<uint8_t>(mode->asInt64()) : 0;
        if (radioSimMode_ == 1 || radioSimMode_ == 2) event::carrier::cellular_data_bundle_updated.fire();
    });
}

void CarrierSettings::dumpState() const {
    queue_->async([this] {
        for (size_t i = 0; i < 5; ++i)
            logger().write(fku::level::kDebug,
                           std::string(kDumpLabels[i]) + (loaded_[i] ? loaded_[i]->description() : std::string()));
    });
}

void CarrierSettings::unloadAll() {
    queue_->sync([this] {
        for (auto& d : loaded_) d.reset();
        radioSimMode_ = 0;
    });
}

void CarrierSettings::flush() const {
    queue_->sync([] {});
}

size_t CarrierSettings::carrierFileParses() const {
    size_t parses = 0;
    queue_->sync([&] { parses = files_->parses(); });
    return parses;
}

std::shared_ptr<CarrierSettingsBase> getCarrierSettings() { return CarrierSettings::getInstance(); }

std::optional<std::string> copyCarrierSettingsString() {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    auto dict = settings->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "com.quillon.voicemail.imap",
                                                         std::nullopt, false);
    if (!dict || !dict->isDictionary()) return std::nullopt;
    return dict->getString("BeaconAddress");
}
