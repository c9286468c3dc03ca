#include "PeltoDiagnostics/Support/DALocalizedString.h"

#include <mutex>

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace diagnostics {

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

// A strings table is small; a file far larger than any is not read.
constexpr size_t kMaxStringsTableBytes = 4 * 1024 * 1024;

struct StringsState {
    std::mutex m;
    // Set once a table was read and parsed.
    bool loaded = false;
    std::optional<Value> table;
    std::optional<fs::path> bundlePathForTesting;
};

StringsState& state() {
    static auto* s = [] {
        auto* made = new StringsState;
        kestros::registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->loaded = false;
            made->table.reset();
            made->bundlePathForTesting.reset();
        });
        return made;
    }();
    return *s;
}

}  // namespace

fs::path DAApplicationSupportBundleFolder() {
    return kestros::root::path(kDAApplicationSupportFolder) / kDABundleIdentifier;
}

fs::path DALocalizationBundleFolder() { return DAApplicationSupportBundleFolder() / "Localization.bundle"; }

fs::path DADownloadedStringsTablePath() {
    return DALocalizationBundleFolder() / "Base.lproj" / "Localizable.strings";
}

std::optional<Value> DADownloadedStringsTable() {
    auto& s = state();
    {
        std::lock_guard l(s.m);
        if (s.loaded) return s.table;
    }
    auto bytes = kestros::root::readFile(DADownloadedStringsTablePath(), kMaxStringsTableBytes);
    if (!bytes) return std::nullopt;
    std::optional<Value> table;
    auto parsed = kestros::plist::decode(std::string_view(*bytes));
    if (parsed && parsed->isDictionary()) table = *parsed;
    DALogLazy(kDALogDebug, [&] {
        return fmt::format("[Localization] Strings loaded: {}", table ? table->description() : std::string("(null)"));
    });
    if (!table) {
        std::string why = parsed ? std::string("the table is not a dictionary") : parsed.error().localizedDescription();
        DALog(kDALogError, "[ERROR] Strings table could not be parsed: {}", why);
    }
    // Only a table that parsed is kept; a damaged file is read again by the next call, so a
    // download that replaces it later is still seen.
    if (!table) return std::nullopt;
    std::lock_guard l(s.m);
    if (!s.loaded) {
        s.loaded = true;
        s.table = table;
    }
    return s.table;
}

std::string DALocalizedString(std::string_view key) {
    std::optional<std::string> value;
    if (auto table = DADownloadedStringsTable()) value = table->getString(key);
    DALog(kDALogDebug, "[Localization] [{}] => [{}]", key, value ? *value : std::string("(null)"));
    if (value && *value != key) return *value;
    return DAAppLocalizedString(key);
}

std::string DAAppLocalizedString(std::string_view key) {
    kestros::bundle::BundlePtr bundle;
    std::optional<fs::path> testPath;
    {
        auto& s = state();
        std::lock_guard l(s.m);
        testPath = s.bundlePathForTesting;
    }
    if (testPath) {
        auto opened = kestros::bundle::Bundle::open(*testPath);
        if (opened) bundle = *opened;
    } else {
        bundle = kestros::bundle::Bundle::main();
    }
    if (!bundle) return std::string(key);
    // The bundle answers the key itself when it has no text for it.
    return bundle->localizedString(key);
}

void DASetAppBundlePathForTesting(std::optional<fs::path> bundlePath) {
    auto& s = state();
    std::lock_guard l(s.m);
    s.bundlePathForTesting = std::move(bundlePath);
}

void DAResetStringsTableForTesting() {
    auto& s = state();
    std::lock_guard l(s.m);
    s.loaded = false;
    s.table.reset();
}

}  // namespace diagnostics
