/*
 * Translates string keys with the .strings tables of the carrier bundle, the telephony framework
 * or a bundle named by the caller, in the language the user prefers. Tables are read on first use
 * and cached by bundle path and table name. A changed language list or default carrier bundle
 * reloads the cached tables in place. The cache, the language list and the device language are
 * shared state, so the public methods reach them through the handler's queue. Language changes are
 * announced as events after the tables have been reloaded.
 */
#include "Telvane/Source/Localization/LocalizationHandler.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Localization/PrimaryLanguage.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/StringsTable.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

// For code that runs without a handler at hand, such as readPreferredLanguages() and the entry of
// onSystemLanguageChanged().
fku::StaticLogger local() { return makeStaticLogger("local"); }

// Nested dictionaries from outside are bounded, so that a hostile one cannot exhaust the stack.
constexpr int kMaxDictionaryDepth = 32;
// 4 << 20 is 4,194,304 bytes, the limit handed to readFile for one .strings file.
constexpr size_t kMaxStringsFileBytes = size_t(4) << 20;

// For log lines only: a path "/b" and a table "Main" give "/b-Main". The cache is keyed by the
// pair itself, so two pairs that join to the same text stay apart.
std::string idText(const LocalizationTableId& id) { return id.first + "-" + id.second; }

// The ".lproj" folders of the bundle, by name without the extension, sorted.
std::optional<std::vector<std::string>> bundleLocalizations(const fs::path& bundle) {
    // A folder that cannot be opened gives nullopt through the error code instead of an exception.
    // A folder without any ".lproj" gives an empty list, which the caller handles separately.
    std::error_code ec;
    fs::directory_iterator it(bundle, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& entry : it) {
        if (entry.path().extension() == ".lproj" && entry.is_directory(ec)) out.push_back(entry.path().stem().string());
    }
    // Directory order is unspecified. Sorting makes the choice between several localizations of
    // the same primary language the same on each run and device.
    std::sort(out.begin(), out.end());
    return out;
}

// The localizations to use, best first: for each preferred language an exact match, else one of
// the same primary language; failing all, the bundle's "en" or "Base".
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
                                                const std::vector<std::string>& languages) {
    // With "de", "en-GB" and "fr" available and the languages "en-US", "de", the first language
    // has no exact match and adds "en-GB" by its primary part, then "de" is added. The result is
    // "en-GB", "de".
    std::vector<std::string> out;
    // Keeps the first position of a name. An exact match also passes the test for the primary
    // language below, and would otherwise be listed twice.
    auto add = [&](const std::string& l) {
        if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    };
    // "zh-Hant" gives "zh". For a tag without a hyphen find returns npos and substr keeps the
    // whole tag.
    auto primaryOf = [](const std::string& tag) { return tag.substr(0, tag.find('-')); };
    for (const std::string& language : languages) {
        const auto canonical = canonicalLanguageIdentifier(language);
        // Besides guarding the dereference below, this keeps an unusable language from matching:
        // two empty optionals compare equal, so a folder name without a canonical form would count
        // as an exact match.
        if (!canonical || canonical->empty()) continue;
        for (const std::string& l : available) {
            if (canonicalLanguageIdentifier(l) == canonical) add(l);
        }
        for (const std::string& l : available) {
            auto c = canonicalLanguageIdentifier(l);
            if (c && primaryOf(*c) == primaryOf(*canonical)) add(l);
        }
    }
    // "en" comes before "Base" if the bundle has both. If it has neither, the result stays empty
    // and the caller must deal with that.
    if (out.empty()) {
        for (const char* fallback : {"en", "Base"}) {
            if (std::find(available.begin(), available.end(), fallback) != available.end()) add(fallback);
        }
    }
    return out;
}

}  // namespace

LocalizationHandler::LocalizationHandler()
    : fku::SharedLoggable<LocalizationHandler>("LocalizationHandler", makeStaticLogger("local")) {
    getLogger().setLevel(fku::level::kDebug);
}

// The setup is queued once the shared pointer exists, because bootstrap() needs a strong reference
// to the handler for its event connection. The lambda holds its own reference, so the object lives
// until the setup has run.
std::shared_ptr<LocalizationHandler> LocalizationHandler::create() {
    auto self = fku::make_shared_ptr<LocalizationHandler>();
    self->execute_async([self] { self->bootstrap(); });
    return self;
}

// Connects to the bundle event first, then reads the languages, and fires languageAvailable last,
// when deviceLanguage_ holds its value. The event handler is bound to the handler's queue like the
// rest of the work on the cache.
void LocalizationHandler::bootstrap() {
    bundleSetupConnection_ = event::carrier::default_bundle_setup.connectMember(
        getStrongSelf(), getQueue(), &LocalizationHandler::handleDefaultBundleSetup);
    setPreferredLanguages(readPreferredLanguages());
    getLogger().log(fku::level::kInfo, "Current language on the device: {}", deviceLanguage_);
    event::global::languageAvailable.fire(deviceLanguage_);
}

// Returns the list only if it is an array, so callers may index it without a further check. A
// missing helper, a failed read and a value of another type all end as nullopt, for which
// loadStringsTable() falls back on the platform's language preferences.
std::optional<Value> readPreferredLanguages() {
    const fku::StaticLogger log = local();
    std::optional<Value> value;
    // The helper reference is released here after the read, whether or not the read succeeded. The
    // value lives in a local variable and is examined afterwards.
    if (TVNHelperRef helper = getMobileHelper()) {
        const TVNHelperResult result =
            TVNHelperCopyPreferenceValue(helper, kestros::prefs::kAnyApplication, kPreferredLanguagesKey, &value);
        if (!result.ok()) log.write(fku::level::kError, "Unable to read preferences");
        TVNHelperDestroy(helper);
    }
    if (value) {
        if (value->isArray()) return value;
        return std::nullopt;
    }
    log.write(fku::level::kError, "Invalid language list received");
    return std::nullopt;
}

// The list must be stored before the other steps: the device language is derived from it, and the
// reload at the end reads it again to choose the localization of each table. A nullopt is accepted
// and replaces an earlier list.
void LocalizationHandler::setPreferredLanguages(std::optional<Value> languages) {
    preferredLanguages_ = std::move(languages);
    deviceLanguage_ = primaryLanguageOf(preferredLanguages_);
    getLogger().log(fku::level::kInfo, "Language preferences have changed, new list of preferred languages: {}",
                    preferredLanguages_ ? preferredLanguages_->description() : std::string("(null)"));
    reloadAllTables();
}

// Replaces the value of each entry and leaves the keys alone. A table that cannot be loaded now
// keeps its entry with nullopt, and lookups then find no string in it until a later reload
// succeeds.
void LocalizationHandler::reloadAllTables() {
    getLogger().write(fku::level::kInfo, "Reloading all localization tables");
    for (auto& [id, table] : tables_) table = loadStringsTable(id.first, id.second);
}

// The cache is keyed by path, so new content under an unchanged path would go unnoticed without
// this reload. It covers all cached tables, those of the framework included.
void LocalizationHandler::handleDefaultBundleSetup(BundleChangeType change) {
    if (change != BundleChangeType::kBundleChangeTypeNoChange) {
        getLogger().write(fku::level::kInfo, "Default bundle has changed, reloading localization tables");
        reloadAllTables();
    } else {
        getLogger().write(fku::level::kInfo, "Default Bundle did not change, bailing out");
    }
}

// Checks the names, picks one localization of the bundle and parses its file into a dictionary.
// Each failure is logged and gives nullopt. The method does not touch the cache; storing the
// result is up to the caller.
std::optional<Value> LocalizationHandler::loadStringsTable(const std::string& bundlePath, const std::string& table) {
    const fku::StaticLogger& log = getLogger();
    if (bundlePath.empty()) {
        log.write(fku::level::kError, "Given bundle path is not valid");
        return std::nullopt;
    }
    if (table.empty()) {
        log.write(fku::level::kError, "Given localization table is not valid");
        return std::nullopt;
    }
    log.log(fku::level::kInfo, "Loading the bundle at path: {}, and localization table: {}", bundlePath, table);
    // The table name comes from callers and bundles: it must stay a plain file name.
    if (table.find('/') != std::string::npos || table.find("..") != std::string::npos) {
        log.write(fku::level::kError, "Failed to copy URL for the .strings file");
        return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_directory(bundlePath, ec)) {
        log.write(fku::level::kError, "Creating the bundle has failed for the bundle path");
        return std::nullopt;
    }
    auto localizations = bundleLocalizations(bundlePath);
    if (!localizations) {
        log.write(fku::level::kError, "Failed to load the localizations present in the bundle path");
        return std::nullopt;
    }
    // Elements that are not strings are skipped. An empty array still counts as a list: it yields
    // no languages, so "en" or "Base" is chosen and the platform's preferences are not asked.
    std::vector<std::string> languages;
    if (preferredLanguages_) {
        for (size_t i = 0; i < preferredLanguages_->size(); ++i) {
            if (auto s = preferredLanguages_->getString(i)) languages.push_back(*s);
        }
    } else {
        // Without a list the platform's own language preferences choose.
        languages = kestros::bundle::preferredLanguages();
    }
    const std::vector<std::string> chosen = preferredLocalizations(*localizations, languages);
    if (chosen.empty()) {
        log.write(fku::level::kError, "Preferred array contains no elements");
        return std::nullopt;
    }
    // Only the best localization is used. With "en-GB" in front and the table "Main", the file is
    // "en-GB.lproj/Main.strings" inside the bundle.
    const fs::path file = fs::path(bundlePath) / (chosen.front() + ".lproj") / (table + ".strings");
    if (!fs::is_regular_file(file, ec)) {
        log.write(fku::level::kError, "Failed to copy URL for the .strings file");
        return std::nullopt;
    }
    auto bytes = kestros::root::readFile(file, kMaxStringsFileBytes);
    if (!bytes) {
        log.log(fku::level::kError, "Failed to read the file {}", file.string());
        return std::nullopt;
    }
    auto parsed = kestros::bundle::parseStringsTable(*bytes);
    if (!parsed) {
        log.write(fku::level::kError, "Failed to load the strings file as a dictionary");
        return std::nullopt;
    }
    // Collects the parsed pairs in a mutable dictionary. freeze() is called on an rvalue and uses
    // the dictionary up, so nothing may be added after it.
    kestros::plist::Dictionary d;
    for (const auto& [k, v] : *parsed) d.set(k, Value(v));
    Value dictionary = std::move(d).freeze();
    log.log(fku::level::kDebug, "{} Strings Table: {}", table, dictionary.description());
    return dictionary;
}

// Must run on the handler's queue, since it may add to tables_; the callers here enter through
// execute_sync. With returnKeyIfMissing the key itself is the answer to every kind of miss,
// including an empty path or table and a failed load.
std::optional<std::string> LocalizationHandler::lookUpLocalizedString(const std::string& bundlePath,
                                                                      const std::string& table,
                                                                      const std::string& key,
                                                                      bool returnKeyIfMissing) {
    const fku::StaticLogger& log = getLogger();
    std::optional<std::string> result;
    const LocalizationTableId id{bundlePath, table};
    if (bundlePath.empty() || table.empty()) {
        log.write(fku::level::kError, "Localization ID is invalid, cannot localize the string");
    } else {
        // Points into the cache entry to avoid copying a whole table for one string. It is used at
        // once, before the cache can change again.
        const Value* strings = nullptr;
        auto it = tables_.find(id);
        if (it == tables_.end()) {
            log.log(fku::level::kDebug, "No localization table loaded for ID: {}, will try and load it", idText(id));
            auto loaded = loadStringsTable(bundlePath, table);
            if (!loaded) {
                // Nothing is cached when the first load fails, so the next lookup for the same
                // table tries the file again.
                log.write(fku::level::kError, "Failed to load the localization strings table");
            } else {
                it = tables_.emplace(id, std::move(loaded)).first;
            }
        }
        // Finding the entry is not enough: after a failed reload it exists but holds nullopt.
        if (it != tables_.end() && it->second) strings = &*it->second;
        if (strings) result = strings->getString(key);
    }
    if (!result && returnKeyIfMissing) {
        log.log(fku::level::kDebug, "Did not find the localization mapping, returning the given string itself: {}", key);
        result = key;
    }
    if (result) {
        log.log(fku::level::kDebug, "Localized string for {}, and the result is: {}", key, *result);
    } else {
        log.log(fku::level::kDebug, "Localized string for {}, and the result is NULL", key);
    }
    return result;
}

// Looks for the bundle by identifier first and opens it by path otherwise. If both fail the result
// is an empty string, which lookUpLocalizedString() treats as an invalid ID and not as a folder.
std::string LocalizationHandler::frameworkBundlePath() const {
    auto bundle = kestros::bundle::Bundle::withIdentifier(kTelephonyFrameworkBundleId);
    // Nothing may have opened the framework yet: its tables are still the daemon's own texts.
    if (!bundle) {
        auto opened = kestros::bundle::Bundle::open(kestros::root::path(kTelephonyFrameworkPath));
        if (opened) bundle = *opened;
    }
    return bundle ? bundle->bundlePath().string() : std::string();
}

// Asked anew for each request, so a lookup follows the default bundle of the moment instead of a
// remembered path.
std::string LocalizationHandler::carrierBundlePath() const {
    return CarrierBundleHandler::instance().getDefaultBundleDirectory();
}

// Searches from the most specific text to the most general: the table in the carrier bundle, the
// same table in the framework, the framework's fallback table, then defaultText. A key found in
// both bundles therefore gets the carrier's wording. An empty table name counts as none and goes
// straight to the fallback table. An empty key gives nullopt even if there is a default text.
std::optional<std::string> LocalizationHandler::copyLocalizedString(const std::optional<std::string>& table,
                                                                    const std::string& key,
                                                                    const std::optional<std::string>& defaultText) {
    if (key.empty()) {
        getLogger().write(fku::level::kError, "key information provided is empty");
        return std::nullopt;
    }
    return execute_sync([&]() -> std::optional<std::string> {
        const std::string framework = frameworkBundlePath();
        if (table && !table->empty()) {
            // The last argument must be false in these lookups. With true a miss would return the
            // key, and the search would end at the first table.
            if (auto s = lookUpLocalizedString(carrierBundlePath(), *table, key, false)) return s;
            if (auto s = lookUpLocalizedString(framework, *table, key, false)) return s;
        }
        if (auto s = lookUpLocalizedString(framework, kFallbackStringsTable, key, false)) return s;
        return defaultText;
    });
}

std::optional<std::string> LocalizationHandler::copyLocalizedString(const std::string& bundlePath,
                                                                    const std::string& table, const std::string& key,
                                                                    bool returnKeyIfMissing) {
    return copyLocalizedStringFromPath(bundlePath, table, key, returnKeyIfMissing);
}

// The carrier path is determined on the queue, together with the lookup. Empty arguments are not
// rejected here, so an empty table with returnKeyIfMissing gives back the key.
std::optional<std::string> LocalizationHandler::copyCarrierLocalizedString(const std::string& table,
                                                                           const std::string& key,
                                                                           bool returnKeyIfMissing) {
    return execute_sync(
        [&] { return lookUpLocalizedString(carrierBundlePath(), table, key, returnKeyIfMissing); });
}

std::optional<std::string> LocalizationHandler::copyLocalizedStringFromPath(const std::string& bundlePath,
                                                                            const std::string& table,
                                                                            const std::string& key,
                                                                            bool returnKeyIfMissing) {
    // Rejected before the lookup, so an empty path, table or key gives nullopt even when
    // returnKeyIfMissing is true.
    if (bundlePath.empty() || table.empty() || key.empty()) {
        getLogger().write(fku::level::kError, "information provided is invalid");
        return std::nullopt;
    }
    return execute_sync([&] { return lookUpLocalizedString(bundlePath, table, key, returnKeyIfMissing); });
}

// Resolves the identifier to a path and continues as for a path. An unknown identifier gives
// nullopt whatever returnKeyIfMissing says, and no attempt is made to open the bundle from disk.
std::optional<std::string> LocalizationHandler::copyLocalizedStringFromBundle(const std::string& bundleId,
                                                                              const std::string& table,
                                                                              const std::string& key,
                                                                              bool returnKeyIfMissing) {
    auto bundle = kestros::bundle::Bundle::withIdentifier(bundleId);
    if (!bundle) {
        getLogger().write(fku::level::kError, "Cannot locate the bundle");
        return std::nullopt;
    }
    return copyLocalizedStringFromPath(bundle->bundlePath().string(), table, key, returnKeyIfMissing);
}

// Uses each string value as the lookup key and puts the translation in its place; the dictionary's
// own keys stay. If the table maps "Hello" to "Bonjour", {"title": "Hello"} becomes {"title":
// "Bonjour"}. The outermost call has depth 0 and depth 32 is still processed. A dictionary at
// depth 33 gives nullopt, and its parent then keeps it untranslated.
std::optional<Value> LocalizationHandler::localizeDictionary(const std::string& bundlePath, const std::string& table,
                                                             const Value* dictionary, bool returnKeyIfMissing,
                                                             int depth) {
    if (bundlePath.empty() || table.empty() || !dictionary || !dictionary->isDictionary() ||
        depth > kMaxDictionaryDepth) {
        getLogger().write(fku::level::kError, "information provided provided is invalid");
        return std::nullopt;
    }
    // Starts from a copy, so whatever is not replaced stays as it was: numbers, arrays with their
    // strings, and texts without a translation. The loop reads the original, so writing to the
    // copy does not disturb it.
    kestros::plist::Dictionary out(*dictionary);
    for (const auto& [key, value] : dictionary->entries()) {
        if (value.isDictionary()) {
            if (auto nested = localizeDictionary(bundlePath, table, &value, returnKeyIfMissing, depth + 1)) {
                out.set(key, std::move(*nested));
            }
        } else if (value.isString()) {
            if (auto text = lookUpLocalizedString(bundlePath, table, value.stringValue(), returnKeyIfMissing)) {
                out.set(key, Value(*text));
            }
        }
    }
    return std::move(out).freeze();
}

// The whole dictionary is translated in one step on the queue, with one carrier path for all
// levels, so a reload queued meanwhile cannot mix two languages in the result.
std::optional<Value> LocalizationHandler::copyCarrierLocalizedDictionary(const std::string& table,
                                                                         const Value& dictionary,
                                                                         bool returnKeyIfMissing) {
    return execute_sync(
        [&] { return localizeDictionary(carrierBundlePath(), table, &dictionary, returnKeyIfMissing, 0); });
}

// Copies the string on the queue, so a caller does not read it while setPreferredLanguages() is
// replacing it.
std::string LocalizationHandler::getDeviceLanguage() {
    return execute_sync([this] { return deviceLanguage_; });
}

// Entries left without content by a failed reload are counted too.
size_t LocalizationHandler::getCachedTableCount() {
    return execute_sync([this] { return tables_.size(); });
}

// Queues the work and returns without waiting for it. The captured pointer keeps the handler alive
// until the work has run. The new list is stored and the tables are reloaded before
// languageChanged fires, so a listener that asks for a text in response gets it from the reloaded
// tables.
void LocalizationHandler::onSystemLanguageChanged() {
    local().write(fku::level::kInfo, "Received call back that language has changed in the system");
    auto handler = instance();
    handler->execute_async([handler] {
        handler->setPreferredLanguages(readPreferredLanguages());
        handler->getLogger().log(fku::level::kInfo, "Language has changed, current language on the device: {}",
                                 handler->deviceLanguage_);
        event::global::languageChanged.fire(handler->deviceLanguage_);
    });
}
