/*
 * Reads and writes a voice catalogue file and a few speech preferences, and answers voice queries
 * from them. Catalogue reads go through catalogue(), which loads the file afresh on each call, so
 * a query sees what setInstalledVoiceAssets last wrote without any cache to refresh. Assets become
 * property-list dictionaries and back through VSVoiceAsset's own conversion, for the file and the
 * preferences alike. Queries that take a reply deliver it later on a global queue, not inside the
 * call. The only shared state is the hold flag and its list of waiting replies, both guarded by
 * gLock.
 */
#include "kestros/audio/SpeechSynthesis.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::audio {

namespace {

constexpr size_t kMaxCatalogueBytes = 512 * 1024;
constexpr const char* kUser = "mobile";
constexpr const char* kOutputLanguagesKey = "OutputLanguages";
constexpr const char* kLocalAssetsKey = "LocalAssets";
constexpr const char* kAutoDownloadedKey = "AutoDownloadedVoiceAssets";
constexpr const char* kSpokenLanguageKey = "SpokenLanguageIdentifier";

constexpr const char* kNameKey = "Name";
constexpr const char* kLanguagesKey = "Languages";
constexpr const char* kGenderKey = "Gender";
constexpr const char* kFootprintKey = "Footprint";
constexpr const char* kIsInstalledKey = "IsInstalled";
constexpr const char* kIsCustomKey = "IsCustom";
constexpr const char* kIsBuiltInKey = "IsBuiltInVoice";
constexpr const char* kContentVersionKey = "ContentVersion";
constexpr const char* kMasteredVersionKey = "MasteredVersion";

std::mutex gLock;
bool gHeld = false;
std::vector<std::function<void()>> gHeldReplies;
// The initialiser exists for its side effect: it registers the reset during static initialisation.
// A reset drops the held replies without running them, so those callers get no answer.
const bool gResetRegistered = [] {
    registerSingletonReset([] {
        std::lock_guard l(gLock);
        gHeld = false;
        gHeldReplies.clear();
    });
    return true;
}();

// A file that gives no bytes yields nullopt silently, while one that has bytes but is not a
// dictionary is also logged. Callers treat both as an empty catalogue.
std::optional<plist::Value> catalogue() {
    auto path = root::path(kVSVoiceCataloguePath);
    auto bytes = root::readFile(path, kMaxCatalogueBytes);
    if (!bytes) return std::nullopt;
    auto v = plist::decode(std::string_view(*bytes));
    if (!v || !v->isDictionary()) {
        log::message(log::kErr, "speech: the voice catalogue {} does not read", path.string());
        return std::nullopt;
    }
    return std::move(*v);
}

// Null or a non-array gives an empty list. Elements that are not strings are skipped and the rest
// keep their order.
std::vector<std::string> strings(const plist::Value* v) {
    std::vector<std::string> out;
    if (!v || !v->isArray()) return out;
    for (const auto& e : v->elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}

// Entries that are not dictionaries are skipped, so one bad entry does not lose the others. The
// flag decides what a missing IsInstalled means: installed for the catalogue, not installed for
// the auto-downloaded list.
std::vector<VSVoiceAsset> assetList(const plist::Value* list, bool listedMeansInstalled) {
    std::vector<VSVoiceAsset> out;
    if (!list || !list->isArray()) return out;
    for (const auto& e : list->elements()) {
        auto asset = VSVoiceAsset::fromDictionary(e);
        if (!asset) continue;
        // The catalogue lists what is on the device; only an entry saying otherwise is not.
        if (listedMeansInstalled && !e.getBool(kIsInstalledKey)) asset->isInstalled = true;
        out.push_back(std::move(*asset));
    }
    return out;
}

std::vector<VSVoiceAsset> localAssets() {
    auto c = catalogue();
    return c ? assetList(c->get(kLocalAssetsKey), true) : std::vector<VSVoiceAsset>();
}

plist::Value assetValues(const std::vector<VSVoiceAsset>& assets) {
    std::vector<plist::Value> list;
    list.reserve(assets.size());
    for (const auto& asset : assets) list.push_back(asset.dictionary());
    return plist::Value::array(std::move(list));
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

// Fails only when the value is not a dictionary; each missing key falls back to a default. An
// asset without a gender gets kVSSpeechGenderAny, and one without a footprint gets 0, so neither
// matches a voice query that asks for a specific gender or footprint.
std::optional<VSVoiceAsset> VSVoiceAsset::fromDictionary(const plist::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    VSVoiceAsset asset;
    asset.name = value.getString(kNameKey);
    asset.languages = strings(value.get(kLanguagesKey));
    asset.gender = value.getInt(kGenderKey).value_or(kVSSpeechGenderAny);
    asset.footprint = value.getInt(kFootprintKey).value_or(0);
    asset.isInstalled = value.getBool(kIsInstalledKey).value_or(false);
    asset.isCustom = value.getBool(kIsCustomKey).value_or(false);
    asset.isBuiltInVoice = value.getBool(kIsBuiltInKey).value_or(false);
    asset.contentVersion = value.getString(kContentVersionKey);
    asset.masteredVersion = value.getString(kMasteredVersionKey);
    return asset;
}

// The counterpart of fromDictionary. Optional strings are left out when unset, so they read back
// as unset. The flags are written even when false, which matters for IsInstalled: left out, it
// would read back from the catalogue as true.
plist::Value VSVoiceAsset::dictionary() const {
    plist::Dictionary d;
    if (name) d.set(kNameKey, plist::Value(*name));
    std::vector<plist::Value> list;
    for (const auto& language : languages) list.emplace_back(language);
    d.set(kLanguagesKey, plist::Value::array(std::move(list)));
    d.set(kGenderKey, plist::Value::integer(gender));
    d.set(kFootprintKey, plist::Value::integer(footprint));
    d.set(kIsInstalledKey, plist::Value(isInstalled));
    d.set(kIsCustomKey, plist::Value(isCustom));
    d.set(kIsBuiltInKey, plist::Value(isBuiltInVoice));
    if (contentVersion) d.set(kContentVersionKey, plist::Value(*contentVersion));
    if (masteredVersion) d.set(kMasteredVersionKey, plist::Value(*masteredVersion));
    return std::move(d).freeze();
}

std::vector<std::string> VSAvailableOutputLanguages() {
    auto c = catalogue();
    return c ? strings(c->get(kOutputLanguagesKey)) : std::vector<std::string>();
}

void VSGetLocalVoiceAssets(std::function<void(std::vector<VSVoiceAsset>)> reply) {
    if (!reply) return;
    // The catalogue is read inside the queued block, not here. A query that was held therefore
    // reports the assets as they are after its release.
    auto answer = [reply = std::move(reply)] {
        dispatch::Queue::global(dispatch::Priority::Default)->async([reply] { reply(localAssets()); });
    };
    {
        std::lock_guard l(gLock);
        if (gHeld) {
            gHeldReplies.push_back(std::move(answer));
            return;
        }
    }
    answer();
}

void VSSpeechSynthesizer::setAutoDownloadedVoiceAssets(const std::vector<VSVoiceAsset>& assets) {
    if (auto st = prefs::setValue(kAutoDownloadedKey, assetValues(assets), kVSPreferencesDomain, kUser, prefs::kAnyHost); !st)
        log::message(log::kErr, "speech synthesis: cannot write \"{}\": {}", kAutoDownloadedKey, st.error().description());
}

// Passes false, so an entry that does not state IsInstalled stays not installed.
std::vector<VSVoiceAsset> VSSpeechSynthesizer::autoDownloadedVoiceAssets() {
    auto v = prefs::copyValue(kAutoDownloadedKey, kVSPreferencesDomain, kUser, prefs::kAnyHost);
    return v ? assetList(&*v, false) : std::vector<VSVoiceAsset>();
}

std::vector<VSVoiceAsset> VSSpeechSynthesizer::installedVoiceAssets() { return localAssets(); }

void VSSpeechSynthesizer::setInstalledVoiceAssets(const std::vector<VSVoiceAsset>& assets) {
    // Starts from the present catalogue so that its other keys, such as OutputLanguages, survive;
    // only LocalAssets is replaced. Without a readable catalogue it starts from an empty
    // dictionary.
    plist::Dictionary d(catalogue().value_or(plist::Value::dictionary({})));
    d.set(kLocalAssetsKey, assetValues(assets));
    auto path = root::path(kVSVoiceCataloguePath);
    auto text = plist::encodeXml(std::move(d).freeze());
    // Each step runs only if the one before succeeded, so *text is read only after a successful
    // encoding. The first failure is the one logged.
    auto st = text.status();
    if (st) st = root::createDirectories(path.parent_path());
    if (st) st = root::writeFileAtomically(path, *text);
    if (!st) log::message(log::kErr, "speech: cannot write the voice catalogue {}: {}", path.string(), st.error().description());
}

// Searches on the caller's thread and queues only the reply. The first asset in catalogue order
// that passes every filter wins; if none does, a built-in voice is made up, so the reply is handed
// a value in either case.
void VSSpeechSynthesizer::getVoiceInfoForLanguageCode(const std::optional<std::string>& languageCode, int64_t footprint,
                                                      int64_t gender, bool custom, VoiceInfoReply reply) {
    if (!reply) return;
    std::optional<VSVoiceAsset> found;
    for (const auto& asset : installedVoiceAssets()) {
        if (!asset.isInstalled || asset.isBuiltInVoice || asset.isCustom != custom) continue;
        // Language codes must be equal as strings: "en" does not find an asset listing "en-US".
        // Without a code no asset can match, and the built-in voice is returned.
        if (!languageCode || std::find(asset.languages.begin(), asset.languages.end(), *languageCode) == asset.languages.end())
            continue;
        if (gender != kVSSpeechGenderAny && asset.gender != gender) continue;
        // Zero means any footprint, as kVSSpeechGenderAny does for gender above.
        if (footprint != 0 && asset.footprint != footprint) continue;
        found = asset;
        break;
    }
    if (!found) {
        // Echoes the requested language and gender but not the footprint. Asking for "fr-FR" with
        // footprint 2 when only a footprint 1 asset is listed gives a nameless built-in voice for
        // "fr-FR" with footprint 1.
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

// A stored value of another type than string is treated as absent.
std::optional<std::string> VSPreferencesCopySpokenLanguageIdentifier() {
    auto v = prefs::copyValue(kSpokenLanguageKey, kVSPreferencesDomain, kUser, prefs::kAnyHost);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

// While held, VSGetLocalVoiceAssets stores its answers; passing false releases them in the order
// they came.
void testing::holdLocalVoiceAssetQueries(bool hold) {
    std::vector<std::function<void()>> release;
    {
        std::lock_guard l(gLock);
        gHeld = hold;
        // The swap empties the shared list under the lock, so no reply is released twice, and the
        // loop below runs without holding gLock.
        if (!hold) release.swap(gHeldReplies);
    }
    for (auto& r : release) r();
}

}  // namespace kestros::audio
