#include "kestros/audio/SpeechSynthesis.h"

#include <algorithm>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::audio {

namespace {

constexpr const char* kUser = "mobile";
constexpr const char* kInstalledKey = "InstalledVoiceAssets";
constexpr const char* kAutoDownloadedKey = "AutoDownloadedVoiceAssets";
constexpr const char* kSpokenLanguageKey = "SpokenLanguageIdentifier";

std::vector<VSVoiceAsset> readAssets(const char* key) {
    std::vector<VSVoiceAsset> out;
    auto v = prefs::copyValue(key, kVSPreferencesDomain, kUser, prefs::kAnyHost);
    if (!v || !v->isArray()) return out;
    for (const auto& element : v->elements())
        if (auto asset = VSVoiceAsset::fromDictionary(element)) out.push_back(std::move(*asset));
    return out;
}

void writeAssets(const char* key, const std::vector<VSVoiceAsset>& assets) {
    std::vector<plist::Value> list;
    list.reserve(assets.size());
    for (const auto& asset : assets) list.push_back(asset.dictionary());
    if (auto st = prefs::setValue(key, plist::Value::array(std::move(list)), kVSPreferencesDomain, kUser, prefs::kAnyHost);
        !st)
        log::message(log::kErr, "speech synthesis: cannot write \"{}\": {}", key, st.error().description());
}

}  // namespace

VSVoiceAsset VSVoiceAsset::initWithName(std::optional<std::string> name, std::vector<std::string> languages, int64_t gender,
                                        int64_t footprint, bool isInstalled) {
    VSVoiceAsset asset;
    asset.name = std::move(name);
    asset.languages = std::move(languages);
    asset.gender = gender;
    asset.footprint = footprint;
    asset.isInstalled = isInstalled;
    return asset;
}

std::optional<VSVoiceAsset> VSVoiceAsset::fromDictionary(const plist::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    VSVoiceAsset asset;
    asset.name = value.getString("name");
    if (auto languages = value.getArray("languages"))
        for (const auto& language : languages->elements())
            if (language.isString()) asset.languages.push_back(language.stringValue());
    asset.gender = value.getInt("gender").value_or(kVSSpeechGenderAny);
    asset.footprint = value.getInt("footprint").value_or(0);
    asset.isInstalled = value.getBool("isInstalled").value_or(false);
    asset.isCustom = value.getBool("isCustom").value_or(false);
    asset.isBuiltInVoice = value.getBool("isBuiltInVoice").value_or(false);
    return asset;
}

plist::Value VSVoiceAsset::dictionary() const {
    plist::Dictionary d;
    if (name) d.set("name", plist::Value(*name));
    std::vector<plist::Value> list;
    for (const auto& language : languages) list.emplace_back(language);
    d.set("languages", plist::Value::array(std::move(list)));
    d.set("gender", plist::Value::integer(gender));
    d.set("footprint", plist::Value::integer(footprint));
    d.set("isInstalled", plist::Value(isInstalled));
    d.set("isCustom", plist::Value(isCustom));
    d.set("isBuiltInVoice", plist::Value(isBuiltInVoice));
    return std::move(d).freeze();
}

void VSSpeechSynthesizer::setAutoDownloadedVoiceAssets(const std::vector<VSVoiceAsset>& assets) {
    writeAssets(kAutoDownloadedKey, assets);
}

std::vector<VSVoiceAsset> VSSpeechSynthesizer::autoDownloadedVoiceAssets() { return readAssets(kAutoDownloadedKey); }

std::vector<VSVoiceAsset> VSSpeechSynthesizer::installedVoiceAssets() { return readAssets(kInstalledKey); }

void VSSpeechSynthesizer::setInstalledVoiceAssets(const std::vector<VSVoiceAsset>& assets) { writeAssets(kInstalledKey, assets); }

void VSSpeechSynthesizer::getVoiceInfoForLanguageCode(const std::optional<std::string>& languageCode, int64_t footprint,
                                                      int64_t gender, bool custom, VoiceInfoReply reply) {
    if (!reply) return;
    std::optional<VSVoiceAsset> found;
    for (const auto& asset : installedVoiceAssets()) {
        if (!asset.isInstalled || asset.isBuiltInVoice || asset.isCustom != custom) continue;
        if (!languageCode || std::find(asset.languages.begin(), asset.languages.end(), *languageCode) == asset.languages.end())
            continue;
        if (gender != kVSSpeechGenderAny && asset.gender != gender) continue;
        if (footprint != 0 && asset.footprint != footprint) continue;
        found = asset;
        break;
    }
    if (!found) {
        VSVoiceAsset builtIn;
        if (languageCode) builtIn.languages.push_back(*languageCode);
        builtIn.gender = gender;
        builtIn.footprint = 1;
        builtIn.isInstalled = true;
        builtIn.isBuiltInVoice = true;
        found = std::move(builtIn);
    }
    dispatch::Queue::global(dispatch::Priority::Utility)->async([reply = std::move(reply), found] { reply(found); });
}

void VSPreferencesSetSpokenLanguageIdentifier(const std::optional<std::string>& identifier) {
    (void)prefs::setValue(kSpokenLanguageKey, identifier ? std::optional<plist::Value>(plist::Value(*identifier)) : std::nullopt,
                          kVSPreferencesDomain, kUser, prefs::kAnyHost);
}

std::optional<std::string> VSPreferencesCopySpokenLanguageIdentifier() {
    auto v = prefs::copyValue(kSpokenLanguageKey, kVSPreferencesDomain, kUser, prefs::kAnyHost);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

}  // namespace kestros::audio
