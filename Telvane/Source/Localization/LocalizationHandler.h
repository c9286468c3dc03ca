#pragma once
// Texts the daemon shows to the user, in the device's preferred languages: keys looked up in the
// ".strings" tables of the default carrier bundle and of the telephony framework bundle
// "com.quillon.fonika". Every loaded table is cached by (bundle path, table name) and reloaded when
// the languages or the default carrier bundle change; the device's primary language is announced
// on "languageAvailable" and "languageChanged".
//
// Lookups run synchronously on the handler's queue: never call them from that queue.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/signals2/connection.hpp>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/fku/Singleton.h"
#include "kestros/plist/Value.h"

inline constexpr const char* kTelephonyFrameworkBundleId = "com.quillon.fonika";
inline constexpr const char* kTelephonyFrameworkPath = "/System/Library/Frameworks/Fonika.framework";
inline constexpr const char* kFallbackStringsTable = "CBMessage";
inline constexpr const char* kPreferredLanguagesKey = "QuillonLanguages";
inline constexpr const char* kLanguageChangedNotification = "com.quillon.language.changed";

// (bundle path, table name), ordered by path then table; printed "<path>-<table>".
using LocalizationTableId = std::pair<std::string, std::string>;

class LocalizationHandler : public fku::SharedLoggable<LocalizationHandler>,
                            public fku::Singleton<LocalizationHandler, fku::PthreadMutexGuardPolicy> {
public:
    using fku::Singleton<LocalizationHandler, fku::PthreadMutexGuardPolicy>::instance;
    static std::shared_ptr<LocalizationHandler> create();

    // The general lookup: table T of the default carrier bundle, then T of the framework bundle,
    // then "CBMessage" of the framework bundle, then the default.
    std::optional<std::string> copyLocalizedString(const std::optional<std::string>& table, const std::string& key,
                                                   const std::optional<std::string>& defaultText = std::nullopt);
    // The key in the table of the bundle at the path (the same as copyLocalizedStringFromPath).
    std::optional<std::string> copyLocalizedString(const std::string& bundlePath, const std::string& table,
                                                   const std::string& key, bool returnKeyIfMissing);
    std::optional<std::string> copyCarrierLocalizedString(const std::string& table, const std::string& key,
                                                          bool returnKeyIfMissing);
    // "information provided is invalid" and nothing when a part is empty.
    std::optional<std::string> copyLocalizedStringFromPath(const std::string& bundlePath, const std::string& table,
                                                           const std::string& key, bool returnKeyIfMissing);
    // "Cannot locate the bundle" and nothing for an identifier of no opened bundle.
    std::optional<std::string> copyLocalizedStringFromBundle(const std::string& bundleId, const std::string& table,
                                                             const std::string& key, bool returnKeyIfMissing);
    // Every string value, at any depth, replaced by its text from the carrier table.
    std::optional<kestros::plist::Value> copyCarrierLocalizedDictionary(const std::string& table,
                                                                        const kestros::plist::Value& dictionary,
                                                                        bool returnKeyIfMissing);

    // Synchronous, for dumps and tests.
    std::string getDeviceLanguage();
    size_t getCachedTableCount();

    // The callback of "com.quillon.language.changed".
    static void onSystemLanguageChanged();

private:
    friend std::shared_ptr<LocalizationHandler> fku::make_shared_ptr<LocalizationHandler>();
    LocalizationHandler();

    void bootstrap();
    void setPreferredLanguages(std::optional<kestros::plist::Value> languages);
    void reloadAllTables();
    void handleDefaultBundleSetup(BundleChangeType change);
    std::optional<kestros::plist::Value> loadStringsTable(const std::string& bundlePath, const std::string& table);
    std::optional<std::string> lookUpLocalizedString(const std::string& bundlePath, const std::string& table,
                                                     const std::string& key, bool returnKeyIfMissing);
    std::optional<kestros::plist::Value> localizeDictionary(const std::string& bundlePath, const std::string& table,
                                                            const kestros::plist::Value* dictionary,
                                                            bool returnKeyIfMissing, int depth);
    std::string frameworkBundlePath() const;
    std::string carrierBundlePath() const;

    std::map<LocalizationTableId, std::optional<kestros::plist::Value>> tables_;
    std::optional<kestros::plist::Value> preferredLanguages_;
    std::string deviceLanguage_;
    boost::signals2::scoped_connection bundleSetupConnection_;
};

// The preferred languages as the mobile helper reads them ("QuillonLanguages", any application);
// nothing when they cannot be read or are not an array.
std::optional<kestros::plist::Value> readPreferredLanguages();
