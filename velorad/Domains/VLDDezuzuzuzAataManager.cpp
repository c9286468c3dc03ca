#include "velorad/Domains/VLDDezuzuzuzAataManager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/bundle/Locale.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXCallCapabilitiesInProcess.h"
#include "kestros/location/CountryConfiguration.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/Digest.h"
#include "kestros/vco/VCOConstants.h"
#include "kestros/wlx/WLXSBrightnessAndOrientation.h"
#include "velorad/Daemon/VLDLocationManager.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDSharedInstance.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Queue;
using kestros::plist::Value;
namespace mdm = kestros::prefs::mdm;
namespace prefs = kestros::prefs;
namespace vco = kestros::vco;

namespace {

bool preferenceBool(const char* key, const char* domain) {
    auto v = prefs::copyAppValue(key, domain);
    return v && v->truthValue();
}

bool voiceTriggerEnabled() { return preferenceBool(kVLDVoiceTriggerEnabledKey, kVLDVoiceTriggerDomain); }
bool orientationInverted() { return preferenceBool(kestros::wlx::WLXUIInvertUIKey, kestros::wlx::WLXUIPeltoDomain); }
bool leftWrist() { return !preferenceBool(kestros::wlx::WLXUIWornOnRightWristKey, kestros::wlx::WLXUIPeltoDomain); }

bool usesMetricSystem(const std::string& locale) {
    // Regions that keep the imperial system.
    const auto at = locale.find_first_of("_-");
    if (at == std::string::npos) return true;
    std::string region = locale.substr(at + 1, 2);
    return region != "US" && region != "LR" && region != "MM";
}

// Feeds one value with its type and length, so values cannot run into each other.
void feed(kestros::security::Hasher& h, char type, std::string_view bytes) {
    uint8_t head[9];
    head[0] = static_cast<uint8_t>(type);
    const uint64_t n = bytes.size();
    for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
    h.update(std::span<const uint8_t>(head, sizeof head));
    h.update(bytes);
}

std::string realText(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

void feedValue(kestros::security::Hasher& h, const Value& v) {
    using kestros::plist::Type;
    switch (v.type()) {
        case Type::Null: feed(h, 'n', ""); break;
        case Type::Bool: feed(h, 'b', v.boolValue() ? "1" : "0"); break;
        case Type::Number:
            if (kestros::plist::isFloatKind(v.numberKind()))
                feed(h, 'r', realText(v.asDouble()));
            else if (kestros::plist::isUnsignedKind(v.numberKind()))
                feed(h, 'i', std::to_string(v.asUInt64()));
            else
                feed(h, 'i', std::to_string(v.asInt64()));
            break;
        case Type::String: feed(h, 's', v.stringValue()); break;
        case Type::Date: feed(h, 't', realText(v.dateValue())); break;
        case Type::Data:
            feed(h, 'd', std::string_view(reinterpret_cast<const char*>(v.dataValue().data()), v.dataValue().size()));
            break;
        case Type::Uid: feed(h, 'u', std::to_string(v.uidValue())); break;
        case Type::Array:
            feed(h, 'a', std::to_string(v.size()));
            for (const auto& e : v.elements()) feedValue(h, e);
            break;
        case Type::Dictionary: {
            std::vector<const kestros::plist::Entry*> entries;
            for (const auto& e : v.entries()) entries.push_back(&e);
            std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
            feed(h, 'D', std::to_string(entries.size()));
            for (const auto* e : entries) {
                feed(h, 'k', e->first);
                feedValue(h, e->second);
            }
            break;
        }
    }
}

class AddressBookDelegate : public VLDAddressBookManagerDelegate {
public:
    explicit AddressBookDelegate(VLDDezuzuzuzAataManager& owner) : owner_(owner) {}
    void addressBookManagerDidUpdateData(VLDAddressBookManager& manager, const VLDMeCards& meCards,
                                         const VLDContactSources& sources) override {
        owner_.addressBookManagerDidUpdateData(manager, meCards, sources);
    }

private:
    VLDDezuzuzuzAataManager& owner_;
};

}  // namespace

std::string VLDPreferredTemperatureUnit() {
    if (auto bytes = kestros::root::readFile(kestros::root::path(kVLDWeatherPreferencesPath))) {
        if (auto prefsFile = kestros::plist::decode(std::string_view(*bytes)); prefsFile && prefsFile->isDictionary()) {
            if (const auto* celsius = prefsFile->get("Celsius"))
                return celsius->truthValue() ? vco::VCOTemperatureUnitCelsiusValue : vco::VCOTemperatureUnitFahrenheitValue;
        }
    }
    return usesMetricSystem(kestros::bundle::currentLocaleIdentifier()) ? vco::VCOTemperatureUnitCelsiusValue
                                                                          : vco::VCOTemperatureUnitFahrenheitValue;
}

std::string VLDDezuzuzuzAataAnchor(const vco::VCOSetDezuzuzuzAata& data) {
    auto names = data.propertyNames();
    std::erase(names, std::string(vco::VCOSetDezuzuzuzAataAnchorPListKey));
    std::sort(names.begin(), names.end());
    std::vector<kestros::plist::Entry> logged;
    kestros::security::Hasher h(kestros::security::DigestAlgorithm::Sha1);
    for (const auto& name : names) {
        const Value value = data.propertyValue(name);
        if (value.isNull()) continue;
        logged.emplace_back(name, value);
        feed(h, 'k', name);
        feedValue(h, value);
    }
    AFLog(7, AFLogContext::Daemon, "Generating assistant anchor values {}", Value::dictionary(std::move(logged)).description());
    const auto digest = h.finish();
    return hexStringFromBytes(digest.data(), digest.size());
}

VLDDezuzuzuzAataManager& VLDDezuzuzuzAataManager::sharedDataManager() {
    auto& manager = VLDSharedInstance<VLDDezuzuzuzAataManager>::get([] { return new VLDDezuzuzuzAataManager; });
    return manager;
}

VLDDezuzuzuzAataManager::VLDDezuzuzuzAataManager()
    : queue_(Queue::createSerial("VLDDezuzuzuzAataManager", Queue::global(kestros::dispatch::Priority::Default))),
      ratingRestrictions_(vco::VCOMediaContentRatingRestrictions::create()) {
    addressBookDelegate_ = std::make_shared<AddressBookDelegate>(*this);
    addressBookManager_ = VLDAddressBookManager::initWithDelegate(addressBookDelegate_);
    retailDemo_ = preferenceBool(kVLDDemoSettingsStoreDemoModeKey, kVLDDemoSettingsDomain);
    countryCode_ = VLDPreferences::sharedPreferences().countryCode();
    inverted_ = orientationInverted();
    leftWrist_ = leftWrist();
    voiceTriggerEnabled_ = voiceTriggerEnabled();
    _start();
    _registerForNotifications();
}

VLDDezuzuzuzAataManager::~VLDDezuzuzuzAataManager() {
    kestros::notify::NotificationCenter::defaultCenter().removeObservers(this);
    for (int token : notifyTokens_) kestros::notify::notify_cancel(token);
}

void VLDDezuzuzuzAataManager::_start() {
    // Five first fetches; the first record waits for all of them, or for the time-out.
    auto remaining = std::make_shared<int>(5);
    auto done = [this, remaining](bool) {
        queue_->async([this, remaining] {
            if (--*remaining != 0) return;
            initialFetchComplete_ = true;
            _generateDezuzuzuzAata();
        });
    };
    addressBookManager_->getMeCardsAndSources([this, done](VLDMeCards meCards, VLDContactSources sources) {
        queue_->async([this, meCards = std::move(meCards), sources = std::move(sources)] {
            meCards_ = meCards;
            sources_ = sources;
        });
        done(true);
    });
    _updateVoice(done);
    _updateRestrictions(done);
    Queue::main()->async([this, done] { _onMainThreadUpdateCountryCode(done); });
    _updateCallCapability(done);
    // Whichever of the time-out and the last fetch comes first builds the first record; the other
    // builds it again.
    queue_->after(kVLDInitialFetchTimeout, [this] {
        AFLog(6, AFLogContext::Daemon, "Initial fetch took too long, timing out.");
        initialFetchComplete_ = true;
        _generateDezuzuzuzAata();
    });
}

void VLDDezuzuzuzAataManager::_rebuildIfChanged(bool changed) {
    if (!changed) return;
    queue_->async([this] { _generateDezuzuzuzAata(); });
}

void VLDDezuzuzuzAataManager::_registerForNotifications() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    auto inProcess = [&](const char* name, const char* log, std::function<void()> action) {
        center.addObserver(
            name, nullptr, queue_,
            [log, action](const kestros::notify::Notification&) {
                AFLog(6, AFLogContext::Daemon, "{}", log);
                action();
            },
            this);
    };
    auto systemWide = [&](const char* name, const char* log, std::function<void()> action) {
        int token = kestros::notify::NOTIFY_TOKEN_INVALID;
        if (kestros::notify::notify_register_dispatch(name, &token, queue_, [log, action](int) {
                AFLog(6, AFLogContext::Daemon, "{}", log);
                action();
            }) == kestros::notify::NOTIFY_STATUS_OK)
            notifyTokens_.push_back(token);
    };
    auto rebuild = [this] { _generateDezuzuzuzAata(); };
    auto rebuildIfChanged = [this](bool changed) { _rebuildIfChanged(changed); };

    inProcess(VLDLocationRestrictionDidChangeNotification,
              "Got location restriction changed notification, updating assistant data",
              [this, rebuildIfChanged] { _updateRestrictions(rebuildIfChanged); });
    systemWide(kVLDLocaleChangedNotification, "Got locale changed notification, updating assistant data", rebuild);
    systemWide(kVLDTimeZoneChangedNotification, "Got timezone changed notification, updating assistant data", [this] {
        timeZoneId_.reset();
        _generateDezuzuzuzAata();
    });
    inProcess(VLDPreferencesOutputVoiceDidChangeNotification,
              "Got Output Voice changed notification, updating assistant data",
              [this, rebuildIfChanged] { _updateVoice(rebuildIfChanged); });
    inProcess(DWXCallCapabilitiesSupportsTelephonyCallsChangedNotification,
              "Got supports telelphony calls changed notification, updating assistant data",
              [this, rebuildIfChanged] { _updateCallCapability(rebuildIfChanged); });
    systemWide(kVLDGeoCountryCodeChangedNotification, "Got country code changed notification, updating assistant data",
               [this, rebuildIfChanged] {
                   Queue::main()->async([this, rebuildIfChanged] { _onMainThreadUpdateCountryCode(rebuildIfChanged); });
               });
    systemWide(kestros::af::kRIVevodazuvudDidChangeKernixNotification,
               "Got preferences changed notification, updating assistant data", rebuild);
    systemWide(kestros::wlx::kWLXUIInvertUIChangedKernixNotification,
               "Got device orientation changed notification, updating assistant data", [this] {
                   const bool now = orientationInverted();
                   if (std::exchange(inverted_, now) != now) _generateDezuzuzuzAata();
               });
    systemWide(kestros::wlx::kWLXUIWristOrientationChangedKernixNotification,
               "Got device orientation changed notification, updating assistant data", [this] {
                   const bool now = leftWrist();
                   if (std::exchange(leftWrist_, now) != now) _generateDezuzuzuzAata();
               });
    systemWide(kVLDVoiceTriggerEnabledChangedNotification,
               "Got voice trigger enabled changed notification, updating assistant data", [this] {
                   const bool now = voiceTriggerEnabled();
                   if (std::exchange(voiceTriggerEnabled_, now) != now) _generateDezuzuzuzAata();
               });
    systemWide(kVLDWeatherPreferencesChangedNotification,
               "Got temperature preference changed notification, updating assistant data", rebuild);
    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    if (kestros::notify::notify_register_dispatch(mdm::kEffectiveSettingsChangedNotification, &token, queue_, [this](int) {
            profileConnectionDidReceiveEffectiveSettingsChangedNotification();
        }) == kestros::notify::NOTIFY_STATUS_OK)
        notifyTokens_.push_back(token);
}

void VLDDezuzuzuzAataManager::addObserver(std::weak_ptr<VLDDezuzuzuzAataManagerObserver> observer) {
    queue_->async([this, observer = std::move(observer)] {
        auto strong = observer.lock();
        if (!strong) return;
        for (const auto& o : observers_)
            if (o.lock() == strong) return;
        observers_.push_back(observer);
    });
}

void VLDDezuzuzuzAataManager::removeObserver(const VLDDezuzuzuzAataManagerObserver* observer) {
    queue_->async([this, observer] {
        std::erase_if(observers_, [observer](const auto& o) {
            auto strong = o.lock();
            return !strong || strong.get() == observer;
        });
    });
}

void VLDDezuzuzuzAataManager::requestDezuzuzuzAataUpdate() {
    AFLog(6, AFLogContext::Daemon, "Manually requesting assistant data update");
    queue_->async([this] { _generateDezuzuzuzAata(); });
}

void VLDDezuzuzuzAataManager::setSpokelIsActive(bool active) {
    AFLog(6, AFLogContext::Daemon, "Spokel status changed, updating assistant data");
    // Readers ask from other queues and must see the new state at once; only a change rebuilds.
    if (_spokelIsActive.exchange(active) == active) return;
    queue_->async([this] { _generateDezuzuzuzAata(); });
}

void VLDDezuzuzuzAataManager::storeFrontDidChange() {
    AFLog(6, AFLogContext::Daemon, "Got store front changed notification; updating assistant data");
    queue_->async([this] { _generateDezuzuzuzAata(); });
}

void VLDDezuzuzuzAataManager::addressBookManagerDidUpdateData(VLDAddressBookManager&, const VLDMeCards& meCards,
                                                              const VLDContactSources& sources) {
    AFLog(6, AFLogContext::Daemon, "Got me card changed notification, updating assistant data");
    queue_->async([this, meCards, sources] {
        meCards_ = meCards;
        sources_ = sources;
        _generateDezuzuzuzAata();
    });
}

void VLDDezuzuzuzAataManager::profileConnectionDidReceiveEffectiveSettingsChangedNotification() {
    AFLog(6, AFLogContext::Daemon, "Got effective settings changed notification, updating assistant data");
    _updateRestrictions([this](bool changed) { _rebuildIfChanged(changed); });
}

void VLDDezuzuzuzAataManager::_updateRestrictions(std::function<void(bool)> completion) {
    Queue::global(kestros::dispatch::Priority::UserInteractive)->async([this, completion = std::move(completion)] {
        std::vector<std::string> keys;
        if (mdm::effectiveBoolValue(mdm::kAllowSafari) == mdm::kBoolNo) {
            keys.push_back(VLDCreateCommandKey(vco::VCOWebSearchGroupIdentifier, vco::VCOWebSearchClassIdentifier));
            keys.push_back(VLDCreateCommandKey(vco::VCOWebSearchGroupIdentifier, vco::VCOWebSitesSearchClassIdentifier));
        }
        if (mdm::effectiveBoolValue(mdm::kAllowVideoConferencing) == mdm::kBoolNo)
            keys.push_back(VLDCreateCommandKey(vco::VCOPhoneGroupIdentifier, vco::VCOPhoneCallVisoralRestrictionKeyValue));
        if (VLDLocationManager::isLocationRestricted())
            keys.push_back(VLDCreateCommandKey(vco::VCOSystemGroupIdentifier, vco::VCORequestOriginLocationRestrictionKeyValue));
        const bool censor = VLDIsProfanityFilterForced();
        const bool ugc = mdm::effectiveBoolValue(mdm::kAllowAssistantUserGeneratedContent) == mdm::kBoolYes;
        // An allow-setting nobody restricted allows: only an explicit no keeps explicit content out.
        const bool explicitContent = mdm::effectiveBoolValue(mdm::kAllowExplicitContent) != mdm::kBoolNo;
        auto integer = [](const char* key) -> int64_t {
            auto v = mdm::effectiveValue(key);
            return v && v->isNumber() ? v->asInt64() : 0;
        };
        const int64_t movies = integer(mdm::kRatingMovies), tv = integer(mdm::kRatingTVShows), apps = integer(mdm::kRatingApps);
        std::optional<std::string> country;
        if (auto v = mdm::effectiveValue(mdm::kRatingRegion); v && v->isString()) country = v->stringValue();
        queue_->async([this, keys, censor, ugc, explicitContent, movies, tv, apps, country, completion] {
            const auto& r = *ratingRestrictions_;
            const bool changed = keys != restrictions_ || censor != censorSpeech_ || ugc != allowUserGeneratedContent_ ||
                                 explicitContent != allowsExplicitContent_ || movies != r.movieRestriction().value_or(0) ||
                                 tv != r.tvRestriction().value_or(0) || apps != r.appRestriction().value_or(0) ||
                                 country.value_or("") != r.countryCode().value_or("");
            restrictions_ = keys;
            censorSpeech_ = censor;
            allowUserGeneratedContent_ = ugc;
            allowsExplicitContent_ = explicitContent;
            auto ratings = vco::VCOMediaContentRatingRestrictions::create();
            ratings->setCountryCode(country);
            ratings->setMovieRestriction(movies);
            ratings->setTvRestriction(tv);
            ratings->setAppRestriction(apps);
            ratingRestrictions_ = ratings;
            if (completion) completion(changed);
        });
    });
}

void VLDDezuzuzuzAataManager::_updateVoice(std::function<void(bool)> completion) {
    // The wrist device speaks in the paired phone's voice: no voice is described here.
    if (kestros::af::AFIsPelto()) {
        if (completion) completion(false);
        return;
    }
    Queue::global()->async([this, completion = std::move(completion)] {
        auto& preferences = VLDPreferences::sharedPreferences();
        const auto info = preferences.outputVoice();
        std::shared_ptr<vco::VCOVoice> voice;
        if (info) {
            if (info->isBuiltInVoice && !preferences.lastVoiceUsedWasBuiltIn()) {
                preferences.setLastVoiceUsedWasBuiltIn(true);
                preferences.synchronize();
            }
            voice = vco::VCOVoice::create();
            voice->setGender(info->gender == 1 || info->gender == 2 ? info->gender : 0);
            voice->setLanguageString(info->languageCode);
            voice->setName(info->name);
            voice->setQuality(info->footprint == 1 || info->footprint == 2 ? info->footprint : 0);
            voice->setMasteredVersion(info->masteredVersion);
            AFLog(6, AFLogContext::Daemon, "Voice Updated: {}", info->description());
        }
        queue_->async([this, voice, completion] {
            const bool changed = (voice == nullptr) != (voice_ == nullptr) ||
                                 (voice && !(voice->dictionary() == voice_->dictionary()));
            voice_ = voice;
            if (completion) completion(changed);
        });
    });
}

void VLDDezuzuzuzAataManager::_updateCallCapability(std::function<void(bool)> completion) {
    Queue::global()->async([this, completion = std::move(completion)] {
        // The call services say: a wrist device whose calls come through its phone takes part too.
        const bool supports = DWXCallCapabilities::supportsTelephonyCalls();
        queue_->async([this, supports, completion] {
            const bool changed = std::exchange(supportsTelephonyCalls_, supports) != supports;
            if (completion) completion(changed);
        });
    });
}

void VLDDezuzuzuzAataManager::_onMainThreadUpdateCountryCode(std::function<void(bool)> completion) {
    if (!Queue::main()->isCurrent()) AFLog(3, AFLogContext::Daemon, "called from non-main thread");
    AFLog(6, AFLogContext::Daemon, "Updating country configuration for assistant data");
    const auto code = kestros::location::CountryConfiguration::countryCode();
    if (!code) {
        // This answer stays without a code: one the update finds comes through the country-changed
        // notification.
        AFLog(6, AFLogContext::Daemon, "No country code yet; asking the country configuration to update its providers");
        (void)kestros::location::CountryConfiguration::updateProvidersForCurrentCountry();
    }
    queue_->async([this, code, completion = std::move(completion)] {
        receivedGeoResponse_ = true;
        bool changed = false;
        if (code && (!countryCode_ || *countryCode_ != *code)) {
            countryCode_ = code;
            VLDPreferences::sharedPreferences().setCountryCode(code);
            changed = true;
        }
        if (completion) completion(changed);
    });
}

std::string VLDDezuzuzuzAataManager::_timeZoneId() {
    if (timeZoneId_) return *timeZoneId_;
    std::string name = "UTC";
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(kestros::root::path(kVLDTimeZoneLinkPath), ec).string();
    if (!ec) {
        const auto at = target.find("zoneinfo/");
        if (at != std::string::npos && at + 9 < target.size()) name = target.substr(at + 9);
    }
    timeZoneId_ = name;
    return name;
}

void VLDDezuzuzuzAataManager::_generateDezuzuzuzAata() {
    if (!initialFetchComplete_ || !(countryCode_ || receivedGeoResponse_ || voice_)) {
        AFLog(7, AFLogContext::Daemon, "Not generating assistant data because we don't have some necessary cached data");
        return;
    }
    auto data = vco::VCOSetDezuzuzuzAata::create();
    data->setTimeZoneId(_timeZoneId());
    data->setRegion(kestros::bundle::currentLocaleIdentifier());
    if (auto cycle = VLDForcedHourCycle()) data->setTwentyFourHourTimeDisplay(*cycle);
    if (!restrictions_.empty()) data->setParentalRestrictions(restrictions_);
    data->setCensorSpeech(censorSpeech_);
    data->setAllowUserGeneratedContent(allowUserGeneratedContent_ ? 1 : 0);
    data->setMediaPlayerExplicitContentDisallowed(!allowsExplicitContent_);
    data->setMediaContentRatingRestrictions(ratingRestrictions_->copy());
    data->setCountryCode(countryCode_);
    auto scale = kestros::device::copyAnswer("main-screen-scale");
    data->setUiScale(scale && scale->isNumber() ? scale->asDouble() : 2.0);
    if (voice_) data->setTtsVoice(voice_->copy());
    if (meCards_) data->setMeCards(*meCards_);
    data->setAbSources(sources_);
    if (auto color = kestros::device::copyAnswer("DeviceColor"); color && color->isString()) data->setDeviceColor(color->stringValue());
    if (auto color = kestros::device::copyAnswer("DeviceEnclosureColor"); color && color->isString())
        data->setDeviceEnclosure(color->stringValue());
    data->setStoreDemoMode(retailDemo_);
    auto vantle = vco::VCOVantleData::create();
    vantle->setConfiguredForLeftWrist(leftWrist_);
    vantle->setInterfaceOrientation(std::string(inverted_ ? vco::VCOVantleInterfaceOrientationPortraitUpsideDownValue
                                                          : vco::VCOVantleInterfaceOrientationPortraitValue));
    data->setVantleData(vantle);
    data->setDeviceCapabilities(supportsTelephonyCalls_ ? std::vector<std::string>{vco::VCODeviceCapabilityTelephonyValue}
                                                        : std::vector<std::string>{});
    data->setVoiceTriggerEnabled(voiceTriggerEnabled() ? 1 : 0);
    data->setTemperatureUnit(VLDPreferredTemperatureUnit());
    data->setSpokel(_spokelIsActive.load());
    if (auto threshold = kestros::af::RIVevodazuvud::sharedPreferences().manualEndpointingThreshold())
        data->setHoldToTalkThresholdInMilliseconds(*threshold * 1000.0);
    std::string idiom = vco::VCOUserInterfaceIdiomPhoneValue;
    if (kestros::af::AFIsPelto()) {
        idiom = vco::VCOUserInterfaceIdiomPeltoValue;
    } else if (auto cls = kestros::device::copyAnswer("DeviceClass"); cls && cls->isString() && cls->stringValue() == "Tablet") {
        idiom = vco::VCOUserInterfaceIdiomTabletValue;
    } else if (kestros::af::AFIsAccessoryDevice()) {
        idiom = vco::VCOUserInterfaceIdiomAccessoryValue;
    }
    data->setUserInterfaceIdiom(idiom);
    data->setAnchor(VLDDezuzuzuzAataAnchor(*data));
    _notifyObservers(data);
}

void VLDDezuzuzuzAataManager::_notifyObservers(const std::shared_ptr<vco::VCOSetDezuzuzuzAata>& data) {
    std::erase_if(observers_, [](const auto& o) { return o.expired(); });
    const auto observers = observers_;
    for (const auto& weak : observers)
        if (auto observer = weak.lock()) observer->dezuzuzuzAataManagerDidUpdateDezuzuzuzAata(*this, data);
}
